#include "smtp/unsubscribe.h"

#include <memory>

#include <fmt/format.h>

#include "http/client.h"

namespace pelory::smtp {

namespace {

struct Seen {
  long status = 0;
  std::string body;  // at most kUnsubscribeBodyQuote bytes
  bool cut = false;  // the transfer was ended on purpose once enough was seen
};

// Cut at a UTF-8 character boundary.
std::string clip(std::string s) {
  if (s.size() <= kUnsubscribeBodyQuote) return s;
  std::size_t n = kUnsubscribeBodyQuote;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s + "…";
}

}  // namespace

core::Task<core::Status> unsubscribe_one_click(std::string url, UnsubscribeSettings settings) {
  auto seen = std::make_shared<Seen>();
  http::Request req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  req.body = "List-Unsubscribe=One-Click";
  req.https_only = true;
  req.max_redirects = 10;
  req.ca_file = settings.ca_file;
  req.connect_timeout = settings.connect_timeout;
  req.total_timeout = settings.total_timeout;
  req.on_head = [seen](const http::Head& head) -> core::Status {
    seen->status = head.status;
    return core::ok_status();
  };
  // Nothing of a success's body is needed, and no more than the quote of a refusal's.
  req.on_chunk = [seen](std::string_view chunk, std::uint64_t) -> core::Status {
    bool success = seen->status >= 200 && seen->status <= 299;
    if (!success) {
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
  if (r) {
    status = r.value().status;
    body = std::move(r.value().body);
  } else if (seen->cut) {
    status = seen->status;
    body = seen->body;
  } else {
    co_return std::move(r).error();
  }
  if (status >= 200 && status <= 299) co_return core::ok_status();
  std::string_view reason = http::reason_phrase(status);
  co_return core::AppError::config(
      fmt::format("unsubscribe one-click: {:03} {}: {}", status,
                  reason.empty() ? std::string_view("<unknown status code>") : reason, clip(std::move(body))));
}

}  // namespace pelory::smtp
