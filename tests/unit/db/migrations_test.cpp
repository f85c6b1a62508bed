// The released migration texts, the schema a new file receives, upgrades and the runner's refusals.
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "db/migrator.h"

namespace pelory::db::testing {
namespace {

// Iterates as unsigned char so that bytes from 0x80 up print as two digits instead of a negative
// number. The 48 bytes of a SHA-384 digest become 96 lower-case digits, the form used in the table
// below.
std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// Binary mode keeps line endings as they are on disk, which matters for the text that uses CR LF.
// A file that cannot be opened yields an empty string, so the comparison with the embedded text
// fails.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One row for each released migration, written down independently of the list the program embeds,
// so that a change to a file and its embedded copy together is still noticed through the digest.
struct Released {
  std::int64_t version;
  const char* file;
  const char* description;
  const char* sha384;
};

// Every database these were applied to records these digests: a released text never changes again.
const Released kReleased[] = {
    {1, "0001_initial_schema.sql", "initial schema",
     "8669322007cc1d6e6d27817d868b88a9cd43bbcda992aea873eb0e1684a33c3bf9f1182e15e29f6ca9f84c7022b88d11"},
    {2, "0002_drafts_meta.sql", "drafts meta (mode + reply_uid)",
     "2e8820b4bd4f6713f45b0558d868c7d82b888a3da822f8e571c8deb7cb830821509aa5d96e5775d5eef233322853cb99"},
    {3, "0003_search_index_fts.sql", "search index + FTS5",
     "5cc9f61f7e42eaa661452cc365c1ec1e38e09d3c87de80471a27bdbf2eb795d7667f9e469bd768386bb5739af294af6b"},
    {4, "0004_sent_log.sql", "sent_log local audit table",
     "7d964d8f5241b8e5c7ceba43b79602e65a8564b793d0f3cfaf862238d7302710f84c362da3f7dbd2771d1963de609330"},
    {5, "0005_messages_v2.sql", "messages persistence v2 (nullable thread_id + indices + FTS5)",
     "222ff013355664f30bfd23cf66db344586449f669e5288bc243d6f10c0d2581fe7165a7b57ba6a238237b759cbd12fb2"},
    {6, "0006_scheduled_sends.sql", "scheduled_sends queue (send later)",
     "34e36135d26947140020b0378b6ab3440f45a5e64cff916555e8ba84fadd833bf4383faf892f8f3494d0dba0e3570f7e"},
    {7, "0007_rules.sql", "rules / filters",
     "cc5cbee8f3ac0503e1241c64e71a11793254f9f8eecd87ec56965f474f787913b4ff26ce26ab6849e1fde15fc321d40b"},
    {8, "0008_account_sort_order.sql", "account sort order for sidebar drag-reorder",
     "cf826b6750081a53d9753b349ca283f1c6f7527381fa7cbbd5cbdd8b59f1e7adef8c66e29c1f8609fa8a7952cc4adfdb"},
    {9, "0009_account_changes.sql", "account changes made by pelory-bridge",
     "159c423085b352c9ba193fcb1f3908f1214a080facb077bf2cdb496918714202783a13ef077bae9f2e601c62f030e5c2"},
    {10, "0010_send_as_identities.sql", "send-as addresses",
     "a45d396fcecc2287bad8b4a91e4c9dc0bfeafaf677b78332042ed8f1b1d607d2261788d28030c795ecd53b06688207b5"},
    {11, "0011_draft_reply_folder.sql", "folder of a reply or forward draft",
     "548a4a564799819d09ca6db491945fc3866f92e721d5c0d37875983013e3874918f4f828f84fa77088bf7cf952cebd92"},
    {12, "0012_outbox_claim.sql", "outbox claim (state + send key)",
     "277a1628310b78595b6ad6607b5d20ce99e8a1b01e02fdc79553141a04038adc48cacf884a018e08467fd54fb4617914"},
};

// Points into the source tree, so these tests need the sources present when they run, not only
// when they are built.
const std::filesystem::path kMigrationsDir = std::filesystem::path(PELORY_SOURCE_DIR) / "migrations";

TEST(ReleasedMigrations, EmbeddedTextsAreTheFilesAndKeepTheirDigests) {
  const auto& list = schema_migrations();
  // Must be fatal: the loop indexes kReleased with positions from the embedded list.
  ASSERT_EQ(list.size(), std::size(kReleased));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& m = list[i];
    const auto& r = kReleased[i];
    SCOPED_TRACE(r.file);
    EXPECT_EQ(m.version, r.version);
    EXPECT_EQ(m.description, r.description);
    // The digest covers the exact bytes of the text, comments and line endings included, so even a
    // reformatted comment fails here.
    EXPECT_EQ(hex(sha384(m.sql)), r.sha384);
    EXPECT_EQ(m.sql, read_file(kMigrationsDir / r.file));
  }

