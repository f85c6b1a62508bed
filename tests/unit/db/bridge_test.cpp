// The bridge's contract with the page: which database it opens, how $N parameters bind, one statement
// per call, the JSON ↔ SQLite values and the answers' shapes.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "bridge_fixture.h"

namespace pelory::db::testing {
namespace {

// Column v has no declared type, so SQLite stores what it is given without converting it: text,
// 2.25 and a blob can sit side by side in it. Column id is the rowid, so on an empty table plain
// inserts get 1, 2, 3 and so on, which the tests on last insert ids and row order count on.
const std::vector<Migration> kSmall = {{1, "t", "-- a table for the tests\nCREATE TABLE t (id INTEGER PRIMARY KEY, v);\n"}};

class SqlBridgeTest : public BridgeTest {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so no test runs against a database
  // that did not open.
  void SetUp() override {
    register_list(kSmall);
    ASSERT_EQ(load(), "");
  }
  // Always sends a "values" key, even when it holds null. A test that needs the key absent must go
  // through call() itself.
  Answer select_call(const std::string& query, nlohmann::json values) {
    return call(Op::Select, {{"db", url_}, {"query", query}, {"values", std::move(values)}});
  }
};

TEST_F(SqlBridgeTest, ParametersBindByTheirNumber) {
  struct Case {
    const char* query;
    nlohmann::json values;
    const char* json_text;  // the answer exactly, keys in column order
  };
  // SQLite numbers named parameters by first appearance, so in "SELECT $2 AS b, $1 AS a" the
  // parameter $2 has index 1. Binding values by index would answer b=1 and a="x"; binding by the
  // number in the name gives b="x" and a=1. Surplus values are accepted, as the case with "unused"
  // shows, and null or empty braces both stand for no values.
  const Case cases[] = {
      {"SELECT $2 AS b, $1 AS a", {1, "x"}, R"([{"b":"x","a":1}])"},
      {"SELECT $2 + $2 AS twice, $1 AS one, $2 AS two", {1, 5}, R"([{"twice":10,"one":1,"two":5}])"},
      {"SELECT $9 AS nine, $8 AS eight, $1 AS one", {1, 2, 3, 4, 5, 6, 7, 8, 9}, R"([{"nine":9,"eight":8,"one":1}])"},
      {"SELECT $1 AS only", {"a", "unused", "also unused"}, R"([{"only":"a"}])"},
      {"SELECT 1 AS z, 2 AS a, 3 AS m", nullptr, R"([{"z":1,"a":2,"m":3}])"},
      {"SELECT v FROM t", {}, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = select_call(c.query, c.values);
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.json_text, c.json_text);
  }
  // values may be left out altogether.
  Answer a = call(Op::Select, {{"db", url_}, {"query", "SELECT 7 AS seven"}});
  EXPECT_EQ(a.json_text, R"([{"seven":7}])");
}

TEST_F(SqlBridgeTest, ParameterErrors) {
  // Empty braces build a JSON null here, not an empty array, and null counts as zero values: hence
  // "0 values given" for the second entry. In the last entry $1 is fine, so the complaint is about
  // the bare ? after it.
  const std::pair<const char*, nlohmann::json> refused[] = {
      {"SELECT $3", {1, 2}},  {"SELECT $1", {}},      {"SELECT ?", {1}},       {"SELECT ?1", {1}},
      {"SELECT :x", {1}},     {"SELECT @x", {1}},     {"SELECT $abc", {1}},    {"SELECT $0", {1}},
      {"SELECT $01", {1}},    {"SELECT $1, ?", {1, 2}},
  };
  // Entry i is the answer to entry i of the list above. The loop takes its length from that list,
  // so both must grow together and stay in the same order.
  const char* texts[] = {
      "no value for parameter $3 (2 values given)", "no value for parameter $1 (0 values given)",
      "parameter ? is not of the form $1, $2, ...", "parameter ?1 is not of the form $1, $2, ...",
      "parameter :x is not of the form $1, $2, ...", "parameter @x is not of the form $1, $2, ...",
      "parameter $abc is not of the form $1, $2, ...", "parameter $0 is not of the form $1, $2, ...",
      "parameter $01 is not of the form $1, $2, ...", "parameter ? is not of the form $1, $2, ...",
  };
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    SCOPED_TRACE(refused[i].first);
    Answer a = select_call(refused[i].first, refused[i].second);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, texts[i]);
  }
  // These nested braces build the object {"a":1}, because the inner pair starts with a string; an
  // object is refused even though it holds one value.
  EXPECT_EQ(select_call("SELECT $1", {{"a", 1}}).value, "invalid arguments: values must be a list");
  // A refused statement changes nothing.
  EXPECT_EQ(exec_error("INSERT INTO t (v) VALUES ($2)", {1}), "no value for parameter $2 (1 values given)");
  EXPECT_EQ(scalar("SELECT count(*) FROM t"), 0);
}

