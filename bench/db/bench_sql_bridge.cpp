// The SQL bridge's cost per call as the page sees it: a wide select and a large multi-row insert,
// through the bridge thread and its JSON on both sides.
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "db/sql_bridge.h"

namespace {

using pelory::db::Migration;
using pelory::db::SqlBridge;

// The count includes id, so the loops that name c1 to c19 start at 1. The table, the insert and
// the values/call counter must agree on it.
constexpr int kColumns = 20;

// Waits for the one answer of a call; keeps the answer's text (the host's path) or its JSON.
class Waiter : public pelory::db::JsonTextResponder {
 public:
  void resolve(nlohmann::json v) override { done(true, v.dump()); }
  void resolve_json_text(std::string text) override { done(true, std::move(text)); }
  void reject(nlohmann::json v) override { done(false, v.dump()); }
  // The predicate covers an answer that comes before the wait begins. A rejected call ends the
  // program here, so a quick failure can't be counted as a fast call.
  std::string wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return answered_; });
    if (!ok_) {
      fmt::print(stderr, "bridge call failed: {}\n", text_);
      std::abort();
    }
    return text_;
  }

 private:
  void done(bool ok, std::string text) {
    std::lock_guard lock(mu_);
    ok_ = ok, text_ = std::move(text), answered_ = true;
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool answered_ = false, ok_ = false;
  std::string text_;
};

// A responder that takes only nlohmann::json (rows arrive with sorted keys).
class PlainWaiter : public pelory::ipc::Responder {
 public:
  void resolve(nlohmann::json v) override { done(std::move(v)); }
  void reject(nlohmann::json v) override {
    fmt::print(stderr, "bridge call failed: {}\n", v.dump());
    std::abort();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return answered_; });
  }

 private:
  void done(nlohmann::json v) {
    std::lock_guard lock(mu_);
    value_ = std::move(v), answered_ = true;
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool answered_ = false;
  nlohmann::json value_;
};

// Types cycle with c % 3: c1 is TEXT, c2 REAL, c3 INTEGER, c4 TEXT again. insert() picks its
// values by the same rule, so change both together.
std::string wide_table() {
  std::string sql = "CREATE TABLE wide (id INTEGER PRIMARY KEY AUTOINCREMENT";
  for (int c = 1; c < kColumns; ++c) sql += fmt::format(", c{} {}", c, c % 3 == 0 ? "INTEGER" : c % 3 == 1 ? "TEXT" : "REAL");
  return sql + ");\n";
}

// One bridge on a fresh file with the wide table, shared by the benchmarks of the run.
struct Fixture {
  std::filesystem::path dir;
  std::string url;
  SqlBridge bridge;

  Fixture() {
    // mkdtemp replaces the six X's in place, so it needs a writable string; dir is taken from it
    // afterwards.
    std::string templ = (std::filesystem::temp_directory_path() / "pelory-bench-XXXXXX").string();
    if (!mkdtemp(templ.data())) std::abort();
    dir = templ;
    url = "sqlite:" + (dir / "bench.db").string();
    bridge.register_database(url, dir / "bench.db", {Migration{1, "wide", wide_table()}});
    call(&SqlBridge::load, {{"db", url}});
  }
  ~Fixture() {
    // The destructor body runs before the bridge member is destroyed, so the database is closed
    // explicitly before its directory goes. The error_code overload keeps a failed removal from
    // throwing out of the destructor.
    call(&SqlBridge::close, {{"db", url}});
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::string call(void (SqlBridge::*op)(const nlohmann::json&, std::shared_ptr<pelory::ipc::Responder>),
                   const nlohmann::json& args) {
    auto w = std::make_shared<Waiter>();
    (bridge.*op)(args, w);
    return w->wait();
  }

  // A multi-row insert of `rows` rows × 20 columns, every value a parameter.
  static std::pair<std::string, nlohmann::json> insert(int rows, int first_id) {
    std::string sql = "INSERT INTO wide (id";
    for (int c = 1; c < kColumns; ++c) sql += fmt::format(", c{}", c);
    sql += ") VALUES ";
    nlohmann::json values = nlohmann::json::array();
    // n runs on across rows, so the first row takes $1 to $20 and the second starts at $21. Values
    // are pushed in that same order, which is what ties each one to its placeholder.
    int n = 0;
    for (int r = 0; r < rows; ++r) {
      sql += r ? ", (" : "(";
      for (int c = 0; c < kColumns; ++c) {
        sql += fmt::format("{}${}", c ? ", " : "", ++n);
        // The id is tested first because 0 % 3 is 0 too and would fall into the integer branch.
        // For r = 2, c3 gets 2003, c4 a text and c5 2 + 0.5 = 2.5.
        if (c == 0)
          values.push_back(first_id + r);
        else if (c % 3 == 0)
          values.push_back(r * 1000 + c);
        else if (c % 3 == 1)
          values.push_back(fmt::format("text value {} of row {}", c, r));
        else
          values.push_back(r + c / 10.0);
      }
      sql += ")";
    }
    return {sql, values};
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

nlohmann::json select_args() {
  auto& f = fixture();
  // The static initializer runs once for both select benchmarks: 25 inserts of 40 rows give ids
  // 1,000,001 to 1,001,000. The insert benchmark counts from 1, so the id range in the query keeps
  // its rows out of the answer while they stay below a million.
  static bool filled = [&] {
    for (int id = 1; id <= 1000; id += 40) {
      auto [sql, values] = Fixture::insert(40, 1'000'000 + id);
      f.call(&SqlBridge::execute, {{"db", f.url}, {"query", sql}, {"values", values}});
    }
    return true;
  }();
  (void)filled;
  return {{"db", f.url},
          {"query", "SELECT * FROM wide WHERE id BETWEEN 1000000 AND 1999999 ORDER BY id"},
          {"values", nlohmann::json::array()}};
}

void BM_Select1000RowsOf20Columns(benchmark::State& state) {
  auto& f = fixture();
  const nlohmann::json args = select_args();
  std::size_t bytes = 0;
  for (auto _ : state) bytes = f.call(&SqlBridge::select, args).size();
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
// The work runs on the bridge thread: wall time per call is the figure.
BENCHMARK(BM_Select1000RowsOf20Columns)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Select1000RowsOf20ColumnsPlainJson(benchmark::State& state) {
  auto& f = fixture();
  const nlohmann::json args = select_args();
  for (auto _ : state) {
    // The answered flag isn't reset, so each round needs a new waiter.
    auto w = std::make_shared<PlainWaiter>();
    f.bridge.select(args, w);
    w->wait();
  }
}
BENCHMARK(BM_Select1000RowsOf20ColumnsPlainJson)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Insert40RowsOf20Values(benchmark::State& state) {
  auto& f = fixture();
  // The library may call this function several times while it settles the iteration count, and the
  // rows stay in the table. A static counter keeps the ids unique across those calls.
  static int next_id = 1;
  for (auto _ : state) {
    state.PauseTiming();
    auto [sql, values] = Fixture::insert(40, next_id);
    next_id += 40;
    const nlohmann::json args = {{"db", f.url}, {"query", std::move(sql)}, {"values", std::move(values)}};
    state.ResumeTiming();
    f.call(&SqlBridge::execute, args);
  }
  state.counters["values/call"] = 40 * kColumns;
}
BENCHMARK(BM_Insert40RowsOf20Values)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
