#pragma once
// A strict reader of MIME types with parameters ("text/plain; charset=utf-8"), for attachment content types.
// The reason texts reach the user: "mime parse error: a slash (/) was missing between the type and subtype".
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace pelory::smtp {

struct MimeType {
  std::string type;     // lower case
  std::string subtype;  // lower case
  std::vector<std::pair<std::string, std::string>> params;  // names lower case, values unquoted as given

  std::string essence() const { return type + "/" + subtype; }
  // "name=value" for each parameter, the value quoted where it is not a token.
  std::vector<std::string> param_texts() const;
  // The header form: "type/subtype; name=value".
  std::string to_string() const;
};

// The failure is an AppError of kind Parse whose text is the whole reason ("mime parse error: …").
core::Result<MimeType> parse_mime_type(std::string_view text);

}  // namespace pelory::smtp
