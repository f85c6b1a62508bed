#pragma once
// Where the view may go and what the opener admits. Pure functions of the URL text.
#include <optional>
#include <string>
#include <string_view>

namespace pelory::host {

inline constexpr std::string_view kScheme = "pelory";
inline constexpr std::string_view kAppOrigin = "pelory://app";

// "pelory://app/" followed by the page's file name.
std::string start_url(std::string_view page);

// True for the app origin itself and every URL below it ("pelory://app/..."), never "pelory://app.x/".
bool on_app_origin(std::string_view uri);

// The bundle path a pelory://app URL names: query and fragment cut off, percent-escapes decoded, the root
// giving "index.html". Nothing for URLs off the app origin or with an undecodable escape.
std::optional<std::string> app_asset_path(std::string_view uri);

// The opener's allow-list: URLs beginning "mailto:", "tel:", "http://" or "https://" (the scheme in any case),
// without control characters.
bool opener_admits(std::string_view url);

// The text with which open_url refuses anything else.
std::string opener_refusal_text(std::string_view url);

enum class Navigation {
  Allow,        // stays in the view
  OpenOutside,  // handed to the system's handler, the view stays where it is
  Refuse,
};

// The navigation lock: the app origin (and the empty frames about:blank / about:srcdoc) stay in the view;
// links the opener admits go outside when the user started the navigation (a click or a key on a link), so
// nothing a document does by itself (a refresh, a redirect) launches a program; everything else, files dropped
// on the window included, is refused. New windows are never opened: admitted links go outside as above,
// everything else is refused.
Navigation classify_navigation(std::string_view uri, bool new_window, bool by_user);

}  // namespace pelory::host