  // A file added to the folder but not to the build would silently never run.
  std::set<std::string> on_disk, released;
  // Directory order is unspecified, hence the sets. The comparison works both ways, so a stray
  // file in the folder, such as an editor's backup copy, fails the test too.
  for (const auto& e : std::filesystem::directory_iterator(kMigrationsDir)) on_disk.insert(e.path().filename().string());
  for (const auto& r : kReleased) released.insert(r.file);
  EXPECT_EQ(on_disk, released);
}

TEST(ReleasedMigrations, LineEndingsAndLeadingComments) {
  for (const auto& m : schema_migrations()) {
    SCOPED_TRACE(m.version);
    const auto lf = std::count(m.sql.begin(), m.sql.end(), '\n');
    const auto cr = std::count(m.sql.begin(), m.sql.end(), '\r');
    std::ptrdiff_t crlf = 0;
    // Counts CR LF pairs, resuming two characters on, behind the pair just found.
    for (auto p = m.sql.find("\r\n"); p != std::string::npos; p = m.sql.find("\r\n", p + 2)) ++crlf;
    ASSERT_GT(lf, 0);
    // Two equalities are needed: crlf == lf says every LF has a CR before it, and cr == lf then
    // rules out a lone CR elsewhere. This text was released with CR LF, and converting it would
    // change its digest.
    if (m.version == 11) {
      EXPECT_EQ(crlf, lf);  // every line ends in CR LF
      EXPECT_EQ(cr, lf);
    } else {
      EXPECT_EQ(cr, 0);
    }
    // The one text without a leading comment, so it is compared whole instead.
    if (m.version == 8) {
      EXPECT_EQ(m.sql, "ALTER TABLE accounts ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0;\n"
                       "UPDATE accounts SET sort_order = id;\n");
    } else {
      // With a start position of 0, rfind can match only at the very beginning, which makes this a
      // starts-with test.
      EXPECT_EQ(m.sql.rfind("-- ", 0), 0u) << "begins with a comment line";
    }
  }
}

// Adds nothing to the fixture. Unlike the bridge tests, which load a small list in SetUp, each
// test here registers the migration list it needs.
class MigrationsTest : public BridgeTest {};

// Expected columns, in stored order: name, type, "NN" for NOT NULL, "=default", "PK".
const std::pair<const char*, const char*> kColumns[] = {
    {"accounts",
     "id INTEGER PK|workspace_id INTEGER|email TEXT NN|display_name TEXT|color TEXT|imap_host TEXT NN|"
     "imap_port INTEGER NN|imap_security TEXT NN|imap_username TEXT|imap_password_enc BLOB NN|"
     "smtp_mode TEXT NN ='smtp'|smtp_host TEXT|smtp_port INTEGER|smtp_security TEXT|smtp_username TEXT|"
     "smtp_password_enc BLOB|resend_api_key_enc BLOB|resend_from_address TEXT|signature_html TEXT|"
     "created_at INTEGER NN =unixepoch()|updated_at INTEGER NN =unixepoch()|sort_order INTEGER NN =0"},
    {"workspaces",
     "id INTEGER PK|name TEXT NN|color TEXT|sort_order INTEGER NN =0|created_at INTEGER NN =unixepoch()"},
    {"folders",
     "id INTEGER PK|account_id INTEGER NN|path TEXT NN|name TEXT NN|delimiter TEXT|special_use TEXT|"
     "uid_validity INTEGER|last_uid INTEGER|unread_count INTEGER NN =0|total_count INTEGER NN =0"},
    {"threads",
     "id INTEGER PK|account_id INTEGER NN|folder_id INTEGER NN|subject TEXT|snippet TEXT|participants TEXT|"
     "message_count INTEGER NN =1|has_unread INTEGER NN =0|is_pinned INTEGER NN =0|last_message_at INTEGER|"
     "category TEXT"},
    {"messages",
     "id INTEGER PK|thread_id INTEGER|account_id INTEGER NN|folder_id INTEGER NN|imap_uid INTEGER NN|"
     "message_id_header TEXT|in_reply_to TEXT|references_header TEXT|from_address TEXT|to_addresses TEXT|"
     "cc_addresses TEXT|bcc_addresses TEXT|subject TEXT|snippet TEXT|html_body TEXT|text_body TEXT|"
     "received_at INTEGER|flags TEXT|is_unread INTEGER NN =1|is_starred INTEGER NN =0|"
     "is_important INTEGER NN =0|has_attachments INTEGER NN =0|is_bulk INTEGER NN =0|is_auto INTEGER NN =0|"
     "attachments_json TEXT|body_fetched_at INTEGER"},
    {"attachments",
     "id INTEGER PK|message_id INTEGER NN|filename TEXT|content_type TEXT|size_bytes INTEGER|imap_part_id TEXT|"
     "cached_path TEXT"},
    {"contacts",
     "id INTEGER PK|email TEXT NN|display_name TEXT|interaction_count INTEGER NN =0|last_interaction_at INTEGER"},
    {"settings", "key TEXT PK|value TEXT|updated_at INTEGER NN =unixepoch()"},
    {"resend_templates",
     "id INTEGER PK|account_id INTEGER|resend_template_id TEXT NN|name TEXT NN|subject TEXT|cached_html TEXT|"
     "cached_at INTEGER"},
    {"drafts",
     "id INTEGER PK|account_id INTEGER NN|reply_to_message_id INTEGER|to_addresses TEXT|cc_addresses TEXT|"
     "bcc_addresses TEXT|subject TEXT|html_body TEXT|text_body TEXT|updated_at INTEGER NN =unixepoch()|"
     "mode TEXT NN ='new'|reply_uid INTEGER|from_address TEXT|reply_folder_id INTEGER"},
    {"search_index",
     "id INTEGER PK|account_id INTEGER NN|folder_path TEXT NN|imap_uid INTEGER NN|subject TEXT|from_address TEXT|"
     "to_addresses TEXT|snippet TEXT|text_body TEXT|received_at INTEGER|indexed_at INTEGER NN =unixepoch()"},
    {"sent_log",
     "id INTEGER PK|account_id INTEGER NN|provider_message_id TEXT|mode TEXT NN|reply_uid INTEGER|"
     "from_address TEXT NN|to_addresses TEXT NN|cc_addresses TEXT|bcc_addresses TEXT|subject TEXT|html_body TEXT|"
     "text_body TEXT|attachments_json TEXT|imap_appended INTEGER NN =0|sent_at INTEGER NN"},
    {"scheduled_sends",
     "id INTEGER PK|account_id INTEGER NN|payload_json TEXT NN|mode TEXT NN ='new'|reply_uid INTEGER|"
     "draft_id INTEGER|scheduled_at INTEGER NN|created_at INTEGER NN =unixepoch()|state TEXT NN ='waiting'|"
     "send_key TEXT"},
    {"rules",
     "id INTEGER PK|account_id INTEGER|name TEXT NN|enabled INTEGER NN =1|sort_order INTEGER NN =0|"
     "conditions_json TEXT NN|actions_json TEXT NN|created_at INTEGER NN =unixepoch()|"
     "updated_at INTEGER NN =unixepoch()"},
    {"account_changes", "id INTEGER PK|email TEXT NN|created_at INTEGER NN =unixepoch()"},
    {"account_identities",
     "id INTEGER PK|account_id INTEGER NN|email TEXT NN|display_name TEXT|signature_html TEXT|"
     "sort_order INTEGER NN =0|created_at INTEGER NN =unixepoch()|updated_at INTEGER NN =unixepoch()"},
    {"messages_fts", "subject|from_address|to_addresses|snippet|text_body"},
    {"search_fts", "subject|from_address|to_addresses|snippet|text_body"},
};

std::string describe_columns(const ojson& cols) {
  std::string out;
  for (const auto& c : cols) {
    if (!out.empty()) out += '|';
    out += c["name"].get<std::string>();
    // Columns of the full-text tables have an empty type, so for them only the name is written.
    if (!c["type"].get<std::string>().empty()) out += ' ' + c["type"].get<std::string>();
    if (c["notnull"] == 1) out += " NN";
    // SQLite reports a default as its SQL source text, even for numbers. So 0 arrives as the
    // string "0", and a text default keeps its quotes, as in ='smtp'.
    if (!c["dflt_value"].is_null()) out += " =" + c["dflt_value"].get<std::string>();
    if (c["pk"] == 1) out += " PK";
  }
  return out;
}

TEST_F(MigrationsTest, NewFileReceivesTheWholeSchema) {
  ASSERT_FALSE(std::filesystem::exists(file_));
  register_list(schema_migrations());
  ASSERT_EQ(load(), "");
  EXPECT_TRUE(std::filesystem::exists(file_));

  // The type filter leaves out the shadow tables that FTS5 creates for its own storage. SQLite's
  // internal tables and the migration bookkeeping table are left out by name.
  ojson tables = rows(
      "SELECT name, type FROM pragma_table_list WHERE schema = 'main' AND type IN ('table', 'virtual') "
      "AND name NOT LIKE 'sqlite_%' AND name <> '_sqlx_migrations' ORDER BY name");
  std::set<std::string> ordinary, virtual_tables;
  for (const auto& t : tables) (t["type"] == "virtual" ? virtual_tables : ordinary).insert(t["name"].get<std::string>());
  // These 16 and the two virtual tables make up the 18 entries of kColumns; a new table needs both
  // this number and an entry there.
  EXPECT_EQ(ordinary.size(), 16u);
  EXPECT_EQ(virtual_tables, (std::set<std::string>{"messages_fts", "search_fts"}));

  std::set<std::string> expected_tables;
  for (const auto& [table, columns] : kColumns) {
    SCOPED_TRACE(table);
    expected_tables.insert(table);
    EXPECT_EQ(describe_columns(rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info($1) "
                                    "ORDER BY cid",
                                    {table})),
              columns);
  }
  // The loop above checks that every expected table is there as described; this is the other
  // direction, a table in the file that nobody listed.
  for (const auto& t : ordinary) EXPECT_TRUE(expected_tables.count(t)) << t;