TEST_F(SqlBridgeTest, OneStatementPerCall) {
  const char* more = "the query holds more than one statement; send one statement per call";
  EXPECT_EQ(select_call("SELECT 1; SELECT 2", {}).value, more);
  EXPECT_EQ(exec_error("INSERT INTO t (v) VALUES (1); DROP TABLE t"), more);
  // Any further statement text is enough for the refusal, valid or not: "nonsense" gives the same
  // answer as DROP TABLE rather than a syntax error.
  EXPECT_EQ(exec_error("INSERT INTO t (v) VALUES (1); nonsense"), more);
  EXPECT_EQ(scalar("SELECT count(*) FROM t"), 0);  // refused before anything ran

  EXPECT_EQ(exec("INSERT INTO t (v) VALUES (1);")[0], 1);
  // Semicolons, white space and both comment styles after the first statement do not count as a
  // second one. Element 0 of the answer is the number of rows affected.
  EXPECT_EQ(exec("INSERT INTO t (v) VALUES (2) ; ;\n  -- done\n /* really */ ;\t")[0], 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM t; -- trailing"), 2);

  EXPECT_EQ(exec_error(""), "the query holds no statement");
  EXPECT_EQ(exec_error("  ; -- nothing\n"), "the query holds no statement");
}

TEST_F(SqlBridgeTest, JsonValuesBecomeSqliteValues) {
  struct Case {
    nlohmann::json value;
    const char* type;
    ojson stored;
  };
  // The smallest 64-bit integer is written as a subtraction because 9223372036854775808 does not
  // fit a signed literal. Unsigned values stay integers up to 9223372036854775807 and become REAL
  // above it. 9007199254740993 is 2^53 + 1, which a detour through double would turn into ...992.
  // Objects and arrays are stored as compact JSON text, with keys sorted by nlohmann::json.
  const Case cases[] = {
      {true, "integer", 1},
      {false, "integer", 0},
      {nullptr, "null", nullptr},
      {42, "integer", 42},
      {-9223372036854775807LL - 1, "integer", -9223372036854775807LL - 1},
      {9223372036854775807ULL, "integer", 9223372036854775807LL},
      {9007199254740993ULL, "integer", 9007199254740993LL},  // beyond a double's exact range
      {18446744073709551615ULL, "real", 18446744073709551615.0},
      {1.5, "real", 1.5},
      {"h\xc3\xa9llo", "text", "h\xc3\xa9llo"},
      {nlohmann::json::parse(R"({"b":[1,2],"a":"x"})"), "text", R"({"a":"x","b":[1,2]})"},
      {nlohmann::json::parse(R"([1,"x",null])"), "text", R"([1,"x",null])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(rows("SELECT typeof($1) AS type, $1 AS value", {c.value}),
              ojson::array({ojson{{"type", c.type}, {"value", c.stored}}}));
  }
}

TEST_F(SqlBridgeTest, SqliteValuesBecomeJson) {
  // A blob comes back as a list of byte values, so x'00ff10' gives [0,255,16] and an empty blob
  // gives [] rather than null.
  Answer a = select_call(
      "SELECT 42 AS i, 9223372036854775807 AS big, 2.5 AS r, 'txt' AS s, NULL AS n, x'00ff10' AS b, x'' AS empty", {});
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.json_text,
            R"([{"i":42,"big":9223372036854775807,"r":2.5,"s":"txt","n":null,"b":[0,255,16],"empty":[]}])");
  // Texts and names that need escaping; invalid UTF-8 becomes U+FFFD; a REAL stays a REAL.
  a = select_call(R"(SELECT 'a"b\c' AS "q""k", char(233) AS e, char(10) AS nl, CAST(x'61ff' AS TEXT) AS bad, )"
                  "3.0 AS f, 1e300 AS huge, -0.5 AS neg",
                  {});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.json_text, R"([{"q\"k":"a\"b\\c","e":"é","nl":"\n","bad":"a�","f":3.0,"huge":1e+300,"neg":-0.5}])");
  // Stored and read back through a table.
  exec("INSERT INTO t (id, v) VALUES (1, $1), (2, $2), (3, x'0102')", {"one", 2.25});
  EXPECT_EQ(rows("SELECT id, v FROM t ORDER BY id"),
            ojson::parse(R"([{"id":1,"v":"one"},{"id":2,"v":2.25},{"id":3,"v":[1,2]}])"));
}

