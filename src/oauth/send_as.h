#pragma once
// The further addresses a Gmail mailbox may send under, read from the Gmail API with the account's access token.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/async.h"
#include "core/result.h"
#include "oauth/token.h"

namespace pelory::oauth {

struct SendAsIdentity {
  std::string email;
  std::optional<std::string> display_name;
  bool is_primary = false;
  bool external = false;  // sends through another server (the entry names an SMTP relay)
};

// One element of the API's "sendAs" list; none when it names no address.
std::optional<SendAsIdentity> parse_send_as_entry(const nlohmann::json& entry);

// {"email", "displayName", "isPrimary", "external"} in this order.
nlohmann::ordered_json send_as_json(const SendAsIdentity& identity);

// Empty for anything but a Google marker (no request made). Token errors pass through; Http for transport
// failures; SignIn "Gmail settings could not be read ({status reason}, {error status})." for a refusal.
core::Task<core::Result<std::vector<SendAsIdentity>>> google_send_as(TokenCache& cache, std::string password);

}  // namespace pelory::oauth
