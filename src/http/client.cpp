/*
 * Runs an HTTP request through libcurl and turns the outcome into a Response or an AppError. fetch
 * wraps perform in a job for core::run_blocking; perform checks the request, configures a fresh
 * easy handle and starts the transfer, while the callbacks gather head and body in one shared
 * Transfer. A callback that stops the transfer leaves its reason in Transfer::failure, which
 * perform reads before libcurl's own code. An HTTP error status still counts as a Response;
 * status_error gives callers the wording for it.
 */
#include "http/client.h"
#include "core/ascii.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "core/run_elsewhere.h"

namespace pelory::http {

namespace {

// Counted per response, since each status line starts a new Head; the 257th header stops the
// transfer.
constexpr std::size_t kMaxResponseHeaders = 256;

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool global_init() {
  // curl_global_init is not thread-safe; a function-local static runs it exactly once.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  // A failed initialisation is remembered too: later calls return false without trying again.
  return ok;
}

// Follows HTTP's token grammar, which has no room for spaces, colons or line breaks, so a method
// or header name that passes cannot spill into the rest of its line.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (std::isalnum(c)) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

// The length 3 is spelled out because the literal contains a NUL, where a plain string_view would
// end. A CR or LF would start another header line, and a NUL would cut short the C string given to
// libcurl.
bool has_line_break(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

// Takes off the line end as well, so the CRLF line that closes a head trims to nothing.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The statuses whose head on_header_line passes over while redirects are followed. Other 3xx
// statuses, such as 304, count as final.
bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the callbacks of one transfer share.
struct Transfer {
  const Request* req = nullptr;
  CURL* easy = nullptr;
  // The latest response only; redirects and interim responses before it are overwritten.
  Head head;
  bool head_done = false;
  // Body bytes accepted so far, in step with body.size().
  std::uint64_t received = 0;
  std::string body;
  std::optional<core::AppError> failure;  // set by a callback that stopped the transfer
};

// libcurl calls this once for each header line, for redirects and interim responses too. on_head
// therefore waits for the blank line of the final response and runs once. Returning anything but
// len makes libcurl abort.
std::size_t on_header_line(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (t->head_done) return len;  // trailers of a chunked body
  std::string_view line(data, len);

  if (line.substr(0, 5) == "HTTP/") {  // a new response begins (after a redirect or a 1xx)
    t->head = Head{};
    return len;
  }
  if (!trim(line).empty()) {
    auto colon = line.find(':');
    if (colon == line.npos) return len;  // a folded or malformed line: nothing to keep
    if (t->head.headers.size() >= kMaxResponseHeaders) {
      t->failure = core::AppError::http("the response has too many headers");
      return 0;
    }
    // "Content-Length:  42" is kept as the name "Content-Length" and the value "42".
    t->head.headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    return len;
  }

  // The blank line: the head of this response is complete.
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  t->head.status = status;
  // An interim response: the final one follows, and its status line clears this head.
  if (status >= 100 && status < 200) return len;
  if (t->req->max_redirects > 0 && is_followed_redirect(status) && find_header(t->head.headers, "location"))
    return len;  // libcurl follows it and skips its body

  // Beside Transfer-Encoding, a Content-Length does not give the size of the body. A value that is
  // not a plain number, such as "12, 12", or that overflows 64 bits leaves content_length empty,
  // and the limit is then enforced by on_body alone.
  if (!find_header(t->head.headers, "transfer-encoding")) {
    if (const std::string* cl = find_header(t->head.headers, "content-length")) {
      std::uint64_t v = 0;
      auto [end, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), v);
      if (ec == std::errc() && end == cl->data() + cl->size()) t->head.content_length = v;
    }
  }
  t->head_done = true;
  if (t->req->on_head) {
    if (auto st = t->req->on_head(t->head); !st) {
      t->failure = std::move(st).error();
      return 0;
    }
  }
  // Stops before the first body byte arrives. HEAD is exempt because its answer may declare the
  // length of a body that is never sent.
  if (t->req->method != "HEAD" && t->head.content_length && *t->head.content_length > t->req->max_body) {
    t->failure = core::AppError::http(
        fmt::format("the response declares {} bytes, more than the limit of {}", *t->head.content_length,
                    t->req->max_body));
    return 0;
  }
  return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  // The total includes this piece. on_chunk sees it before the limit is tested, so with a limit of
  // 10 and 8 bytes received, a piece of 4 is reported as 12 and then stops the transfer.
  const std::uint64_t after = t->received + len;
  if (t->req->on_chunk) {
    if (auto st = t->req->on_chunk(std::string_view(data, len), after); !st) {
      t->failure = std::move(st).error();
      return 0;
    }
  }
  if (after > t->req->max_body) {
    t->failure = core::AppError::http(fmt::format("the response body exceeds the limit of {} bytes", t->req->max_body));
    return 0;
  }
  // Grows with what arrived, never with what was announced.
  t->body.append(data, len);
  t->received = after;
  return len;
}

// libcurl also calls this while no data arrives, so a cancel takes effect on a stalled connection.
// It is only called because configure sets CURLOPT_NOPROGRESS to 0; a nonzero result aborts.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->req->cancel && t->req->cancel->load()) {
    t->failure = core::AppError::http("request cancelled");
    return 1;
  }
  return 0;
}