TEST_F(SqlBridgeTest, ExecuteAnswersRowsAffectedAndLastInsertId) {
  EXPECT_EQ(exec("INSERT INTO t (v) VALUES ($1), ($2)", {"a", "b"}), ojson::parse("[2,2]"));
  EXPECT_EQ(exec("INSERT INTO t (id, v) VALUES (10, 'c')"), ojson::parse("[1,10]"));
  // The first number counts this statement's rows (ids 1 and 2); the second stays at 10, since an
  // UPDATE inserts nothing and leaves the connection's last insert id alone.
  EXPECT_EQ(exec("UPDATE t SET v = 'z' WHERE id < 3"), ojson::parse("[2,10]"));
  EXPECT_EQ(exec("UPDATE t SET v = 'z' WHERE id = 99"), ojson::parse("[0,10]"));
  EXPECT_EQ(exec("CREATE TABLE u (x)"), ojson::parse("[0,10]"));  // not the last DML's count
  EXPECT_EQ(exec("DELETE FROM t"), ojson::parse("[3,10]"));
}

TEST_F(SqlBridgeTest, DatabaseErrorsRejectWithSqliteText) {
  EXPECT_EQ(select_call("SELECT * FROM nope", {}).value, "no such table: nope");
  EXPECT_EQ(exec_error("SELEC 1"), "near \"SELEC\": syntax error");
  EXPECT_EQ(exec_error("INSERT INTO t (id) VALUES (1), (1)"), "UNIQUE constraint failed: t.id");
}

TEST_F(SqlBridgeTest, OnlyTheRegisteredDatabaseOpens) {
  const std::string other = "sqlite:" + (dir_.path() / "other.db").string();
  Answer a = call(Op::Load, {{"db", other}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "database " + other + " is not registered");
  // The refusal must come before SQLite opens the path, because opening would otherwise be able to
  // leave a new file behind.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "other.db"));
  EXPECT_EQ(call(Op::Select, {{"db", other}, {"query", "SELECT 1"}}).value, "database " + other + " is not loaded");

  EXPECT_EQ(call(Op::Load, {{"database", url_}}).value, "invalid arguments: db must be a text");
  EXPECT_EQ(call(Op::Load, nlohmann::json::array()).value, "invalid arguments: expected an object");
  EXPECT_EQ(call(Op::Select, {{"db", url_}}).value, "invalid arguments: query must be a text");

  // Loading again answers the URL again; after a close, calls are refused until the next load.
  EXPECT_EQ(load(), "");
  // The row is read again after close and load, which shows that the second load reaches the same
  // file and not a fresh one.
  exec("INSERT INTO t (v) VALUES ('kept')");
  close();
  EXPECT_EQ(call(Op::Select, {{"db", url_}, {"query", "SELECT 1"}}).value, "database " + url_ + " is not loaded");
  EXPECT_EQ(call(Op::Close, {{"db", url_}}).value, "database " + url_ + " is not loaded");
  EXPECT_EQ(load(), "");
  EXPECT_EQ(scalar("SELECT v FROM t"), "kept");
}

TEST_F(SqlBridgeTest, OpensTheRegisteredPathWhateverTheUrlText) {
  close();
  // The URL's text names another place (as a Windows-style path would); the registered file is used.
  const auto real = dir_.path() / "real.db";
  // The URL contains real backslashes. Two mistakes are ruled out below: reading them as
  // separators, which would create the folder "sub", and using the URL text as one long file name.
  const std::string odd_url = "sqlite:" + dir_.path().string() + "\\sub\\pelory.db";
  bridge_.register_database(odd_url, real, kSmall);
  Answer a = call(Op::Load, {{"db", odd_url}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value, odd_url);
  EXPECT_TRUE(std::filesystem::exists(real));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "sub"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path().string() + "\\sub\\pelory.db"));

  // On Linux a backslash is an ordinary file-name character.
  const auto backslashed = dir_.path() / "back\\slash.db";
  const std::string url2 = "sqlite:" + backslashed.string();
  bridge_.register_database(url2, backslashed, kSmall);
  EXPECT_EQ(call(Op::Select, {{"db", odd_url}, {"query", "SELECT 1"}}).value,
            "database " + odd_url + " is not loaded");  // the other registration's connection is gone
  a = call(Op::Load, {{"db", url2}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_TRUE(std::filesystem::exists(backslashed));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "back"));
}

