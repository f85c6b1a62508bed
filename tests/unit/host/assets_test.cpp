/*
 * Tests the page files built into the program: their MIME types, their lookup and unpacking, and
 * the way from a page URL to a file. A fixture bundle is compared with the source files it was
 * made from, so the packed data and the reader are checked together. The last test joins two
 * parts, feeding the path that app_asset_path takes from a URL into embedded::find.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "host/assets.h"
#include "host/embedded.h"
#include "host/url_policy.h"

namespace pelory::host::embedded {
// Declared outside the anonymous namespace below, because a declaration in there would name a
// different function with internal linkage and fail to link.
const Bundle& bundle_fixture();
}

namespace pelory::host {
namespace {

// Reads the original from the source tree in binary mode, since the comparison is byte for byte.
// The check is EXPECT because ASSERT can't be used in a function that returns a value; a file that
// can't be opened is reported and read as empty.
std::string fixture_file(const std::string& rel) {
  std::ifstream in(std::string(PELORY_SOURCE_DIR) + "/tests/unit/host/fixtures/bundle/" + rel, std::ios::binary);
  EXPECT_TRUE(in) << rel;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(MimeTypes, ByExtensionIgnoringCase) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"assets/index-Dkff0fOs.js", "text/javascript; charset=utf-8"},
      {"A/B.JS", "text/javascript; charset=utf-8"},
      {"assets/index.css", "text/css; charset=utf-8"},
      {"logo.svg", "image/svg+xml"},
      {"icon.PNG", "image/png"},
      {"inter-latin.woff2", "font/woff2"},
      {"inter-latin.woff", "font/woff"},
      {"x.ttf", "font/ttf"},
      {"manifest.json", "application/json"},
      {"favicon.ico", "image/x-icon"},
      {"index.js.map", "application/json"},
      {"robots.txt", "text/plain; charset=utf-8"},
      {"LICENSE", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
      {"dir.js/file", "application/octet-stream"},  // the extension of the file, not of a folder
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
  EXPECT_TRUE(is_html("index.html"));
  EXPECT_TRUE(is_html("Other.HTM"));
  // Only the last extension counts, so a source map beside a page is not treated as HTML.
  EXPECT_FALSE(is_html("index.html.map"));
}

TEST(EmbeddedBundle, EveryFileComesBackByteForByte) {
  const auto& b = embedded::bundle_fixture();
  // The count matches the five names below, so a file added to the fixture without being listed
  // here fails the test.
  ASSERT_EQ(b.count, 5u);
  for (const char* rel : {"index.html", "assets/nested/app.js", "assets/empty.txt", "assets/icon.png",
                          "assets/n ame \xc3\xa9.txt"}) {
    auto data = embedded::read(b, rel);
    // Tests that a value is present, not that it has content: assets/empty.txt must be found and
    // be empty. It also guards the dereference on the next line.
    ASSERT_TRUE(data) << rel;
    EXPECT_EQ(*data, fixture_file(rel)) << rel;
  }
  // Text is packed; a PNG, already compressed, is stored as it is.
  EXPECT_TRUE(embedded::find(b, "index.html")->compressed);
  EXPECT_FALSE(embedded::find(b, "assets/icon.png")->compressed);
}

TEST(EmbeddedBundle, UnknownPathsAreNotFound) {
  const auto& b = embedded::bundle_fixture();
  // Near misses: lookup takes exact, case-sensitive paths with no leading slash, and neither a
  // folder nor a prefix of a file name matches.
  for (const char* rel : {"", "index.htm", "index.html ", "/index.html", "assets", "assets/", "Index.html",
                          "assets/nested/app.js/x", "zzz"})
    EXPECT_FALSE(embedded::read(b, rel)) << '"' << rel << '"';
}

TEST(EmbeddedBundle, DamagedDataIsNotServed) {
  const unsigned char junk[] = {0x78, 0x9c, 0xff, 0xff, 0x00, 0x01};
  // The entry marks the junk bytes as compressed, so read finds the file but can't unpack it, and
  // has to report nothing rather than partial data.
  const embedded::File files[] = {{"a.txt", 0, sizeof junk, 100, true}};
  const embedded::Bundle b{files, 1, junk};
  EXPECT_FALSE(embedded::read(b, "a.txt"));
}

TEST(EmbeddedBundle, PageUrlsReachTheirFiles) {
  const auto& b = embedded::bundle_fixture();
  struct Case {
    const char* url;
    const char* file;
  } cases[] = {
      {"pelory://app/", "index.html"},
      {"pelory://app/index.html?x=1#top", "index.html"},
      {"pelory://app/assets/nested/app.js", "assets/nested/app.js"},
      {"pelory://app/assets/n%20ame%20%C3%A9.txt", "assets/n ame \xc3\xa9.txt"},
  };
  for (const auto& c : cases) {
    // Query and fragment are dropped, an empty path becomes index.html, and percent escapes are
    // decoded to bytes: %C3%A9 becomes the two bytes stored in the bundle's file name.
    auto path = app_asset_path(c.url);
    ASSERT_TRUE(path) << c.url;
    EXPECT_EQ(*path, c.file);
    EXPECT_TRUE(embedded::find(b, *path)) << c.url;
  }
}

}  // namespace
}  // namespace pelory::host
