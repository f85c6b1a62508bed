-- The Outbox: sends queued for later or while offline. payload_json is the outgoing message as the
-- send command takes it; mode and reply_uid go to sent_log once sent; draft_id names the draft to
-- delete then (no foreign key: the draft may be gone already).

CREATE TABLE scheduled_sends (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  payload_json TEXT NOT NULL,
  mode TEXT NOT NULL DEFAULT 'new',
  reply_uid INTEGER,
  draft_id INTEGER,
  scheduled_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL DEFAULT (unixepoch())
);

CREATE INDEX idx_scheduled_sends_due ON scheduled_sends(scheduled_at);
