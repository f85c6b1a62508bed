#pragma once
// Reading a command's arguments key by key, with the texts the page has always been answered with.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json_decode.h"
#include "ipc/call.h"

namespace pelory::ipc {

// A refused argument; what() is the whole answer text.
struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Args {
 public:
  Args(std::string command, Payload payload, std::function<std::shared_ptr<Channel>(std::uint64_t)> channels = {})
      : command_(std::move(command)), payload_(std::move(payload)), channels_(std::move(channels)) {}

  const std::string& command() const { return command_; }

  template <class T>
  T required(std::string_view key) {
    const nlohmann::json& v = lookup(key, true);
    return decode_as<T>(key, v);
  }

  // Absent or null gives nothing.
  template <class T>
  std::optional<T> optional(std::string_view key) {
    const nlohmann::json& v = lookup(key, false);
    if (v.is_null()) return std::nullopt;
    return decode_as<T>(key, v);
  }

  // A progress channel passed as {"__channel__": id}.
  std::shared_ptr<Channel> channel(std::string_view key);

 private:
  const nlohmann::json& lookup(std::string_view key, bool required);
  [[noreturn]] void fail(std::string_view key, std::string_view cause) const;

  template <class T>
  T decode_as(std::string_view key, const nlohmann::json& v) {
    try {
      return core::decode<T>(v);
    } catch (const core::DecodeError& e) {
      fail(key, e.what());
    }
  }

  std::string command_;
  Payload payload_;
  std::function<std::shared_ptr<Channel>(std::uint64_t)> channels_;
};

}  // namespace pelory::ipc
