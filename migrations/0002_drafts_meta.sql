-- Drafts remember the composer mode and the UID of the message answered or forwarded, so a reply
-- draft is found again by (account, mode, reply_uid).

ALTER TABLE drafts ADD COLUMN mode TEXT NOT NULL DEFAULT 'new';
ALTER TABLE drafts ADD COLUMN reply_uid INTEGER;

CREATE INDEX IF NOT EXISTS idx_drafts_lookup ON drafts(account_id, mode, reply_uid);
