#pragma once
// The body text of a desktop notification as the server will read it.
#include <string>
#include <string_view>

namespace pelory::host {

// A server that lists "body-markup" reads the body as markup, so sender text such as "<b>" would be
// rendered: &, < and > are escaped once there. Other servers show the text as it is.
std::string notification_body_text(std::string_view body, bool server_reads_markup);

}  // namespace pelory::host
