/*
 * Turns steps and the layer's own codes into text. An Error built from an errc passes through
 * make_error_code to the category, whose message becomes its detail; text() then puts the step in
 * front, so read with closed gives "read: connection closed".
 */
#include "net/error.h"

#include <fmt/format.h>

namespace pelory::net {

std::string_view step_name(Step s) {
  switch (s) {
    case Step::resolve: return "resolve";
    case Step::connect: return "connect";
    case Step::tls_handshake: return "tls handshake";
    case Step::read: return "read";
    case Step::write: return "write";
    case Step::close: return "close";
  }
  return "io";
}

namespace {
class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "pelory.net"; }
  std::string message(int v) const override {
    switch (static_cast<errc>(v)) {
      case errc::timed_out: return "timed out";
      case errc::no_address: return "could not resolve to any address";
      case errc::closed: return "connection closed";
      case errc::cancelled: return "operation cancelled";
      case errc::not_connected: return "not connected";
      case errc::already_tls: return "connection is already secured";
      case errc::tls_setup: return "TLS setup failed";
      case errc::line_too_long: return "line too long";
    }
    // Reached for 0 and for other numbers outside errc.
    return "unknown error";
  }
};
}  // namespace

// Error categories compare by address, so codes must share this one object to be equal.
const std::error_category& net_category() {
  static const Category c;
  return c;
}

std::error_code make_error_code(errc e) { return {static_cast<int>(e), net_category()}; }

// detail_ is built from code_, which works because the class declares code_ before detail_.
Error::Error(Step step, errc e) : step_(step), code_(make_error_code(e)), detail_(code_.message()) {}

std::string Error::text() const { return fmt::format("{}: {}", step_name(step_), detail_); }

}  // namespace pelory::net
