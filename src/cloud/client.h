#pragma once
// The back end's one client of the maker's cloud service: one HTTPS request against its JSON API, with the
// stored session as bearer token when asked. Answers pass through untouched except that a sign-in answer's
// session token is taken out and kept in the credential store, so the page never sees it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cloud/settings.h"
#include "core/async.h"
#include "core/result.h"

namespace pelory::cloud {

struct CloudAnswer {
  std::uint16_t status = 0;
  nlohmann::ordered_json body;  // null when the body was empty or not JSON
};

// The cloud origin of the settings.
std::string cloud_base_url(const Settings& settings);

// Cloud "invalid path" unless the path begins "/v1/" and holds no control character, space or dot segment
// ("." or ".." between slashes, also percent-encoded: the HTTP client would fold them away and leave "/v1/").
core::Status check_path(std::string_view path);
// Cloud "invalid method" unless the text is an HTTP token.
core::Status check_method(std::string_view method);

// The body text as the answer's Content-Type charset names it (UTF-8 when it names none), malformed sequences
// replaced, read strictly as JSON: null for anything that is not JSON or repeats a key.
nlohmann::ordered_json decode_body(std::string_view bytes, const std::string* content_type);

// Takes the session token out of an answer object that has a member "user": the removed value when it was a
// text, none otherwise (also when there was nothing to remove).
std::optional<std::string> take_session_token(nlohmann::ordered_json& body);

// The one request. body none or JSON null: no body. auth true without a stored session answers 401
// {"error":"unauthorized"} without a request. Failures: Cloud "invalid path", "invalid method", "offline";
// Http when the client cannot be built; the credential store's own errors.
core::Task<core::Result<CloudAnswer>> cloud_call(Settings settings, std::string method, std::string path,
                                                 std::optional<nlohmann::ordered_json> body, bool auth);

// CloudResponse: {"status", "body"} in this order.
nlohmann::ordered_json cloud_response_json(const CloudAnswer& answer);

}  // namespace pelory::cloud