core::AppError transfer_error(const Request& req, CURLcode code, const char* errbuf) {
  // The buffer holds the more specific text, but libcurl does not fill it for every error; the
  // generic text covers the rest.
  std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  // With https_only the first URL was checked before the transfer, so this is a redirect elsewhere.
  if (code == CURLE_UNSUPPORTED_PROTOCOL && req.https_only) detail = "refusing a redirect to a URL that is not https";
  return core::AppError::http(fmt::format("request to {} failed: {}", url_for_text(req.url), detail));
}

// libcurl keeps pointers to these lists and does not copy them, so they must live until the
// transfer is over.
struct Setup {
  Slist headers;
  Slist connect_to;
};

// Turns the result into a bool, so that configure can chain options and skip the rest after a
// failure. The option call is variadic and converts nothing: numeric options need a real long,
// hence 1L and the long(...) casts.
template <class V>
bool set(CURL* e, CURLoption opt, V v) {
  return curl_easy_setopt(e, opt, v) == CURLE_OK;
}

// The handle keeps pointers to t, errbuf, the lists in s and the bytes of req.body, so the caller
// must keep all of them alive through the transfer.
core::Status configure(CURL* e, const Request& req, Transfer& t, Setup& s, char* errbuf) {
  bool ok = set(e, CURLOPT_URL, req.url.c_str()) && set(e, CURLOPT_ERRORBUFFER, errbuf) &&
            set(e, CURLOPT_NOSIGNAL, 1L) && set(e, CURLOPT_SSL_VERIFYPEER, 1L) &&
            set(e, CURLOPT_SSL_VERIFYHOST, 2L) && set(e, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2)) &&
            set(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
            set(e, CURLOPT_HEADERFUNCTION, &on_header_line) && set(e, CURLOPT_HEADERDATA, &t) &&
            set(e, CURLOPT_WRITEFUNCTION, &on_body) && set(e, CURLOPT_WRITEDATA, &t) &&
            set(e, CURLOPT_XFERINFOFUNCTION, &on_progress) && set(e, CURLOPT_XFERINFODATA, &t) &&
            set(e, CURLOPT_NOPROGRESS, 0L);
  // The same list governs redirects: with https_only, a redirect to http fails with
  // CURLE_UNSUPPORTED_PROTOCOL, which transfer_error puts into words.
  const char* protocols = req.https_only ? "https" : "http,https";
  ok = ok && set(e, CURLOPT_PROTOCOLS_STR, protocols) && set(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  if (req.max_redirects > 0)
    ok = ok && set(e, CURLOPT_FOLLOWLOCATION, 1L) && set(e, CURLOPT_MAXREDIRS, req.max_redirects);
  // Zero leaves libcurl's defaults in place: 300 seconds for connecting and no limit for the whole
  // transfer.
  if (req.connect_timeout.count() > 0)
    ok = ok && set(e, CURLOPT_CONNECTTIMEOUT_MS, long(req.connect_timeout.count()));
  if (req.total_timeout.count() > 0) ok = ok && set(e, CURLOPT_TIMEOUT_MS, long(req.total_timeout.count()));
  if (!req.ca_file.empty()) ok = ok && set(e, CURLOPT_CAINFO, req.ca_file.c_str());
  // "*" matches every host, which also overrides proxies named in the environment.
  if (!req.system_proxy) ok = ok && set(e, CURLOPT_NOPROXY, "*");
  if (!req.user_agent.empty()) ok = ok && set(e, CURLOPT_USERAGENT, req.user_agent.c_str());

  for (const auto& entry : req.connect_to) {
    curl_slist* l = curl_slist_append(s.connect_to.get(), entry.c_str());
    if (!l) return core::AppError::http("out of memory");
    // The append returns the head of the list, the same pointer as before except for the first
    // entry. Without the release, reset would free the list that l points to. On failure the old
    // list still has its owner, so nothing leaks.
    s.connect_to.release();
    s.connect_to.reset(l);
  }
  if (s.connect_to) ok = ok && set(e, CURLOPT_CONNECT_TO, s.connect_to.get());

  // A body goes as it is: no 100-continue round trip, and no form content type that the caller did not ask for.
  std::vector<std::string> lines;
  for (const auto& h : req.headers) lines.push_back(h.name + ": " + h.value);
  // A line that ends at its colon tells libcurl to leave out the header it would add by itself.
  lines.emplace_back("Expect:");
  if (!find_header(req.headers, "content-type")) lines.emplace_back("Content-Type:");
  for (const auto& line : lines) {
    curl_slist* l = curl_slist_append(s.headers.get(), line.c_str());
    if (!l) return core::AppError::http("out of memory");
    s.headers.release();
    s.headers.reset(l);
  }
  ok = ok && set(e, CURLOPT_HTTPHEADER, s.headers.get());

  if (req.method == "GET") {
    ok = ok && set(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    // Sends HEAD and also keeps libcurl from waiting for a body.
    ok = ok && set(e, CURLOPT_NOBODY, 1L);
  } else {
    // Replaces only the method word. A PUT with a body is built like a POST under another name,
    // and a DELETE without one like a GET.
    if (req.method != "POST") ok = ok && set(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    // A POST sets its body even when that is empty; otherwise libcurl would try to read one from
    // its read callback. The explicit size lets the body contain NUL bytes.
    if (req.method == "POST" || !req.body.empty())
      ok = ok && set(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size())) &&
           set(e, CURLOPT_POSTFIELDS, req.body.data());
  }
  if (!ok) return core::AppError::http(fmt::format("could not set up the request to {}", url_for_text(req.url)));
  return core::ok_status();
}

core::Status check_request(const Request& req) {
  if (has_line_break(req.url)) return core::AppError::http("the URL holds a line break or NUL");
  // A URL shorter than eight characters yields a shorter piece, which cannot match.
  if (req.https_only && !core::ascii_iequal(std::string_view(req.url).substr(0, 8), "https://"))
    return core::AppError::http(fmt::format("refusing a URL that is not https: {}", url_for_text(req.url)));
  if (!is_token(req.method)) return core::AppError::http("the request method is not a token");
  for (const auto& h : req.headers)
    if (auto st = check_header(h.name, h.value); !st) return st;
  if (has_line_break(req.user_agent)) return core::AppError::http("header User-Agent holds a line break or NUL");
  return core::ok_status();
}

}  // namespace

// With duplicates the last one wins. The pointer leads into the given vector and is valid only
// while that stays unchanged; null means that the header is absent.
const std::string* find_header(const std::vector<Header>& headers, std::string_view name) {
  const std::string* found = nullptr;
  for (const auto& h : headers)
    if (core::ascii_iequal(h.name, name)) found = &h.value;
  return found;
}

core::Status check_header(std::string_view name, std::string_view value) {
  if (!is_token(name)) return core::AppError::http("a header name is not a token");
  // The value may be a secret (a key, a token): the text names the header only.
  if (has_line_break(value)) return core::AppError::http(fmt::format("header {} holds a line break or NUL", name));
  return core::ok_status();
}

std::string url_for_text(std::string_view url) {
  return std::string(url.substr(0, url.find_first_of("?#")));
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 511: return "Network Authentication Required";
    // An empty phrase makes status_error print the number alone.
    default: return {};
  }
}

