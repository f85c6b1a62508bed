#pragma once
// What the pelory:// scheme serves: the page's files from the embedded bundle, with their MIME types.
#include <optional>
#include <string>
#include <string_view>

#include "host/embedded.h"

namespace pelory::host {

// The content type for a file name, from its extension (case-insensitive); octet-stream when unknown.
std::string_view mime_type_for(std::string_view path);

// Whether the file is the page itself, which carries the content policy as a response header.
bool is_html(std::string_view path);

}  // namespace pelory::host
