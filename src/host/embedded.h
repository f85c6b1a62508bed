#pragma once
// Files packed into the executable at build time by tools/embed_assets (one bundle per folder).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelory::host::embedded {

struct File {
  const char* path;          // relative to the bundle's folder, forward slashes
  std::uint64_t offset;      // into the blob
  std::uint64_t stored;      // bytes in the blob
  std::uint64_t size;        // bytes once unpacked
  bool compressed;           // zlib stream, else stored as is
};

struct Bundle {
  const File* files;  // sorted by path
  std::size_t count;
  const unsigned char* blob;
};

// The built page (web/dist) and the program's icons (icons/).
const Bundle& bundle_web();
const Bundle& bundle_icons();

// The entry for a relative path, or null.
const File* find(const Bundle& bundle, std::string_view path);

// The file's bytes, unpacked; nothing when the path is unknown or the data is damaged.
std::optional<std::string> read(const Bundle& bundle, std::string_view path);

}  // namespace pelory::host::embedded
