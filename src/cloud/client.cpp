/*
 * Sends one JSON request to the cloud origin and turns the reply into a status and a JSON body.
 * cloud_call checks path and method before anything else, loads the session when auth is set,
 * checks the finished headers, fetches, decodes the body and moves a session token from it into
 * the settings' store before it returns. An HTTP error status is an ordinary answer here, not a
 * failure. The store calls go through run_blocking, and the coroutine waits for each of them
 * before it goes on.
 */
#include "cloud/client.h"
#include "core/utf8.h"
#include "core/ascii.h"

#include <memory>

#include "core/json_strict.h"
#include "core/run_elsewhere.h"
#include "http/client.h"
#include "secrets/credential_store.h"

namespace pelory::cloud {

namespace {

bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}


// "." or ".." with any dot written as %2e.
bool is_dot_segment(std::string_view seg) {
  std::string plain;
  for (std::size_t i = 0; i < seg.size(); ++i) {
    // The bound still admits an escape that ends the segment: in "%2E" the size is 3 and i + 2 is
    // 2. A segment such as ".%2e" becomes ".." and is caught.
    if (seg[i] == '%' && i + 2 < seg.size() && seg[i + 1] == '2' && core::ascii_lower(seg[i + 2]) == 'e') {
      plain += '.';
      i += 2;
    } else {
      plain += seg[i];
    }
  }
  return plain == "." || plain == "..";
}

// The charset parameter of a Content-Type value, lower-cased; empty when it names none.
std::string charset_of(const std::string* content_type) {
  if (!content_type) return {};
  std::string v = core::ascii_lower(*content_type);
  auto at = v.find("charset=");
  if (at == std::string::npos) return {};
  // Skips the 8 characters of "charset=". The value then ends at a semicolon or blank and loses
  // its quotes: charset="ISO-8859-1"; x=y gives iso-8859-1.
  std::string cs = v.substr(at + 8);
  auto end = cs.find_first_of("; \t");
  if (end != std::string::npos) cs.resize(end);
  if (cs.size() >= 2 && cs.front() == '"' && cs.back() == '"') cs = cs.substr(1, cs.size() - 2);
  return cs;
}

// The lead byte carries the length and the top bits, each later byte six more bits: 0xE9 becomes
// C3 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::string latin1_to_utf8(std::string_view in) {
  std::string out;
  // Latin-1 bytes equal their code points. The loop variable must be unsigned, or bytes from 0x80
  // up would turn into huge code points.
  for (unsigned char c : in) append_utf8(out, c);
  return out;
}

}  // namespace

std::string cloud_base_url(const Settings& settings) { return settings.origin; }

core::Status check_path(std::string_view path) {
  const auto invalid = core::AppError::cloud("invalid path");
  if (path.size() < 4 || path.substr(0, 4) != "/v1/") return invalid;
  // Read as unsigned, bytes from 0x80 up pass; as negative chars they would count as below the
  // space and be refused.
  for (unsigned char c : path)
    if (c <= 0x20 || c == 0x7F) return invalid;
  // Dot segments matter only in the path itself, so the query and fragment are cut off first:
  // "/v1/a?next=/../b" is accepted.
  std::string_view p = path.substr(0, path.find_first_of("?#"));
  // Starts behind the leading slash. "/v1/../x" is read as "v1", then "..", and is refused there.
  std::size_t start = 1;
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    if (is_dot_segment(p.substr(start, end - start))) return invalid;
    start = end + 1;
  }
  return core::ok_status();
}

core::Status check_method(std::string_view method) {
  if (method.empty()) return core::AppError::cloud("invalid method");
  for (unsigned char c : method)
    if (!is_tchar(c)) return core::AppError::cloud("invalid method");
  return core::ok_status();
}

nlohmann::ordered_json decode_body(std::string_view bytes, const std::string* content_type) {
  std::string cs = charset_of(content_type);
  std::string text = (cs == "iso-8859-1" || cs == "latin1" || cs == "iso8859-1") ? latin1_to_utf8(bytes)
                                                                                 : core::utf8_lossy(bytes);
  auto v = core::parse_strict(text);
  // An empty body does not parse either, so it ends up as null like any other text that is not
  // JSON.
  if (!v) return nullptr;
  return std::move(*v);
}

