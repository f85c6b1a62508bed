#pragma once
// Paths as text for error texts, logs and answers: a path is bytes, a text is UTF-8.
#include <filesystem>
#include <string>

namespace pelory::core {

// A path as text; byte sequences that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& p);

}  // namespace pelory::core
