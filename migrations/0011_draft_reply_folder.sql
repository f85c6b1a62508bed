-- A reply or forward draft remembers the folder of the message it answers (an id of folders,
-- no foreign key), so drafts of equal UIDs in different folders stay apart. NULL for new mail and
-- for drafts saved before this column, which are found by UID alone.

ALTER TABLE drafts ADD COLUMN reply_folder_id INTEGER;
