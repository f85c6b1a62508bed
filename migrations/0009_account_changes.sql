-- Changes made by the companion tool pelory-bridge to an account's name, colour or signature, one
-- row per change; the program reads them in id order and deletes what it has read.

CREATE TABLE IF NOT EXISTS account_changes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  email TEXT NOT NULL,
  created_at INTEGER NOT NULL DEFAULT (unixepoch())
);
