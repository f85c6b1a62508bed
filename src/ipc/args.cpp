/*
 * Finds one argument at a time in a call's JSON payload and turns a missing key, a bytes payload
 * or a malformed channel reference into an ArgError.
 */
#include "ipc/args.h"

#include <fmt/format.h>

namespace pelory::ipc {

namespace {
const nlohmann::json& null_value() {
  static const nlohmann::json n;
  return n;
}
}  // namespace

void Args::fail(std::string_view key, std::string_view cause) const {
  throw ArgError(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause));
}

// The result refers into payload_ or to the shared null, so it must not outlive this Args. A
// payload that is not an object counts as having no keys, and a key present with null satisfies
// even a required lookup.
const nlohmann::json& Args::lookup(std::string_view key, bool required) {
  if (std::holds_alternative<BytesPayload>(payload_))
    fail(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key));
  const auto& obj = std::get<nlohmann::json>(payload_);
  if (obj.is_object()) {
    auto it = obj.find(key);
    if (it != obj.end()) return *it;
  }
  if (required) fail(key, fmt::format("command {} missing required key {}", command_, key));
  return null_value();
}

std::shared_ptr<Channel> Args::channel(std::string_view key) {
  const nlohmann::json& v = lookup(key, true);
  auto id = v.is_object() ? v.find("__channel__") : v.end();
  // The unsigned test refuses {"__channel__": -1} before the id is read.
  if (!v.is_object() || id == v.end() || !id->is_number_unsigned() || !channels_)
    fail(key, "invalid type: " + core::describe_json(v) + ", expected a channel");
  return channels_(id->get<std::uint64_t>());
}

}  // namespace pelory::ipc