std::optional<std::string> take_session_token(nlohmann::ordered_json& body) {
  if (!body.is_object() || !body.contains("user")) return std::nullopt;
  auto it = body.find("token");
  if (it == body.end()) return std::nullopt;
  std::optional<std::string> token;
  // The value is copied out before the erase, which invalidates the iterator. A token that is not
  // a text is erased as well, but nothing is returned for it.
  if (it->is_string()) token = it->get<std::string>();
  body.erase(it);
  return token;
}

nlohmann::ordered_json cloud_response_json(const CloudAnswer& answer) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["status"] = answer.status;
  out["body"] = answer.body;
  return out;
}

// The settings and texts are taken by value so that they live in the coroutine frame; the lambdas
// below refer to them while the coroutine is suspended.
core::Task<core::Result<CloudAnswer>> cloud_call(Settings settings, std::string method, std::string path,
                                                 std::optional<nlohmann::ordered_json> body, bool auth) {
  if (auto st = check_path(path); !st) co_return std::move(st).error();
  if (auto st = check_method(method); !st) co_return std::move(st).error();

  http::Request req;
  req.method = method;
  req.url = settings.origin + path;
  req.user_agent = settings.user_agent;
  req.total_timeout = settings.request_timeout;
  req.ca_file = settings.ca_file;
  req.connect_to = settings.connect_to;
  req.system_proxy = settings.system_proxy;

  if (auth) {
    auto load = [&settings]() -> core::Result<std::optional<std::string>> {
      // Settings without a loader count as having no stored session, which leads to the 401 below.
      if (!settings.load_session) return std::optional<std::string>{};
      return settings.load_session();
    };
    auto loading = core::run_blocking(load);
    core::Result<std::optional<std::string>> session = co_await std::move(loading);
    if (!session.ok()) co_return std::move(session).error();
    if (!session.value()) {
      CloudAnswer refused;
      refused.status = 401;
      refused.body = nlohmann::ordered_json{{"error", "unauthorized"}};
      co_return refused;
    }
    req.headers.push_back({"Authorization", "Bearer " + *session.value()});
    // The header value is already a separate string, so the loaded session can be overwritten now.
    secrets::wipe(*session.value());
  }
  if (body && !body->is_null()) {
    // The replace handler puts U+FFFD in place of malformed UTF-8; the default handler would throw
    // out of the coroutine.
    req.body = body->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    req.headers.push_back({"Content-Type", "application/json"});
  }
  // Runs after the last header was added, so the bearer value built from the stored session is
  // checked too.
  for (const auto& h : req.headers)
    if (auto st = http::check_header(h.name, h.value); !st) co_return std::move(st).error();

  // The status is known once the head is in, even when the body then cannot be read.
  auto seen = std::make_shared<long>(0);
  req.on_head = [seen](const http::Head& head) {
    *seen = head.status;
    return core::ok_status();
  };

  auto fetching = http::fetch(std::move(req));
  core::Result<http::Response> res = co_await std::move(fetching);
  CloudAnswer answer;
  if (res.ok()) {
    answer.status = static_cast<std::uint16_t>(res.value().status);
    answer.body = decode_body(res.value().body, res.value().header("content-type"));
    // The raw bytes may still contain the session token, which take_session_token removes only
    // from the decoded copy.
    secrets::wipe(res.value().body);
  } else if (*seen != 0) {
    answer.status = static_cast<std::uint16_t>(*seen);  // an unreadable body counts as empty
  } else {
    const std::string& text = res.error().text();
    // Errors whose text begins with "could not " keep their own kind and text; the others are
    // reported as "offline".
    if (text.rfind("could not ", 0) == 0) co_return std::move(res).error();
    co_return core::AppError::cloud("offline");
  }

  // Done for every status and regardless of auth. If the save fails, the whole call fails and the
  // caller does not get the answer.
  std::optional<std::string> token = take_session_token(answer.body);
  if (token) {
    auto save = [&settings, &token]() -> core::Status {
      if (!settings.save_session) return core::ok_status();
      return settings.save_session(*token);
    };
    auto saving = core::run_blocking(save);
    core::Status saved = co_await std::move(saving);
    secrets::wipe(*token);
    if (!saved.ok()) co_return std::move(saved).error();
  }
  co_return answer;
}

}  // namespace pelory::cloud
