/*
 * Sends the one-click unsubscribe POST to an https address and follows redirects itself. Each hop
 * first goes through refused_unsubscribe_host, which picks out loopback, private and link-local IP
 * addresses, and is then fetched with the client's own redirects turned off. The head and chunk
 * callbacks fill a shared Seen record and stop the transfer once enough has arrived, so a fetch
 * that reports an error may still carry a usable answer. A 2xx ends in success, a redirect with a
 * Location starts the next hop, and other answers become an error that quotes the body.
 */
#include "smtp/unsubscribe.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <array>
#include <cstdint>
#include <memory>

#include <fmt/format.h>

#include "core/ascii.h"
#include "http/client.h"

namespace pelory::smtp {

namespace {

struct Seen {
  long status = 0;
  std::vector<http::Header> headers;
  std::string body;  // at most kUnsubscribeBodyQuote bytes
  bool cut = false;  // the transfer was ended on purpose once enough was seen
};

// Cut at a UTF-8 character boundary.
std::string clip(std::string s) {
  if (s.size() <= kUnsubscribeBodyQuote) return s;
  // s[n] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the cut moves
  // back: if the limit falls on the last byte of "€" (E2 82 AC), n goes back two to E2 and the
  // whole character is left out.
  std::size_t n = kUnsubscribeBodyQuote;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s + "…";
}

// Owns a curl URL handle. Copying is deleted because two destructors would free the same handle.
// The handle is null when curl could not allocate it, so it is tested before use.
struct CurlUrl {
  CURLU* handle = curl_url();
  CurlUrl() = default;
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;
  ~CurlUrl() { curl_url_cleanup(handle); }

