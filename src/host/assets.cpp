#include "host/assets.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace pelory::host {

namespace {

std::string lower_extension(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext;
}

struct MimeRow {
  std::string_view ext, type;
};

constexpr std::array kMimeTypes{
    MimeRow{"html", "text/html; charset=utf-8"},     MimeRow{"htm", "text/html; charset=utf-8"},
    MimeRow{"js", "text/javascript; charset=utf-8"}, MimeRow{"mjs", "text/javascript; charset=utf-8"},
    MimeRow{"css", "text/css; charset=utf-8"},       MimeRow{"svg", "image/svg+xml"},
    MimeRow{"png", "image/png"},                     MimeRow{"woff2", "font/woff2"},
    MimeRow{"woff", "font/woff"},                    MimeRow{"ttf", "font/ttf"},
    MimeRow{"json", "application/json"},             MimeRow{"ico", "image/x-icon"},
    MimeRow{"map", "application/json"},              MimeRow{"txt", "text/plain; charset=utf-8"},
};

}  // namespace

std::string_view mime_type_for(std::string_view path) {
  const std::string ext = lower_extension(path);
  for (const auto& row : kMimeTypes)
    if (row.ext == ext) return row.type;
  return "application/octet-stream";
}

bool is_html(std::string_view path) {
  const std::string ext = lower_extension(path);
  return ext == "html" || ext == "htm";
}

namespace embedded {

const File* find(const Bundle& bundle, std::string_view path) {
  const File* begin = bundle.files;
  const File* end = bundle.files + bundle.count;
  const File* it = std::lower_bound(begin, end, path, [](const File& f, std::string_view p) { return std::string_view(f.path) < p; });
  if (it == end || std::string_view(it->path) != path) return nullptr;
  return it;
}

std::optional<std::string> read(const Bundle& bundle, std::string_view path) {
  const File* f = find(bundle, path);
  if (!f) return std::nullopt;
  const unsigned char* src = bundle.blob + f->offset;
  if (!f->compressed) return std::string(reinterpret_cast<const char*>(src), f->stored);
  std::string out(f->size, '\0');
  uLongf len = uLongf(f->size);
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &len, src, uLong(f->stored)) != Z_OK || len != f->size)
    return std::nullopt;
  return out;
}

}  // namespace embedded

}  // namespace pelory::host
