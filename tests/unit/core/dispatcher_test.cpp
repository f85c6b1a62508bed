/*
 * Drives the command dispatcher from a call's name and payload to its one answer, without a real
 * frontend. A small registry supplies main-thread commands and tasks; call() sends one through
 * dispatch with a Recorder as its responder and hands back whether it resolved and with what
 * value. The tests compare exact refusal texts, check that unknown names get no answer at all, and
 * check that answers keep the order of their keys.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <type_traits>

#include "ipc/dispatcher.h"

using namespace pelory;
using nlohmann::json;

namespace {

// Records the one answer of a call; waits for it when the command runs as a task.
struct Recorder : ipc::Responder {
  // Guards answer and answers, because a task may answer on another thread than the one that
  // waits.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::pair<bool, json>> answer;
  // A second answer would overwrite the first in answer; the count is what shows that it happened.
  int answers = 0;
  void resolve(json v) override { set(true, std::move(v)); }
  void reject(json v) override { set(false, std::move(v)); }
  void set(bool ok, json v) {
    std::lock_guard l(mu);
    answer.emplace(ok, std::move(v));
    ++answers;
    cv.notify_all();
  }
  // The predicate also covers an answer that came before the wait began. After five seconds
  // without one, a rejection with "no answer" is returned, so a lost answer fails the comparison
  // instead of hanging the run.
  std::pair<bool, json> wait() {
    std::unique_lock l(mu);
    cv.wait_for(l, std::chrono::seconds(5), [&] { return answer.has_value(); });
    return answer.value_or(std::pair{false, json("no answer")});
  }
};

// A registry shaped like the real commands: a main-thread command with required keys, a task with an
// optional key and typed values.
ipc::Registry test_registry() {
  ipc::Registry r;
  r.add_main("ping", {}, [](ipc::Args&) -> ipc::Answer { return nlohmann::ordered_json("pong"); });
  // The level is read before the message, and this order decides which key a refusal names when
  // both are missing.
  r.add_main("log_frontend", {"level", "message"}, [](ipc::Args& a) -> ipc::Answer {
    auto level = a.required<std::string>("level");
    auto message = a.required<std::string>("message");
    return nlohmann::ordered_json(nullptr);
  });
  r.add_task("window_set_unread_badge", {"count"}, [](ipc::Args a) -> core::Task<ipc::Answer> {
    co_return nlohmann::ordered_json(a.required<std::uint32_t>("count"));
  });
  // The question mark marks a key that a call may leave out.
  r.add_task("imap_fetch_messages", {"config", "folder", "limit", "offset?"},
             [](ipc::Args a) -> core::Task<ipc::Answer> {
               auto config = a.required<json>("config");
               auto folder = a.required<std::string>("folder");
               auto limit = a.required<std::uint32_t>("limit");
               // An absent offset and an explicit null both end up as 0.
               auto offset = a.optional<std::uint32_t>("offset").value_or(0);
               co_return nlohmann::ordered_json{{"limit", limit}, {"offset", offset}};
             });
  r.add_main("fails", {}, [](ipc::Args&) -> ipc::Answer { return core::AppError::imap("select INBOX: gone"); });
  // Unlike the imap error above, a backup error is shown without a prefix, so its message reaches
  // the caller unchanged.
  r.add_main("plain", {}, [](ipc::Args&) -> ipc::Answer {
    return core::AppError::backup("decrypt failed — wrong password or corrupted backup");
  });
  return r;
}

// Gives nothing when dispatch does not take the name, so that callers can tell an unknown command
// from a rejected one. The recorder is shared with the call and stays alive here until the answer
// has been read.
std::optional<std::pair<bool, json>> call(const ipc::Registry& r, std::string name, ipc::Payload payload) {
  auto rec = std::make_shared<Recorder>();
  ipc::Call c{std::move(name), std::move(payload), rec, {}};
  if (!ipc::dispatch(r, c)) return std::nullopt;
  auto a = rec->wait();
  EXPECT_EQ(rec->answers, 1);
  return a;
}

}  // namespace

TEST(Dispatcher, AnswersAndRefusals) {
  auto r = test_registry();
  // Each refusal names the key, the command and the reason. 4294967296 is 2^32, one more than a
  // u32 can hold. The row with a null folder also lacks the limit, yet the text names the folder,
  // because that key is read first.
  struct Case {
    const char* name;
    const char* command;
    json args;
    bool ok;
    json answer;
  } cases[] = {
      {"main thread", "ping", json::object(), true, "pong"},
      {"extra keys ignored", "ping", {{"x", 1}}, true, "pong"},
      {"task", "window_set_unread_badge", {{"count", 3}}, true, 3},
      {"missing key", "log_frontend", {{"message", "m"}}, false,
       "invalid args `level` for command `log_frontend`: command log_frontend missing required key level"},
      {"keys read in order", "log_frontend", json::object(), false,
       "invalid args `level` for command `log_frontend`: command log_frontend missing required key level"},
      {"wrong type", "log_frontend", {{"level", 5}, {"message", "m"}}, false,
       "invalid args `level` for command `log_frontend`: invalid type: integer `5`, expected a string"},
      {"negative count", "window_set_unread_badge", {{"count", -1}}, false,
       "invalid args `count` for command `window_set_unread_badge`: invalid value: integer `-1`, expected u32"},
      {"fractional count", "window_set_unread_badge", {{"count", 1.5}}, false,
       "invalid args `count` for command `window_set_unread_badge`: invalid type: floating point `1.5`, expected u32"},
      {"out of range", "window_set_unread_badge", {{"count", 4294967296}}, false,
       "invalid args `count` for command `window_set_unread_badge`: invalid value: integer `4294967296`, expected u32"},
      {"optional absent", "imap_fetch_messages", {{"config", json::object()}, {"folder", "INBOX"}, {"limit", 50}}, true,
       {{"limit", 50}, {"offset", 0}}},
      {"optional null",
       "imap_fetch_messages",
       {{"config", json::object()}, {"folder", "INBOX"}, {"limit", 50}, {"offset", nullptr}},
       true,
       {{"limit", 50}, {"offset", 0}}},
      {"null for a required key", "imap_fetch_messages", {{"config", json::object()}, {"folder", nullptr}}, false,
       "invalid args `folder` for command `imap_fetch_messages`: invalid type: null, expected a string"},
      {"AppError text", "fails", json::object(), false, "imap: select INBOX: gone"},
      {"plain text", "plain", json::object(), false, "decrypt failed — wrong password or corrupted backup"},
  };
  for (const auto& c : cases) {
    auto a = call(r, c.command, c.args);
    // Stops the test here for an unknown command, since the next lines dereference the optional.
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(a->first, c.ok) << c.name;
    EXPECT_EQ(a->second, c.answer) << c.name;
  }
}

TEST(Dispatcher, UnknownNamesAreLeftToTheFramework) {
  auto r = test_registry();
  // Names are matched exactly: a capital letter or a trailing space makes another name, and the
  // empty name matches nothing.
  for (const char* name : {"Ping", "ping ", "", "nope"}) {
    auto rec = std::make_shared<Recorder>();
    ipc::Call c{name, json::object(), rec, {}};
    EXPECT_FALSE(ipc::dispatch(r, c)) << name;
    // The responder must stay untouched when dispatch returns false, as the caller still has to
    // answer the call itself.
    EXPECT_EQ(rec->answers, 0);
  }
  EXPECT_EQ(ipc::not_found_text("Ping"), "Command Ping not found");
}

TEST(Dispatcher, BytesPayloadIsRefusedAtTheFirstKey) {
  auto r = test_registry();
  // A bytes payload has no keys, so reading "level", the first one the handler asks for, is
  // already refused.
  auto a = call(r, "log_frontend", ipc::BytesPayload{{1, 2, 3}});
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->first);
  EXPECT_EQ(a->second,
            "invalid args `level` for command `log_frontend`: command log_frontend expected a value for key level but "
            "the IPC call used a bytes payload");
  // A command without keys never reads the payload.
  EXPECT_EQ(call(r, "ping", ipc::BytesPayload{})->second, "pong");
}

TEST(Dispatcher, RecordsKeepTheirKeyOrder) {
  // A sorting value cannot become an answer at all: its members would already have lost their order.
  static_assert(!std::is_constructible_v<ipc::Answer, nlohmann::json>);
  // Wrapping the sorting value in a Result must not open a way round the rule.
  static_assert(!std::is_constructible_v<ipc::Answer, core::Result<nlohmann::json>>);
  // Without this positive check, the two above would also pass if an Answer could be built from
  // nothing.
  static_assert(std::is_constructible_v<ipc::Answer, nlohmann::ordered_json>);
  // Keeps the answer as raw text, because parsing it into a json value would sort the keys and
  // hide their order. The inherited answer stays empty on this path, so wait() is no use here.
  struct TextRecorder : Recorder {
    std::string text;
    void resolve_json_text(std::string t) override { text = std::move(t); }
  };
  ipc::Registry r;
  r.add_main("ordered", {}, [](ipc::Args&) -> ipc::Answer {
    nlohmann::ordered_json v;
    // The keys go in against the alphabet: sorted, they would come out as bad, imapAppended,
    // messageId.
    v["messageId"] = "250 OK";
    v["imapAppended"] = true;
    // A lone 0xFF is not valid UTF-8, on which a strict dump throws; the text must carry U+FFFD in
    // its place.
    v["bad"] = "\xff";
    return v;
  });
  auto rec = std::make_shared<TextRecorder>();
  ipc::Call c{"ordered", json::object(), rec, {}};
  ASSERT_TRUE(ipc::dispatch(r, c));
  // Read without waiting: a main-thread command has answered by the time dispatch returns.
  EXPECT_EQ(rec->text, "{\"messageId\":\"250 OK\",\"imapAppended\":true,\"bad\":\"\xEF\xBF\xBD\"}");
}
