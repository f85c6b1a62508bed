#pragma once
// Outside JSON that decides something (the cloud service's answers, an id token's claims) is read strictly: an
// object that names a member twice is refused (nlohmann's DOM parser would keep the last one silently), as is
// nesting beyond a sane depth.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelory::core {

inline constexpr std::size_t kMaxJsonDepth = 256;

// The JSON value of the text, member order kept; none when the text is not JSON (the empty text included),
// holds a duplicate key or nests deeper than kMaxJsonDepth.
std::optional<nlohmann::ordered_json> parse_strict(std::string_view text);

}  // namespace pelory::core