// 404 reads "HTTP status client error (404 Not Found) for url (...)", and 599 reads "server error
// (599)". Any status below 500 is worded as a client error, so the caller decides first whether it
// is an error at all.
core::AppError status_error(long status, std::string_view url) {
  std::string_view side = status >= 500 ? "server" : "client";
  std::string_view reason = reason_phrase(status);
  std::string code = reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
  return core::AppError::http(fmt::format("HTTP status {} error ({}) for url ({})", side, code, url_for_text(url)));
}

// Blocks the calling thread until the transfer ends. The request is borrowed, not copied, and its
// on_head and on_chunk run on this same thread.
core::Result<Response> perform(const Request& req) {
  if (auto st = check_request(req); !st) return std::move(st).error();
  if (!global_init()) return core::AppError::http("could not initialise the HTTP client");
  Easy easy(curl_easy_init());
  if (!easy) return core::AppError::http("could not create the HTTP client");

  Transfer t;
  t.req = &req;
  t.easy = easy.get();
  Setup setup;
  char errbuf[CURL_ERROR_SIZE] = {0};
  if (auto st = configure(easy.get(), req, t, setup, errbuf); !st) return std::move(st).error();

  CURLcode code = curl_easy_perform(easy.get());
  // Checked before the code: a stop by a callback reaches libcurl as a mere write error or abort,
  // and the stored failure holds the real reason.
  if (t.failure) return std::move(*t.failure);
  if (code != CURLE_OK) return transfer_error(req, code, errbuf);

  Response r;
  r.status = t.head.status;
  // Still 0 when no blank line completed a head; libcurl's own figure then fills in.
  if (r.status == 0) curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &r.status);
  r.headers = std::move(t.head.headers);
  r.body = std::move(t.body);
  char* effective = nullptr;
  curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &effective);
  // The string belongs to the easy handle, so it is copied before the handle is cleaned up. After
  // redirects it is the last URL reached.
  r.url = effective ? effective : req.url;
  return r;
}

// Takes the request by value and moves it into the job, so the reference perform works on does not
// depend on the caller's object.
core::Task<core::Result<Response>> fetch(Request request) {
  // Named first: g++ 12 miscompiles a lambda that captures by value when it is a temporary inside co_await.
  auto job = [req = std::move(request)] { return perform(req); };
  co_return co_await core::run_blocking(std::move(job));
}

}  // namespace pelory::http
