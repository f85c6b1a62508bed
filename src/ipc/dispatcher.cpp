/*
 * Keeps a table of commands by name and runs calls against it. dispatch looks up the spec, wraps
 * the payload in Args, then either runs the body at once on the calling thread or spawns it as a
 * coroutine on core::io(). Either way the body's Answer, or the exception it threw, becomes a
 * resolve or reject on the call's responder.
 */
#include "ipc/dispatcher.h"

#include <exception>

#include <fmt/format.h>

namespace pelory::ipc {

namespace {

// A trailing '?' marks a key as optional: "limit?" is stored as "limit" in both keys and optional,
// while "id" goes into keys alone.
void split_keys(CommandSpec& spec, std::initializer_list<std::string_view> keys) {
  for (auto k : keys) {
    bool opt = !k.empty() && k.back() == '?';
    if (opt) k.remove_suffix(1);
    spec.keys.emplace_back(k);
    if (opt) spec.optional.emplace_back(k);
  }
}

void answer(Responder& r, Answer&& a) {
  if (a.ok())
    r.resolve_json_text(a.take_value_text());
  else
    r.reject(a.rejection());
}

std::string internal_text(const char* what) { return fmt::format("internal error: {}", what); }

}  // namespace

std::string Answer::value_text() const {
  if (const auto* text = std::get_if<JsonText>(&v_)) return text->text;
  // Needs a successful answer, since std::get throws when an error is held. The replace handler
  // turns invalid UTF-8 into U+FFFD, where the default would throw.
  return std::get<0>(v_).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string Answer::take_value_text() {
  if (auto* text = std::get_if<JsonText>(&v_)) return std::move(text->text);
  return value_text();
}

nlohmann::json Answer::rejection() const {
  if (const auto* e = std::get_if<core::AppError>(&v_)) return core::error_text_value(*e);
  return nullptr;
}

// Adding a name again replaces the earlier spec. The returned reference lets add_main and add_task
// fill in the body afterwards.
CommandSpec& Registry::add(std::string name, std::initializer_list<std::string_view> keys, RunsOn runs_on) {
  CommandSpec spec;
  spec.name = name;
  spec.runs_on = runs_on;
  split_keys(spec, keys);
  auto [it, inserted] = commands_.insert_or_assign(std::move(name), std::move(spec));
  return it->second;
}

void Registry::add_main(std::string name, std::initializer_list<std::string_view> keys, MainBody body) {
  add(std::move(name), keys, RunsOn::MainThread).main = std::move(body);
}

void Registry::add_task(std::string name, std::initializer_list<std::string_view> keys, TaskBody body) {
  add(std::move(name), keys, RunsOn::Task).task = std::move(body);
}

const CommandSpec* Registry::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<const CommandSpec*> Registry::all() const {
  std::vector<const CommandSpec*> out;
  for (const auto& [_, spec] : commands_) out.push_back(&spec);
  return out;
}

Registry& commands() {
  static Registry r;
  return r;
}

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

bool dispatch(const Registry& registry, Call& call) {
  const CommandSpec* spec = registry.find(call.name);
  // On false the call is untouched and still holds its responder, so the caller can answer it;
  // past this point the responder has been moved out.
  if (!spec) return false;
  auto responder = std::move(call.responder);

  if (spec->runs_on == RunsOn::MainThread) {
    Args args(call.name, std::move(call.payload), std::move(call.channel));
    try {
      answer(*responder, spec->main(args));
    } catch (const ArgError& e) {
      responder->reject(nlohmann::json(e.what()));
    } catch (const std::exception& e) {
      responder->reject(nlohmann::json(internal_text(e.what())));
    }
    return true;
  }

  // Arguments are read when the task first runs; the call stays pending until it ends.
  asio::co_spawn(
      core::io(),
      [spec, responder, args = Args(call.name, std::move(call.payload), std::move(call.channel))]() mutable
      -> core::Task<void> {
        // With asio::detached nobody receives an exception that leaves the coroutine, so failures
        // are turned into rejections here; otherwise the call would stay pending.
        try {
          answer(*responder, co_await spec->task(std::move(args)));
        } catch (const ArgError& e) {
          responder->reject(nlohmann::json(e.what()));
        } catch (const std::exception& e) {
          responder->reject(nlohmann::json(internal_text(e.what())));
        }
      },
      asio::detached);
  return true;
}

}  // namespace pelory::ipc
