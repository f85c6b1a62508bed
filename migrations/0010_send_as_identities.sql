-- Send-as addresses: further From addresses of an account, each with its own name and signature
-- (NULL = the account's). Addresses are unique per account without regard to ASCII case.
-- Drafts remember the address they are written from (NULL = the account's own).

CREATE TABLE IF NOT EXISTS account_identities (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  email TEXT NOT NULL COLLATE NOCASE,
  display_name TEXT,
  signature_html TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL DEFAULT (unixepoch()),
  updated_at INTEGER NOT NULL DEFAULT (unixepoch()),
  UNIQUE (account_id, email)
);

ALTER TABLE drafts ADD COLUMN from_address TEXT;