  // The full-text tables: external content, trigram tokenizer.
  for (const auto& [fts, content] : {std::pair{"messages_fts", "messages"}, std::pair{"search_fts", "search_index"}}) {
    // SQLite keeps the text of the CREATE statement, so these are plain text searches: an option
    // spelled with spaces around the equals sign would fail them although it means the same.
    const std::string sql = scalar("SELECT sql FROM sqlite_schema WHERE name = $1", {fts}).get<std::string>();
    EXPECT_NE(sql.find(fmt::format("content='{}'", content)), std::string::npos) << sql;
    EXPECT_NE(sql.find("content_rowid='id'"), std::string::npos) << sql;
    EXPECT_NE(sql.find("tokenize='trigram'"), std::string::npos) << sql;
  }

  ojson indexes = rows(
      "SELECT s.name || ' ' || s.tbl_name || '(' || (SELECT group_concat(x.name || IIF(x.desc, ' DESC', ''), ',') "
      "FROM pragma_index_xinfo(s.name) AS x WHERE x.key) || ')' AS d FROM sqlite_schema AS s "
      "WHERE s.type = 'index' AND s.name NOT LIKE 'sqlite_autoindex_%' ORDER BY s.name");
  std::vector<std::string> index_list;
  for (const auto& i : indexes) index_list.push_back(i["d"].get<std::string>());
  EXPECT_EQ(index_list, (std::vector<std::string>{
                            "idx_attachments_message attachments(message_id)",
                            "idx_drafts_lookup drafts(account_id,mode,reply_uid)",
                            "idx_folders_account folders(account_id)",
                            "idx_messages_account messages(account_id)",
                            "idx_messages_folder_date messages(folder_id,received_at DESC)",
                            "idx_messages_in_reply_to messages(in_reply_to)",
                            "idx_messages_message_id messages(message_id_header)",
                            "idx_messages_thread messages(thread_id)",
                            "idx_rules_account rules(account_id,sort_order)",
                            "idx_scheduled_sends_due scheduled_sends(scheduled_at)",
                            "idx_search_account_folder search_index(account_id,folder_path)",
                            "idx_search_received search_index(received_at DESC)",
                            "idx_sent_log_account_date sent_log(account_id,sent_at DESC)",
                            "idx_threads_folder_date threads(folder_id,last_message_at DESC)",
                        }));

