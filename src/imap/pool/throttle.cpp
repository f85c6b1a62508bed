/*
 * Decides whether a sign-in may be tried now, and learns from how earlier ones ended.
 * throttle_key() folds user, host and password into one string, check() looks for a live block on
 * the host or on that key, and record() turns a finished attempt into new blocks or clears old
 * ones. A block ends by the clock alone: its entry stays in the map, which is how a host's strikes
 * outlast it. Concurrent sign-ins share the maps under m_.
 */
#include "imap/pool/throttle.h"

#include <glib.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/log.h"
#include "imap/pool/siphash.h"

namespace pelory::imap {

namespace {

using namespace std::chrono_literals;
constexpr auto kKeyBlock = 1800s;
constexpr auto kRefusalWindow = 600s;

// The code points of Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The code point that starts at s[i] and its length; an invalid sequence counts as one byte that is no blank.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || i + len > s.size()) return {0xfffd, 1};
  if (len == 1) return {b, 1};
  // The mask keeps the payload bits of the lead byte. For U+00A0, bytes C2 A0: the length is 2, C2
  // & 0x1f leaves 2, and (2 << 6) | 0x20 gives 0xa0.
  char32_t c = b & (0x7f >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto x = static_cast<unsigned char>(s[i + k]);
    if ((x & 0xc0) != 0x80) return {0xfffd, 1};
    c = (c << 6) | (x & 0x3f);
  }
  return {c, len};
}

// Start of the code point that ends just before s[end].
std::size_t start_before(std::string_view s, std::size_t end) {
  // Steps back over at most three continuation bytes, the longest tail a UTF-8 code point has; end
  // must be above 0.
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) --i;
  return i;
}

}  // namespace

std::string trim_lower(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e) {
    auto [c, n] = decode_at(text, b);
    if (!is_white_space(c)) break;
    b += n;
  }
  while (e > b) {
    std::size_t s = start_before(text, e);
    auto [c, n] = decode_at(text, s);
    // Unless the code point ends exactly at e, the tail is a stray byte and stays.
    if (s + n != e || !is_white_space(c)) break;
    e = s;
  }
  std::string_view t = text.substr(b, e - b);
  // g_utf8_strdown needs valid UTF-8. Other text, including text with a NUL byte, only has A to Z
  // lowered.
  if (g_utf8_validate(t.data(), static_cast<gssize>(t.size()), nullptr)) {
    gchar* low = g_utf8_strdown(t.data(), static_cast<gssize>(t.size()));
    std::string out(low);
    g_free(low);
    return out;
  }
  std::string out(t);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::uint64_t password_hash(std::string_view password) {
  std::string bytes(password);
  bytes.push_back('\xff');
  return siphash13(0, 0, bytes);
}

// The password is hashed untrimmed, so a corrected one gives a new key that the old key's block
// does not hold back.
std::string throttle_key(const ImapConfig& config) {
  return fmt::format("{}@{}#{:x}", trim_lower(config.username), normalise_host(config.host),
                     password_hash(config.password));
}

std::uint64_t remaining_minutes(std::chrono::steady_clock::duration left) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(left).count();
  if (secs < 0) secs = 0;
  // 60 s gives 119 / 60 = 1 and 61 s gives 120 / 60 = 2; 0 s would give 0 and is raised to 1.
  return std::max<std::uint64_t>(1, (static_cast<std::uint64_t>(secs) + 59) / 60);
}

// A NO to AUTHENTICATE carries the reason login, so it lands in OtherFailure and sets no block.
SignInOutcome classify_sign_in(const core::Status& result) {
  if (result) return SignInOutcome::Success;
  const core::AppError& e = result.error();
  if (e.reason() == core::ErrorReason::login_refused) return SignInOutcome::RefusedLogin;
  return SignInOutcome::OtherFailure;
}

LoginThrottle::LoginThrottle(ClockFn clock) : clock_(std::move(clock)) {}

core::Status LoginThrottle::check(const std::string& host, const std::string& key, bool ignore_blocks) {
  std::string reason;
  {
    std::lock_guard g(m_);
    const TimePoint t = now();
    // A host block is reported ahead of a key block. At exactly its end time a block no longer
    // holds.
    if (auto it = host_blocks_.find(host); it != host_blocks_.end() && t < it->second.until) {
      reason = fmt::format("{} turned down several sign-ins; trying again in {} min", host,
                           remaining_minutes(it->second.until - t));
    } else if (auto k = key_blocks_.find(key); k != key_blocks_.end() && t < k->second) {
      reason = fmt::format("password refused; trying again in {} min", remaining_minutes(k->second - t));
    }
  }
  if (reason.empty() || ignore_blocks) return core::ok_status();
  return core::AppError::imap("login: " + reason).because(core::ErrorReason::login);
}

bool LoginThrottle::gate_open(const std::string& host) {
  std::lock_guard g(m_);
  return no_gate_hosts_.count(host) != 0;
}

void LoginThrottle::record(const std::string& host, const std::string& key, std::string_view configured_host,
                           SignInOutcome outcome) {
  std::lock_guard g(m_);
  const TimePoint t = now();
  switch (outcome) {
    case SignInOutcome::RefusedLogin: {
      log::warn(log::kImapClient, "IMAP sign-in refused by {}; waiting before the next", configured_host);
      no_gate_hosts_.erase(host);
      key_blocks_[key] = t + kKeyBlock;
      auto& refusals = host_refusals_[host];
      for (auto it = refusals.begin(); it != refusals.end();) {
        // A stamp ahead of t counts as recent. Seconds are truncated: 599.9 s stays, 600 s goes.
        bool old = t >= it->second &&
                   std::chrono::duration_cast<std::chrono::seconds>(t - it->second) >= kRefusalWindow;
        it = old ? refusals.erase(it) : std::next(it);
      }
      // The same key refused again only renews its stamp, so two entries mean two different sets
      // of credentials.
      refusals[key] = t;
      if (refusals.size() >= 2) {
        refusals.clear();
        std::uint32_t s = 0;
        if (auto it = host_blocks_.find(host); it != host_blocks_.end()) s = it->second.strikes;
        // Strikes 0, 1, 2 and 3 give 1800, 3600, 7200 and 14400 s, where it stays. Capping the
        // shift at 8 keeps it defined however high the strikes climb.
        std::uint64_t secs = std::min<std::uint64_t>(1800ULL << std::min<std::uint32_t>(s, 8), 14400);
        host_blocks_[host] = HostBlock{t + std::chrono::seconds(secs), s + 1};
      }
      break;
    }
    case SignInOutcome::Success:
      key_blocks_.erase(key);
      if (auto it = host_refusals_.find(host); it != host_refusals_.end()) it->second.erase(key);
      // Drops the strikes too, so the next host block starts at 1800 s again.
      host_blocks_.erase(host);
      no_gate_hosts_.insert(host);
      break;
    case SignInOutcome::OtherFailure:
      no_gate_hosts_.insert(host);
      break;
  }
}

std::optional<std::uint32_t> LoginThrottle::strikes(const std::string& host) {
  std::lock_guard g(m_);
  auto it = host_blocks_.find(host);
  if (it == host_blocks_.end()) return std::nullopt;
  return it->second.strikes;
}

LoginThrottle& login_throttle() {
  static auto* t = new LoginThrottle();  // never destroyed: tasks may still sign in at exit
  return *t;
}

}  // namespace pelory::imap
