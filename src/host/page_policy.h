#pragma once
// The page's meta content policy, written from the configured one as index.html is served, so that one build of
// the page fits every build of the program (each with its own outside origins).
#include <string>
#include <string_view>

namespace pelory::host {

// The HTML with the content attribute of its first <meta http-equiv="Content-Security-Policy"> set to policy
// (escaped for a double-quoted attribute); without such a tag, one is put right after the opening <head>; without
// a <head> the text comes back unchanged.
std::string with_meta_policy(std::string_view html, std::string_view policy);

// The host of an origin ("https://localhost:47443" → "localhost"); empty when it has none.
std::string origin_host(std::string_view origin);

}  // namespace pelory::host
