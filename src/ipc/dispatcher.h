#pragma once
// The command dispatcher: finds a command by name, runs it on the main thread or as a task, answers once.
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "ipc/args.h"

namespace pelory::ipc {

enum class RunsOn { MainThread, Task };

// A success already written as JSON text by its own writer (large lists and bodies), answered as it is.
struct JsonText {
  std::string text;
};

// What a command body answers: a JSON value (its key order kept) or JSON text, or an AppError (its display text).
class Answer {
 public:
  Answer(nlohmann::ordered_json value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  Answer(JsonText text) : v_(std::move(text)) {}                   // NOLINT
  // An unordered value has already sorted its members: every answer is built as ordered_json, so that its members
  // keep the order they were written in.
  Answer(const nlohmann::json& value) = delete;
  Answer(core::Result<nlohmann::json> r) = delete;
  Answer(core::AppError error) : v_(std::move(error)) {}  // NOLINT
  Answer(core::Result<nlohmann::ordered_json> r)  // NOLINT
      : v_(r.ok() ? Variant(std::move(r).value()) : Variant(std::move(r).error())) {}

  bool ok() const { return v_.index() != 1; }
  // The value of an answer built as a JSON value.
  const nlohmann::ordered_json& value() const { return std::get<0>(v_); }
  // The value as JSON text; bytes that are not UTF-8 become U+FFFD.
  std::string value_text() const;
  // The same, moved out of an answer given as text.
  std::string take_value_text();
  // The rejection value: a JSON string.
  nlohmann::json rejection() const;

 private:
  using Variant = std::variant<nlohmann::ordered_json, core::AppError, JsonText>;
  Variant v_;
};
using MainBody = std::function<Answer(Args&)>;
using TaskBody = std::function<core::Task<Answer>(Args)>;

struct CommandSpec {
  std::string name;
  std::vector<std::string> keys;      // in reading order
  std::vector<std::string> optional;  // the keys that may be absent or null
  RunsOn runs_on = RunsOn::MainThread;
  MainBody main;
  TaskBody task;
};

class Registry {
 public:
  // Keys are listed in reading order; a trailing "?" marks an optional key ("offset?").
  void add_main(std::string name, std::initializer_list<std::string_view> keys, MainBody body);
  void add_task(std::string name, std::initializer_list<std::string_view> keys, TaskBody body);

  const CommandSpec* find(std::string_view name) const;
  std::vector<const CommandSpec*> all() const;

 private:
  CommandSpec& add(std::string name, std::initializer_list<std::string_view> keys, RunsOn runs_on);
  std::map<std::string, CommandSpec, std::less<>> commands_;
};

// The process's registry of built commands; filled at start-up, read-only afterwards.
Registry& commands();

// Takes the call over and answers it exactly once. False when no command has the name: the call is left
// unanswered for the caller, which rejects it with not_found_text().
bool dispatch(const Registry& registry, Call& call);
std::string not_found_text(std::string_view name);

}  // namespace pelory::ipc
