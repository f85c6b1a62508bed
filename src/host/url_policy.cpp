/*
 * Judges a URL by its text alone: whether it stays in the view, goes to the desktop or is refused,
 * and which bundle path it stands for. on_app_origin is the shared gate, asked by
 * classify_navigation before it consults the opener's list and by app_asset_path before it
 * decodes. Nothing is stored between calls, so their order does not matter.
 */
#include "host/url_policy.h"

#include <cctype>

namespace pelory::host {

namespace {

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string start_url(std::string_view page) {
  std::string url(kAppOrigin);
  url += '/';
  url += page;
  return url;
}

bool on_app_origin(std::string_view uri) {
  if (!starts_with_nocase(uri, kAppOrigin)) return false;
  if (uri.size() == kAppOrigin.size()) return true;
  char next = uri[kAppOrigin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::optional<std::string> app_asset_path(std::string_view uri) {
  if (!on_app_origin(uri)) return std::nullopt;
  std::string_view rest = uri.substr(kAppOrigin.size());
  // Cut before decoding, so an escaped %3F stays in the path instead of starting a query.
  if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  std::string path;
  path.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // Two digits must follow: in "a%4" the sign is at 1, and 1 + 2 reaches the length 3.
    if (i + 2 >= rest.size()) return std::nullopt;
    int hi = hex_value(rest[i + 1]), lo = hex_value(rest[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%20" gives 2 * 16 + 0 = 32, a space.
    char c = char(hi * 16 + lo);
    if (c == '\0') return std::nullopt;
    path += c;
    i += 2;
  }
  if (path.empty()) path = "index.html";
  return path;
}

bool opener_admits(std::string_view url) {
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return false;
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
    if (starts_with_nocase(url, prefix)) return true;
  return false;
}

std::string opener_refusal_text(std::string_view url) {
  std::string text = "not allowed to open ";
  text += url;
  text += ": only mailto:, tel:, http:// and https:// links are opened";
  return text;
}

Navigation classify_navigation(std::string_view uri, bool new_window, bool by_user) {
  if (on_app_origin(uri) || uri == "about:blank" || uri == "about:srcdoc")
    return new_window ? Navigation::Refuse : Navigation::Allow;
  if (by_user && opener_admits(uri)) return Navigation::OpenOutside;
  return Navigation::Refuse;
}

}  // namespace pelory::host
