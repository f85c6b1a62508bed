// The schema's own behaviour: foreign-key actions, uniqueness, checks, full-text upkeep, seeds and
// the sort order migration 8 gives existing accounts.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "bridge_fixture.h"

namespace pelory::db::testing {
namespace {

class SchemaTest : public BridgeTest {
 protected:
  void open_schema() {
    register_list(schema_migrations());
    ASSERT_EQ(load(), "");
  }
  void add_account(int id, const std::string& email) {
    exec("INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, imap_password_enc) "
         "VALUES ($1, $2, 'imap.example.org', 993, 'ssl', '__keychain__')",
         {id, email});
  }
  std::int64_t count(const std::string& from_where) {
    return scalar("SELECT count(*) FROM " + from_where).get<std::int64_t>();
  }
};

TEST_F(SchemaTest, DeletingAnAccountCascadesButKeepsSearchIndexAndSentLog) {
  open_schema();
  add_account(1, "ann@example.org");
  add_account(2, "bo@example.org");
  exec("INSERT INTO folders (id, account_id, path, name) VALUES (1, 1, 'INBOX', 'Inbox'), (2, 2, 'INBOX', 'Inbox')");
  exec("INSERT INTO threads (id, account_id, folder_id) VALUES (1, 1, 1)");
  exec("INSERT INTO messages (id, thread_id, account_id, folder_id, imap_uid, subject) "
       "VALUES (1, 1, 1, 1, 10, 'Invoice'), (2, NULL, 2, 2, 10, 'Invoice')");
  exec("INSERT INTO attachments (message_id) VALUES (1)");
  exec("INSERT INTO drafts (account_id, reply_to_message_id) VALUES (1, 1)");
  exec("INSERT INTO resend_templates (account_id, resend_template_id, name) VALUES (1, 't1', 'T')");
  exec("INSERT INTO scheduled_sends (account_id, payload_json, scheduled_at) VALUES (1, '{}', 1)");
  exec("INSERT INTO rules (account_id, name, conditions_json, actions_json) VALUES (1, 'mine', '[]', '[]'), "
       "(NULL, 'everyone', '[]', '[]')");
  exec("INSERT INTO account_identities (account_id, email) VALUES (1, 'alias@example.org')");
  exec("INSERT INTO search_index (account_id, folder_path, imap_uid, subject) VALUES (1, 'INBOX', 10, 'Invoice')");
  exec("INSERT INTO sent_log (account_id, mode, from_address, to_addresses, sent_at) "
       "VALUES (1, 'new', 'ann@example.org', 'x@example.org', 1)");

  EXPECT_EQ(exec("DELETE FROM accounts WHERE id = 1")[0], 1);

  for (const char* gone : {"folders WHERE account_id = 1", "threads", "messages WHERE account_id = 1", "attachments",
                           "drafts", "resend_templates", "scheduled_sends", "rules WHERE account_id = 1",
                           "account_identities"})
    EXPECT_EQ(count(gone), 0) << gone;
  // The deleted message left the full-text index; the other account's did not.
  EXPECT_EQ(rows("SELECT rowid AS id FROM messages_fts WHERE messages_fts MATCH 'Invoice'"), ojson::parse(R"([{"id":2}])"));
  for (const char* kept : {"folders WHERE account_id = 2", "messages WHERE account_id = 2", "rules", "search_index",
                           "search_fts WHERE search_fts MATCH 'Invoice'", "sent_log"})
    EXPECT_EQ(count(kept), 1) << kept;
  exec("INSERT INTO messages_fts (messages_fts) VALUES ('integrity-check')");
  exec("INSERT INTO search_fts (search_fts) VALUES ('integrity-check')");
}

TEST_F(SchemaTest, DeletingAMessageOrAThreadSetsReferencesToNull) {
  open_schema();
  add_account(1, "ann@example.org");
  exec("INSERT INTO folders (id, account_id, path, name) VALUES (1, 1, 'INBOX', 'Inbox')");
  exec("INSERT INTO threads (id, account_id, folder_id) VALUES (1, 1, 1)");
  exec("INSERT INTO messages (id, thread_id, account_id, folder_id, imap_uid) VALUES (1, 1, 1, 1, 1), (2, 1, 1, 1, 2)");
  exec("INSERT INTO drafts (id, account_id, reply_to_message_id) VALUES (1, 1, 1), (2, 1, 2)");

  exec("DELETE FROM messages WHERE id = 1");
  EXPECT_EQ(rows("SELECT id, reply_to_message_id FROM drafts ORDER BY id"),
            ojson::parse(R"([{"id":1,"reply_to_message_id":null},{"id":2,"reply_to_message_id":2}])"));
  exec("DELETE FROM threads WHERE id = 1");
  EXPECT_EQ(rows("SELECT id, thread_id FROM messages"), ojson::parse(R"([{"id":2,"thread_id":null}])"));
}

TEST_F(SchemaTest, UniquenessAndChecks) {
  open_schema();
  add_account(1, "ann@example.org");
  exec("INSERT INTO folders (id, account_id, path, name) VALUES (1, 1, 'INBOX', 'Inbox')");
  exec("INSERT INTO account_identities (account_id, email) VALUES (1, 'Sales@Example.org')");
  exec("INSERT INTO contacts (email) VALUES ('Pat@example.org')");

  struct Case {
    const char* sql;
    const char* error;  // empty: must succeed
  };
  const Case cases[] = {
      {"INSERT INTO accounts (email, imap_host, imap_port, imap_security, imap_password_enc) "
       "VALUES ('ann@example.org', 'h', 993, 'ssl', 'k')",
       "UNIQUE constraint failed: accounts.email"},
      {"INSERT INTO account_identities (account_id, email) VALUES (1, 'sales@EXAMPLE.ORG')",
       "UNIQUE constraint failed: account_identities.account_id, account_identities.email"},
      {"INSERT INTO contacts (email) VALUES ('pat@example.org')", ""},
      {"INSERT INTO accounts (email, imap_host, imap_port, imap_security, imap_password_enc) "
       "VALUES ('c@example.org', 'h', 993, 'tls', 'k')",
       "CHECK constraint failed: imap_security IN ('ssl', 'starttls', 'none')"},
      {"INSERT INTO accounts (email, imap_host, imap_port, imap_security, imap_password_enc, smtp_mode) "
       "VALUES ('d@example.org', 'h', 993, 'ssl', 'k', 'mailgun')",
       "CHECK constraint failed: smtp_mode IN ('smtp', 'resend')"},
      {"INSERT INTO accounts (email, imap_host, imap_port, imap_security, imap_password_enc, smtp_security) "
       "VALUES ('e@example.org', 'h', 993, 'ssl', 'k', NULL)",
       ""},
      {"INSERT INTO threads (account_id, folder_id, category) VALUES (1, 1, 'spam')",
       "CHECK constraint failed: category IS NULL OR category IN ('people', 'notifications', 'newsletters', 'pinned')"},
      {"INSERT INTO threads (account_id, folder_id, category) VALUES (1, 1, NULL)", ""},
      {"INSERT INTO threads (account_id, folder_id, category) VALUES (1, 1, 'newsletters')", ""},
      {"INSERT INTO folders (account_id, path, name) VALUES (1, 'INBOX', 'Again')",
       "UNIQUE constraint failed: folders.account_id, folders.path"},
      {"INSERT INTO folders (account_id, path, name) VALUES (99, 'INBOX', 'Orphan')", "FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    if (*c.error)
      EXPECT_EQ(exec_error(c.sql), c.error);
    else
      exec(c.sql);
  }
}

TEST_F(SchemaTest, UpdatingOnlyFlagsReindexesTheMessage) {
  open_schema();
  add_account(1, "ann@example.org");
  exec("INSERT INTO folders (id, account_id, path, name) VALUES (1, 1, 'INBOX', 'Inbox')");
  exec("INSERT INTO messages (id, account_id, folder_id, imap_uid, subject) VALUES (1, 1, 1, 5, 'hello world')");
  // The structure record of an FTS5 index counts its writes.
  const std::string structure = "SELECT hex(block) FROM messages_fts_data WHERE id = 10";
  const ojson before = scalar(structure);

  exec("UPDATE messages SET flags = '[\"Seen\"]' WHERE id = 99");  // touches no row: no write
  EXPECT_EQ(scalar(structure), before);
  exec("UPDATE messages SET flags = '[\"Seen\"]' WHERE id = 1");
  EXPECT_NE(scalar(structure), before);

  EXPECT_EQ(rows("SELECT rowid AS id FROM messages_fts WHERE messages_fts MATCH 'hello'"), ojson::parse(R"([{"id":1}])"));
  exec("INSERT INTO messages_fts (messages_fts) VALUES ('integrity-check')");
  exec("UPDATE messages SET subject = 'goodbye' WHERE id = 1");
  EXPECT_EQ(count("messages_fts WHERE messages_fts MATCH 'hello'"), 0);
  EXPECT_EQ(count("messages_fts WHERE messages_fts MATCH 'goodbye'"), 1);
}

TEST_F(SchemaTest, MigrationEightNumbersExistingAccountsByTheirIds) {
  register_list(first(7));
  ASSERT_EQ(load(), "");
  add_account(3, "c@example.org");
  add_account(7, "g@example.org");
  EXPECT_EQ(reopen(schema_migrations()), "");
  EXPECT_EQ(rows("SELECT id, sort_order FROM accounts ORDER BY id"),
            ojson::parse(R"([{"id":3,"sort_order":3},{"id":7,"sort_order":7}])"));
  add_account(8, "h@example.org");
  EXPECT_EQ(scalar("SELECT sort_order FROM accounts WHERE id = 8"), 0);
}

TEST_F(SchemaTest, SeedsLeaveExistingRowsAlone) {
  // A file that already holds the seeded keys with other values.
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file_.c_str(), &raw), SQLITE_OK);
    const char* sql =
        "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT, updated_at INTEGER NOT NULL DEFAULT (unixepoch()));"
        "INSERT INTO settings (key, value) VALUES ('theme', 'dark');"
        "CREATE TABLE workspaces (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, color TEXT,"
        " sort_order INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL DEFAULT (unixepoch()));"
        "INSERT INTO workspaces (id, name, color, sort_order) VALUES (1, 'Mine', '#000000', 4);";
    EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);
  }
  open_schema();
  EXPECT_EQ(rows("SELECT key, value FROM settings ORDER BY key"),
            ojson::parse(R"([{"key":"density","value":"comfortable"},{"key":"reading_pane","value":"right"},
                             {"key":"smart_inbox_enabled","value":"true"},{"key":"theme","value":"dark"}])"));
  EXPECT_EQ(rows("SELECT id, name, color, sort_order FROM workspaces"),
            ojson::parse(R"([{"id":1,"name":"Mine","color":"#000000","sort_order":4}])"));
}

}  // namespace
}  // namespace pelory::db::testing
