#pragma once
// A bridge on a database file in a fresh temp folder, called synchronously.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "servers/common/process.h"
#include "db/migrations.h"
#include "db/sql_bridge.h"

namespace pelory::db::testing {

using ojson = nlohmann::ordered_json;

struct Answer {
  bool ok = false;
  ojson value;            // the resolved value or the rejection
  std::string json_text;  // set when the answer came as JSON text
  std::thread::id thread;
};

// Records the one answer of a call. Takes JSON text too (as the host's responder does) so the rows'
// column order can be checked.
class RecordingResponder : public JsonTextResponder {
 public:
  void resolve(nlohmann::json v) override { set({true, ojson(std::move(v)), {}, std::this_thread::get_id()}); }
  void resolve_json_text(std::string text) override {
    set({true, ojson::parse(text), text, std::this_thread::get_id()});
  }
  void reject(nlohmann::json v) override { set({false, ojson(std::move(v)), {}, std::this_thread::get_id()}); }

  Answer wait() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return answer_.has_value(); })) {
      ADD_FAILURE() << "no answer from the bridge";
      return {};
    }
    return *answer_;
  }

 private:
  void set(Answer a) {
    std::lock_guard lock(mu_);
    if (answer_) ADD_FAILURE() << "answered twice";
    answer_ = std::move(a);
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Answer> answer_;
};

using pelory::test::TempDir;

class BridgeTest : public ::testing::Test {
 protected:
  enum class Op { Load, Select, Execute, Close };

  BridgeTest() : file_(dir_.path() / "pelory.db"), url_("sqlite:" + file_.string()) {}

  void register_list(std::vector<Migration> list) { bridge_.register_database(url_, file_, std::move(list)); }

  Answer call(Op op, nlohmann::json args) {
    auto r = std::make_shared<RecordingResponder>();
    switch (op) {
      case Op::Load: bridge_.load(args, r); break;
      case Op::Select: bridge_.select(args, r); break;
      case Op::Execute: bridge_.execute(args, r); break;
      case Op::Close: bridge_.close(args, r); break;
    }
    return r->wait();
  }

  // Registers the schema's list (unless told otherwise) and opens the file; answers the rejection or "".
  std::string load() {
    Answer a = call(Op::Load, {{"db", url_}});
    if (a.ok) {
      EXPECT_EQ(a.value, url_);
      return "";
    }
    return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
  }
  void close() { EXPECT_TRUE(call(Op::Close, {{"db", url_}}).ok); }

  // Reopens with a list: close (when open), register, load.
  std::string reopen(std::vector<Migration> list) {
    call(Op::Close, {{"db", url_}});
    register_list(std::move(list));
    return load();
  }

  ojson rows(const std::string& query, nlohmann::json values = nlohmann::json::array()) {
    Answer a = call(Op::Select, {{"db", url_}, {"query", query}, {"values", values}});
    EXPECT_TRUE(a.ok) << query << ": " << a.value.dump();
    return a.value;
  }
  ojson exec(const std::string& query, nlohmann::json values = nlohmann::json::array()) {
    Answer a = call(Op::Execute, {{"db", url_}, {"query", query}, {"values", values}});
    EXPECT_TRUE(a.ok) << query << ": " << a.value.dump();
    return a.value;
  }
  // The rejection text of a statement that must fail.
  std::string exec_error(const std::string& query, nlohmann::json values = nlohmann::json::array()) {
    Answer a = call(Op::Execute, {{"db", url_}, {"query", query}, {"values", values}});
    EXPECT_FALSE(a.ok) << query << " succeeded";
    return a.ok ? "" : a.value.get<std::string>();
  }
  // The one value of a one-row, one-column query.
  ojson scalar(const std::string& query, nlohmann::json values = nlohmann::json::array()) {
    ojson r = rows(query, std::move(values));
    if (r.size() != 1 || r[0].size() != 1) {
      ADD_FAILURE() << query << " gave " << r.dump();
      return nullptr;
    }
    return r[0].begin().value();
  }

  static std::vector<Migration> first(std::size_t n) {
    const auto& all = schema_migrations();
    return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)};
  }

  TempDir dir_;
  std::filesystem::path file_;
  std::string url_;
  SqlBridge bridge_;  // last: stopped before the folder goes
};

}  // namespace pelory::db::testing