  // An external-content FTS5 table does not follow changes in its content table by itself. These
  // triggers, three on each content table, keep the full-text tables in step.
  EXPECT_EQ(rows("SELECT name, tbl_name FROM sqlite_schema WHERE type = 'trigger' ORDER BY name"),
            ojson::parse(R"([{"name":"messages_ad","tbl_name":"messages"},{"name":"messages_ai","tbl_name":"messages"},
                             {"name":"messages_au","tbl_name":"messages"},
                             {"name":"search_index_ad","tbl_name":"search_index"},
                             {"name":"search_index_ai","tbl_name":"search_index"},
                             {"name":"search_index_au","tbl_name":"search_index"}])"));

  EXPECT_EQ(rows("SELECT id, name, color, sort_order FROM workspaces"),
            ojson::parse(R"([{"id":1,"name":"Default","color":"#5B8DEF","sort_order":0}])"));
  // The key is text, so the table still has a hidden rowid, and ordering by it gives the order in
  // which the migrations inserted the settings.
  EXPECT_EQ(rows("SELECT key, value FROM settings ORDER BY rowid"),
            ojson::parse(R"([{"key":"theme","value":"system"},{"key":"reading_pane","value":"right"},
                             {"key":"density","value":"comfortable"},{"key":"smart_inbox_enabled","value":"true"}])"));

  ojson book = rows("SELECT version, description, success, checksum, execution_time FROM _sqlx_migrations ORDER BY version");
  // Fatal, because the loop below uses the same index for this result and for the embedded list.
  ASSERT_EQ(book.size(), 12u);
  const auto& list = schema_migrations();
  for (std::size_t i = 0; i < book.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(book[i]["version"], list[i].version);
    EXPECT_EQ(book[i]["description"], list[i].description);
    EXPECT_EQ(book[i]["success"], 1);
    std::string checksum;
    // The checksum column is a blob, which the bridge answers as a list of numbers. They are put
    // back together as raw bytes to match what sha384 returns.
    for (const auto& b : book[i]["checksum"]) checksum.push_back(static_cast<char>(b.get<int>()));
    EXPECT_EQ(checksum, sha384(list[i].sql));
    EXPECT_GE(book[i]["execution_time"].get<std::int64_t>(), 0);  // measured, no longer -1
  }

  // WAL mode is recorded in the file, while foreign key enforcement belongs to the connection and
  // has to be switched on again at every open.
  EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar("PRAGMA foreign_keys"), 1);
  // The trigram tokenizer finds substrings of three characters or more.
  exec("INSERT INTO search_index (account_id, folder_path, imap_uid, subject) VALUES (1, 'INBOX', 1, 'Quarterly')");
  // The index holds three-character pieces, so 'rter' is found through "rte" and "ter" inside
  // "Quarterly". The row was written to search_index only, so the match also shows that the insert
  // trigger works.
  EXPECT_EQ(scalar("SELECT count(*) FROM search_fts WHERE search_fts MATCH 'rter'"), 1);
}

TEST_F(MigrationsTest, ReopeningAppliesNothing) {
  register_list(schema_migrations());
  ASSERT_EQ(load(), "");
  // The installation time and the measured duration are included because a migration that was run
  // and recorded again would be likely to change them, even if its version and checksum stayed the
  // same.
  const std::string book_query = "SELECT version, installed_on, execution_time, hex(checksum) AS c FROM _sqlx_migrations";
  const ojson book = rows(book_query);
  const ojson schema = rows("SELECT name, sql FROM sqlite_schema ORDER BY name");
  // A changed seed value: if the first migration's inserts took effect again, the theme would be
  // back at 'system'.
  exec("UPDATE settings SET value = 'dark' WHERE key = 'theme'");

  EXPECT_EQ(reopen(schema_migrations()), "");
  EXPECT_EQ(rows(book_query), book);
  EXPECT_EQ(rows("SELECT name, sql FROM sqlite_schema ORDER BY name"), schema);
  EXPECT_EQ(scalar("SELECT value FROM settings WHERE key = 'theme'"), "dark");

  // And a second bridge of a later run does the same.
  close();
  {
    // The inner scope destroys this bridge before the fixture's own bridge loads the file again.
    // Its answer is awaited first, so the load has finished by then.
    SqlBridge later;
    later.register_database(url_, file_, schema_migrations());
    auto r = std::make_shared<RecordingResponder>();
    later.load({{"db", url_}}, r);
    EXPECT_TRUE(r->wait().ok);
  }
  EXPECT_EQ(load(), "");
  EXPECT_EQ(rows(book_query), book);
}

TEST_F(MigrationsTest, FileOfAnEarlierReleaseIsUpgraded) {
  // Stops at version 4, which gives a file as it stood before the message tables were rebuilt by
  // version 5.
  register_list(first(4));
  ASSERT_EQ(load(), "");
  EXPECT_EQ(scalar("SELECT count(*) FROM _sqlx_migrations"), 4);
  // The ids 3 and 7 are chosen with gaps. After the upgrade sort_order must equal the id, which
  // neither the column default 0 nor a row's position (1, 2) could produce by chance.
  exec("INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, imap_password_enc) "
       "VALUES (3, 'ann@example.org', 'imap.example.org', 993, 'ssl', '__keychain__'), "
       "(7, 'bo@example.org', 'imap.example.org', 993, 'starttls', '__keychain__')");
  exec("INSERT INTO folders (id, account_id, path, name) VALUES (1, 3, 'INBOX', 'Inbox')");
  exec("INSERT INTO threads (id, account_id, folder_id) VALUES (1, 3, 1)");
  // The attachment and the draft added next both refer to this message, so the upgrade has to deal
  // with rows that depend on the table it empties.
  exec("INSERT INTO messages (id, thread_id, account_id, folder_id, imap_uid, subject) VALUES (1, 1, 3, 1, 10, 'Old')");
  exec("INSERT INTO attachments (message_id, filename) VALUES (1, 'a.pdf')");
  exec("INSERT INTO drafts (id, account_id, reply_to_message_id, subject, mode) VALUES (1, 3, 1, 'Re: Old', 'reply')");
  exec("INSERT INTO search_index (account_id, folder_path, imap_uid, subject) VALUES (3, 'INBOX', 10, 'Old')");
  exec("INSERT INTO sent_log (account_id, mode, from_address, to_addresses, sent_at) "
       "VALUES (3, 'new', 'ann@example.org', 'x@example.org', 1700000000)");
  exec("INSERT INTO contacts (email) VALUES ('x@example.org')");

  EXPECT_EQ(reopen(schema_migrations()), "");
  // The inner query sorts first so that group_concat joins the versions in ascending order;
  // without it the order would be left to SQLite.
  EXPECT_EQ(scalar("SELECT group_concat(version) FROM (SELECT version FROM _sqlx_migrations ORDER BY version)"),
            "1,2,3,4,5,6,7,8,9,10,11,12");
  EXPECT_EQ(scalar("SELECT count(*) FROM _sqlx_migrations WHERE success"), 12);

  // Kept tables keep their rows; the message cache starts again empty.
  EXPECT_EQ(rows("SELECT id, sort_order FROM accounts ORDER BY id"),
            ojson::parse(R"([{"id":3,"sort_order":3},{"id":7,"sort_order":7}])"));
  // The draft itself survives, but its reference to message 1 becomes null because that message is
  // gone. The columns added later are null in a row that existed before them.
  EXPECT_EQ(rows("SELECT id, reply_to_message_id, subject, mode, from_address, reply_folder_id FROM drafts"),
            ojson::parse(R"([{"id":1,"reply_to_message_id":null,"subject":"Re: Old","mode":"reply",
                              "from_address":null,"reply_folder_id":null}])"));
  EXPECT_EQ(scalar("SELECT count(*) FROM messages"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM attachments"), 0);
  // The thread stays although its only message was removed; of the rows inserted above, only those
  // in messages and attachments are lost.
  EXPECT_EQ(scalar("SELECT count(*) FROM threads"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM folders"), 1);
  // The search index keeps its row and its full-text entry. 'Old' has exactly three characters,
  // the shortest term a trigram index can match.
  EXPECT_EQ(scalar("SELECT count(*) FROM search_fts WHERE search_fts MATCH 'Old'"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM sent_log"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM contacts"), 1);
  // The new tables exist and the new message cache indexes its rows.
  exec("INSERT INTO messages (account_id, folder_id, imap_uid, subject) VALUES (3, 1, 11, 'Fresh news')");
  EXPECT_EQ(scalar("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'news'"), 1);
  exec("INSERT INTO rules (name, conditions_json, actions_json) VALUES ('r', '[]', '[]')");
  exec("INSERT INTO account_identities (account_id, email) VALUES (3, 'alias@example.org')");
}

TEST_F(MigrationsTest, AppliedVersionMissingFromTheListIsRefused) {
  register_list(schema_migrations());
  ASSERT_EQ(load(), "");
  // Opens a file at version 12 with a list that ends at 11, as an older program would. The full
  // list is accepted right after, so the refusal left the file usable.
  EXPECT_EQ(reopen(first(11)), "migration 12 was previously applied but is missing in the resolved migrations");

  EXPECT_EQ(reopen(schema_migrations()), "");
  // Plays the part of a later release by writing only its bookkeeping row. The dummy checksum does
  // not matter, since there is no text for version 13 to compare it with.
  exec("INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) "
       "VALUES (13, 'from a later release', TRUE, x'00', 0)");
  EXPECT_EQ(reopen(schema_migrations()),
            "migration 13 was previously applied but is missing in the resolved migrations");
}

TEST_F(MigrationsTest, ModifiedTextOfAnAppliedMigrationIsRefused) {
  register_list(schema_migrations());
  ASSERT_EQ(load(), "");

  struct Case {
    std::int64_t version;
    std::function<void(std::string&)> change;
  };
  // Each change is tiny, to show that the check compares bytes and not meaning. XOR with 0x20
  // flips the case of the first letter after "-- ". The replacement 'dark' is padded with two
  // spaces to the eight characters of 'system' with its quotes, so the length stays the same and
  // only the content differs.
  const Case cases[] = {
      {3, [](std::string& s) { s[3] = static_cast<char>(s[3] ^ 0x20); }},                  // one letter of a comment
      {5, [](std::string& s) { s.insert(s.find('\n'), "\r"); }},                           // LF becomes CR LF
      {11, [](std::string& s) { s.erase(s.find('\r'), 1); }},                             // CR LF becomes LF
      {8, [](std::string& s) { s.pop_back(); }},                                          // the last line ending
      {1, [](std::string& s) { s.replace(s.find("'system'"), 8, "'dark'  "); }},           // a statement
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // A fresh copy for each case, so that changes do not add up. The index version - 1 relies on
    // the list holding versions 1, 2, 3 and so on without gaps.
    auto list = schema_migrations();
    c.change(list[static_cast<std::size_t>(c.version - 1)].sql);
    EXPECT_EQ(reopen(list), fmt::format("migration {} was previously applied but has been modified", c.version));
  }
  // The unmodified list still opens, so none of the refused attempts altered the bookkeeping or
  // the schema.
  EXPECT_EQ(reopen(schema_migrations()), "");
}

TEST_F(MigrationsTest, PartiallyAppliedMigrationIsRefused) {
  register_list(schema_migrations());
  ASSERT_EQ(load(), "");
  // Only the flag changes. The text and checksum of version 5 still match, so the refusal can come
  // from nothing but success being false.
  exec("UPDATE _sqlx_migrations SET success = FALSE WHERE version = 5");
  EXPECT_EQ(reopen(schema_migrations()),
            "migration 5 is partially applied; fix and remove row from `_sqlx_migrations` table");
}

TEST_F(MigrationsTest, FailingMigrationRollsBackAndIsRetriedAtTheNextOpen) {
  const Migration one{1, "one", "CREATE TABLE a (x);\n"};
  // The third statement fails after two have succeeded, so there is a table and a row to roll
  // back, not just an error to report.
  const Migration two_broken{2, "two", "CREATE TABLE b (x);\nINSERT INTO b VALUES (1);\nINSERT INTO missing VALUES (1);\n"};
  const Migration two{2, "two", "CREATE TABLE b (x);\nINSERT INTO b VALUES (1);\n"};
  const Migration three{3, "three", "CREATE TABLE c (x);\n"};

  register_list({one, two_broken, three});
  EXPECT_EQ(load(), "while executing migration 2: no such table: missing");
  // A failed load leaves no connection behind, even though migration 1 went through.
  EXPECT_EQ(call(Op::Select, {{"db", url_}, {"query", "SELECT 1"}}).value, fmt::format("database {} is not loaded", url_));

  // Migration 1 stayed applied; nothing of 2 or 3 is there.
  register_list({one});
  ASSERT_EQ(load(), "");
  EXPECT_EQ(scalar("SELECT group_concat(name) FROM (SELECT name FROM sqlite_schema WHERE name IN ('a', 'b', 'c') "
                   "ORDER BY name)"),
            "a");
  EXPECT_EQ(scalar("SELECT group_concat(version) FROM _sqlx_migrations"), "1");

  // Version 2 now has a different text and is still accepted, because the failed attempt recorded
  // no checksum for it. A leftover table b would make its CREATE TABLE fail.
  EXPECT_EQ(reopen({one, two, three}), "");
  // One row, not two: the INSERT of the failed attempt was undone and the corrected migration ran
  // once.
  EXPECT_EQ(scalar("SELECT count(*) FROM b"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM c"), 0);
  EXPECT_EQ(scalar("SELECT group_concat(version) FROM (SELECT version FROM _sqlx_migrations ORDER BY version)"),
            "1,2,3");
}

}  // namespace
}  // namespace pelory::db::testing