TEST_F(SqlBridgeTest, CallsRunInTheOrderTheyArriveOnTheBridgeThread) {
  // All 200 calls are queued before the first answer is awaited, so they pile up and their order
  // is really put to the test.
  std::vector<std::shared_ptr<RecordingResponder>> pending;
  for (int i = 1; i <= 200; ++i) {
    pending.push_back(std::make_shared<RecordingResponder>());
    bridge_.execute({{"db", url_}, {"query", "INSERT INTO t (v) VALUES ($1)"}, {"values", {i}}}, pending.back());
  }
  for (int i = 1; i <= 200; ++i) {
    Answer a = pending[static_cast<std::size_t>(i - 1)]->wait();
    ASSERT_TRUE(a.ok);
    // The answer to call i is [1, i]: one row, with rowid i. On an empty table that holds only if
    // exactly i - 1 inserts ran before it.
    EXPECT_EQ(a.value, ojson::array({1, i}));
    EXPECT_NE(a.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM t WHERE id = v"), 200);
}

TEST_F(SqlBridgeTest, WaitsForAnotherWriterInsteadOfFailing) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file_.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, so the bridge's INSERT meets a lock that is held
  // until the COMMIT below.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO t (v) VALUES ('first')", nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto r = std::make_shared<RecordingResponder>();
  bridge_.execute({{"db", url_}, {"query", "INSERT INTO t (v) VALUES ('second')"}}, r);
  // Gives the bridge's thread time to run into the lock. Without the pause the COMMIT could come
  // first and the wait would go untested.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  Answer a = r->wait();
  EXPECT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(rows("SELECT v FROM t ORDER BY id"), ojson::parse(R"([{"v":"first"},{"v":"second"}])"));
}

TEST_F(SqlBridgeTest, ReusedStatementsFollowTheSchema) {
  exec("INSERT INTO t (v) VALUES ('a')");
  EXPECT_EQ(select_call("SELECT * FROM t", {}).json_text, R"([{"id":1,"v":"a"}])");
  exec("ALTER TABLE t ADD COLUMN w");
  // Same query text as before the ALTER. A statement kept from the first call must pick up the new
  // column w, in both its names and its values.
  EXPECT_EQ(select_call("SELECT * FROM t", {}).json_text, R"([{"id":1,"v":"a","w":null}])");

  // A refused use leaves nothing bound for the next one.
  EXPECT_EQ(select_call("SELECT $1 AS x, $2 AS y", {1}).value, "no value for parameter $2 (1 values given)");
  EXPECT_EQ(select_call("SELECT $1 AS x, $2 AS y", {1, 2}).json_text, R"([{"x":1,"y":2}])");

  // More distinct queries than the cache holds, then the first again.
  for (int i = 0; i < 150; ++i) EXPECT_EQ(scalar(fmt::format("SELECT {} AS n", i)), i);
  EXPECT_EQ(scalar("SELECT 0 AS n"), 0);

}

// A responder that takes only nlohmann::json still gets the rows (keys sorted by that type).
class PlainResponder : public ipc::Responder {
 public:
  void resolve(nlohmann::json v) override { done(true, std::move(v)); }
  void reject(nlohmann::json v) override { done(false, std::move(v)); }
  std::pair<bool, nlohmann::json> wait() {
    // Waits at most 30 seconds. The predicate covers an answer that came before the wait began as
    // well as spurious wake-ups; on a timeout the result is the initial false and a null value, so
    // the test fails instead of hanging.
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return answered_; });
    return {ok_, value_};
  }

 private:
  // Sets all three fields under the mutex before notifying, so wait() cannot see answered_ without
  // the matching value.
  void done(bool ok, nlohmann::json v) {
    std::lock_guard lock(mu_);
    ok_ = ok, value_ = std::move(v), answered_ = true;
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool answered_ = false, ok_ = false;
  nlohmann::json value_;
};

TEST_F(SqlBridgeTest, PlainResponderReceivesRowsAsJson) {
  auto r = std::make_shared<PlainResponder>();
  bridge_.select({{"db", url_}, {"query", "SELECT 2 AS b, 'x' AS a"}, {"values", nlohmann::json::array()}}, r);
  auto [ok, value] = r->wait();
  EXPECT_TRUE(ok);
  // Comparing nlohmann::json objects ignores the order in which keys were written, so this checks
  // the values only; the query's column order, b before a, does not survive in this type.
  EXPECT_EQ(value, nlohmann::json::parse(R"([{"a":"x","b":2}])"));
}

}  // namespace
}  // namespace pelory::db::testing