  std::optional<std::string> get(CURLUPart part) const {
    char* text = nullptr;
    if (!handle || curl_url_get(handle, part, &text, 0) != CURLUE_OK) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  }
};

bool refused_v4(const std::uint8_t* a) {
  // The bytes are in network order, a[0] being the first number of the address. The mask covers
  // 172.16 to 172.31: 31 & 0xF0 is 16, while 32 & 0xF0 is 32.
  return a[0] == 127 || a[0] == 10 || a[0] == 0 || (a[0] == 172 && (a[1] & 0xF0) == 16) ||
         (a[0] == 192 && a[1] == 168) || (a[0] == 169 && a[1] == 254);
}

bool refused_v6(const std::uint8_t* a) {
  static constexpr std::array<std::uint8_t, 12> kMapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static constexpr std::array<std::uint8_t, 16> kZero{};
  if (std::equal(kMapped.begin(), kMapped.end(), a)) return refused_v4(a + 12);
  bool loopback = std::equal(kZero.begin(), kZero.end() - 1, a) && a[15] == 1;
  bool unspecified = std::equal(kZero.begin(), kZero.end(), a);
  // The top two bits of the second byte must be 10, which covers fe80 to febf; the next mask
  // ignores the lowest bit and so takes both fc and fd.
  bool link_local = a[0] == 0xFE && (a[1] & 0xC0) == 0x80;
  bool unique_local = (a[0] & 0xFE) == 0xFC;
  return loopback || unspecified || link_local || unique_local;
}

// A 3xx that the transfer hands on, as curl's own following did: 307 and 308 keep the POST, the others
// ask again with GET.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

constexpr long kMaxRedirects = 10;

}  // namespace

// A value means refused, and is the host to show in the error; nullopt means this check has no
// objection.
std::optional<std::string> refused_unsubscribe_host(std::string_view url) {
  CurlUrl parsed;
  if (!parsed.handle || curl_url_set(parsed.handle, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
    return std::nullopt;  // the transfer words an unreadable URL itself
  auto host = parsed.get(CURLUPART_HOST);
  if (!host || host->empty()) return std::nullopt;
  std::string bare = *host;
  if (bare.front() == '[' && bare.back() == ']') {
    bare = bare.substr(1, bare.size() - 2);
    // inet_pton takes no zone, so fe80::1%eth0 is cut to fe80::1 first.
    if (auto zone = bare.find('%'); zone != std::string::npos) bare.resize(zone);
    std::array<std::uint8_t, 16> a{};
    if (inet_pton(AF_INET6, bare.c_str(), a.data()) == 1 && refused_v6(a.data())) return host;
    return std::nullopt;
  }
  // Without this, "127.0.0.1." would not parse as a number and would pass for a name.
  if (!bare.empty() && bare.back() == '.') bare.pop_back();
  // inet_aton reads every numeric form a connect would (127.1, 0x7f.0.0.1, 2130706433); a name is none of them.
  in_addr v4{};
  if (inet_aton(bare.c_str(), &v4) == 1 && refused_v4(reinterpret_cast<const std::uint8_t*>(&v4.s_addr))) return host;
  return std::nullopt;
}

core::Task<core::Status> unsubscribe_one_click(std::string url, UnsubscribeSettings settings) {
  std::string method = "POST";
  for (long hop = 0;; ++hop) {
    // A URL that is not https is refused by the transfer in its own words; the host matters only after that.
    const bool https = core::ascii_iequal(std::string_view(url).substr(0, 8), "https://");
    if (auto host = https ? refused_unsubscribe_host(url) : std::nullopt; host)
      co_return core::AppError::http(fmt::format(
          "refusing an unsubscribe address on this computer or a private network ({})", *host));
    // A new record for each hop, so the status or the cut flag of one answer is not mistaken for
    // that of the next.
    auto seen = std::make_shared<Seen>();
    http::Request req;
    req.method = method;
    req.url = url;
    if (method == "POST") {
      req.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
      req.body = "List-Unsubscribe=One-Click";
    }
    req.https_only = true;
    req.max_redirects = 0;  // each hop is checked here before it is asked
    req.ca_file = settings.ca_file;
    req.connect_timeout = settings.connect_timeout;
    req.total_timeout = settings.total_timeout;
    req.on_head = [seen](const http::Head& head) -> core::Status {
      seen->status = head.status;
      seen->headers = head.headers;
      return core::ok_status();
    };
    // Nothing of a success's or a redirect's body is needed, and no more than the quote of a refusal's.
    req.on_chunk = [seen](std::string_view chunk, std::uint64_t) -> core::Status {
      bool success = seen->status >= 200 && seen->status <= 299;
      if (is_redirect(seen->status)) {
        // Returning an error is how a callback ends the transfer; cut tells this deliberate stop
        // from a real failure after the fetch.
        seen->cut = true;
        return core::AppError::http("enough of the answer was read");
      }
      if (!success) {
        // Keeps up to one byte more than the quote, which is how clip() can tell that text was
        // left out. With five bytes fewer than the quote held, room is 6; std::min keeps the
        // unsigned subtraction from wrapping.
        std::size_t room = kUnsubscribeBodyQuote + 1 - std::min(seen->body.size(), kUnsubscribeBodyQuote + 1);
        seen->body.append(chunk.substr(0, room));
      }
      if (success || seen->body.size() > kUnsubscribeBodyQuote) {
        seen->cut = true;
        return core::AppError::http("enough of the answer was read");
      }
      return core::ok_status();
    };
    auto r = co_await http::fetch(std::move(req));
    long status = 0;
    std::string body;
    std::vector<http::Header> headers;
    if (r) {
      status = r.value().status;
      body = std::move(r.value().body);
      headers = std::move(r.value().headers);
    } else if (seen->cut) {
      status = seen->status;
      body = seen->body;
      headers = seen->headers;
    } else {
      co_return std::move(r).error();
    }
    if (status >= 200 && status <= 299) co_return core::ok_status();
    // A redirect without a Location leaves this null and is reported below like any other refusal.
    const std::string* location = is_redirect(status) ? http::find_header(headers, "Location") : nullptr;
    if (location) {
      // hop starts at 0, so ten redirects are followed and the eleventh is refused.
      if (hop >= kMaxRedirects) co_return core::AppError::http("too many redirects");
      CurlUrl next;
      if (!next.handle || curl_url_set(next.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
          curl_url_set(next.handle, CURLUPART_URL, location->c_str(), 0) != CURLUE_OK)
        co_return core::AppError::http("the unsubscribe address redirected to an address that cannot be read");
      url = next.get(CURLUPART_URL).value_or(std::string());
      // Once the method is GET it stays so: a 307 that follows a 303 does not bring the POST back.
      if (status != 307 && status != 308) method = "GET";
      continue;
    }
    std::string_view reason = http::reason_phrase(status);
    co_return core::AppError::config(
        fmt::format("unsubscribe one-click: {:03} {}: {}", status,
                    reason.empty() ? std::string_view("<unknown status code>") : reason, clip(std::move(body))));
  }
}

}  // namespace pelory::smtp
