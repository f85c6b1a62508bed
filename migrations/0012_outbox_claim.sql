-- An Outbox row is claimed before it is sent: one statement moves it from 'waiting' to 'sending', and
-- only the holder of the claim sends it. A row found in 'sending' when the app starts was interrupted
-- mid-send; it is shown to the user and never sent again on its own. send_key is drawn once per row
-- and names every attempt of it to an API that drops repeated requests.

ALTER TABLE scheduled_sends ADD COLUMN state TEXT NOT NULL DEFAULT 'waiting';
ALTER TABLE scheduled_sends ADD COLUMN send_key TEXT;
