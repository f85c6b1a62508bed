#pragma once
// One IPC call of the page as the dispatcher and the host services see it.
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelory::ipc {

// Where a call's answer goes. resolve/reject may be called from any thread, exactly once in all;
// implementations marshal to the page's thread themselves.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(nlohmann::json value) = 0;
  virtual void reject(nlohmann::json value) = 0;
  // A success already written as JSON text, keeping its key order; the page's responder sends it as it is.
  virtual void resolve_json_text(std::string json_text) { resolve(nlohmann::json::parse(json_text)); }
};

// A progress channel created by the page; messages may be sent from any thread.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual void send(nlohmann::ordered_json message) = 0;
  // An unordered value has already sorted its members: every message is built as ordered_json.
  template <class J>
    requires std::same_as<std::remove_cvref_t<J>, nlohmann::json>
  void send(J&& message) = delete;
};

struct BytesPayload {
  std::vector<std::uint8_t> data;
};
using Payload = std::variant<nlohmann::json, BytesPayload>;

struct Call {
  std::string name;
  Payload payload = nlohmann::json::object();
  std::shared_ptr<Responder> responder;
  // Turns the id of a page channel ({"__channel__": id}) into a sender; empty when the caller has none.
  std::function<std::shared_ptr<Channel>(std::uint64_t id)> channel;
};

}  // namespace pelory::ipc
