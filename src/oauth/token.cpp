#include "oauth/token.h"
#include "core/ascii.h"

#include <array>

#include <fmt/format.h>

namespace pelory::oauth {

namespace {

constexpr std::array<Provider, 2> kProviders{{
    {"google", "Google", "imap.gmail.com", "smtp.gmail.com"},
    {"microsoft", "Microsoft", "outlook.office365.com", "smtp.office365.com"},
}};

constexpr std::string_view kMarkerPrefix = "\x01oauth:";

std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  std::size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

}  // namespace

const Provider* find_provider(std::string_view key) {
  for (const Provider& p : kProviders)
    if (p.key == key) return &p;
  return nullptr;
}

std::optional<PasswordMarker> parse_password_marker(std::string_view password) {
  if (password.substr(0, kMarkerPrefix.size()) != kMarkerPrefix) return std::nullopt;
  std::string_view rest = password.substr(kMarkerPrefix.size());
  std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const Provider* p = find_provider(rest.substr(0, colon));
  if (!p) return std::nullopt;
  return PasswordMarker{p, std::string(rest.substr(colon + 1))};
}

core::Task<core::Result<std::optional<std::string>>> oauth_access_token(std::string password, std::string host) {
  auto marker = parse_password_marker(password);
  if (!marker) co_return std::optional<std::string>();
  const Provider& p = *marker->provider;
  std::string_view h = trim(host);
  if (!core::ascii_iequal(h, p.imap_host) && !core::ascii_iequal(h, p.smtp_host))
    co_return core::AppError::sign_in(
        fmt::format("This account signs in with {0}, so it only connects to {0}'s servers.", p.display_name));
  // The token cache and the refresh belong to the sign-in work; until it lands no account has a token.
  co_return core::AppError::sign_in(
      fmt::format("{} signed this account out. Sign in again in Settings > Accounts.", p.display_name));
}

}  // namespace pelory::oauth
