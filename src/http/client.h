#pragma once
// The program's one HTTPS client, on libcurl. A transfer blocks the thread it runs on: perform() is for code
// already on core::blocking_pool(), fetch() awaits a transfer there from a coroutine. Bodies are streamed into
// memory under a cap; optional callbacks see the response head and every chunk as they arrive.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "core/result.h"

namespace pelory::http {

struct Header {
  std::string name;
  std::string value;
};

// A header's value by name, compared without letter case; the last one wins. Null when absent.
const std::string* find_header(const std::vector<Header>& headers, std::string_view name);

// The final response's status and headers, complete before its first body byte (redirects followed on the
// way are not shown).
struct Head {
  long status = 0;
  std::vector<Header> headers;
  std::optional<std::uint64_t> content_length;  // the declared length, when the server sent one
};

struct Response {
  long status = 0;
  std::vector<Header> headers;
  std::string body;
  std::string url;  // the URL that answered, after redirects

  const std::string* header(std::string_view name) const { return find_header(headers, name); }
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  std::string user_agent;  // empty: no User-Agent header

  std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's own (300 s)
  std::chrono::milliseconds total_timeout{0};    // the whole exchange, body included; 0: none

  std::uint64_t max_body = 16u << 20;  // more is refused while it streams (and at once when declared)
  long max_redirects = 0;              // 0: a redirect is answered as it came
  bool https_only = true;              // the URL and every redirect must be https
  std::string ca_file;                 // a PEM file trusted besides the system's roots (tests pass the test CA)
  std::vector<std::string> connect_to; // CURLOPT_CONNECT_TO entries "HOST:PORT:CONNECT-HOST:CONNECT-PORT" (tests)
  bool system_proxy = true;            // false: no proxy, whatever libcurl's proxy variables say

  // Both run on the transfer's thread and fail the transfer by answering an error, which perform() then
  // answers unchanged. They run before the client's own checks, so a caller can answer a limit in its own words.
  std::function<core::Status(const Head&)> on_head;
  std::function<core::Status(std::string_view chunk, std::uint64_t received)> on_chunk;  // received: chunk included

  std::shared_ptr<const std::atomic<bool>> cancel;  // set: the transfer ends with "request cancelled"
};

// Runs the transfer on the calling thread. Any HTTP status is a success here; status_error() words a refusal.
// Failures are AppError::http; no text carries a header value or the URL's query.
core::Result<Response> perform(const Request& request);

// perform() on core::blocking_pool(), resuming on the awaiting coroutine's executor.
core::Task<core::Result<Response>> fetch(Request request);

// "HTTP status client error (404 Not Found) for url (https://host/path)", as AppError::http.
core::AppError status_error(long status, std::string_view url);
std::string_view reason_phrase(long status);  // empty for a status without a standard phrase
// The URL as error texts show it: without query and fragment, which may carry secrets.
std::string url_for_text(std::string_view url);

// A header that may go on the wire: a token for a name, a value without CR, LF or NUL.
core::Status check_header(std::string_view name, std::string_view value);

}  // namespace pelory::http
