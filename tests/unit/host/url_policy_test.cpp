#include <gtest/gtest.h>

#include "host/url_policy.h"

namespace pelory::host {
namespace {

TEST(AppOrigin, OnlyTheAppHostOfOurScheme) {
  for (const char* yes : {"pelory://app", "pelory://app/", "pelory://app/index.html", "pelory://app?x", "pelory://app#y"})
    EXPECT_TRUE(on_app_origin(yes)) << yes;
  for (const char* no : {"pelory://application/", "pelory://app.evil/", "pelory://appx", "pelory://other/index.html",
                         "pelory:app/", "https://app/", "about:blank", "", "file:///pelory://app/"})
    EXPECT_FALSE(on_app_origin(no)) << no;
  EXPECT_EQ(start_url("index.html"), "pelory://app/index.html");
}

TEST(AppAssetPath, DecodesAndRefuses) {
  struct Case {
    const char* url;
    const char* path;  // null: refused
  } cases[] = {
      {"pelory://app", "index.html"},
      {"pelory://app/", "index.html"},
      {"pelory://app//assets/a.js", "assets/a.js"},
      {"pelory://app/a%2Fb.js", "a/b.js"},
      {"pelory://app/a%zz", nullptr},
      {"pelory://app/a%2", nullptr},
      {"pelory://app/a%", nullptr},
      {"pelory://app/a%00b", nullptr},
      {"pelory://other/index.html", nullptr},
      {"https://app/index.html", nullptr},
  };
  for (const auto& c : cases) {
    auto p = app_asset_path(c.url);
    if (c.path) {
      ASSERT_TRUE(p) << c.url;
      EXPECT_EQ(*p, c.path) << c.url;
    } else {
      EXPECT_FALSE(p) << c.url;
    }
  }
}

TEST(Opener, AdmitsTheFourSchemesOnly) {
  for (const char* yes : {"mailto:a@example.test", "tel:+4912345", "http://example.test/", "https://example.test/x?y",
                          "HTTPS://EXAMPLE.TEST/", "MailTo:a@b", "mailto:a@b?subject=Hello World"})
    EXPECT_TRUE(opener_admits(yes)) << yes;
  for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.test/", "http:/example.test",
                         "https:example.test", "pelory://app/index.html", "data:text/html,x", "smb://x/y", "",
                         " https://example.test/", "https://example.test/\nX", "mailto:a@b\r\nBcc: c@d"})
    EXPECT_FALSE(opener_admits(no)) << no;
  EXPECT_EQ(opener_refusal_text("file:///x"),
            "not allowed to open file:///x: only mailto:, tel:, http:// and https:// links are opened");
}

TEST(Navigation, LockedToTheApp) {
  struct Case {
    const char* uri;
    bool new_window;
    Navigation expected;
  } cases[] = {
      {"pelory://app/index.html", false, Navigation::Allow},
      {"pelory://app/other.html#x", false, Navigation::Allow},
      {"about:blank", false, Navigation::Allow},
      {"about:srcdoc", false, Navigation::Allow},
      {"https://example.test/", false, Navigation::OpenOutside},
      {"http://example.test/", false, Navigation::OpenOutside},
      {"mailto:a@example.test", false, Navigation::OpenOutside},
      {"tel:123", false, Navigation::OpenOutside},
      {"file:///home/u/mail.eml", false, Navigation::Refuse},  // a file dropped on the window
      {"data:text/html,<p>x</p>", false, Navigation::Refuse},
      {"javascript:void(0)", false, Navigation::Refuse},
      {"pelory://other/x", false, Navigation::Refuse},
      {"blob:pelory://app/1234", false, Navigation::Refuse},
      // target=_blank and window.open: never a new view
      {"pelory://app/index.html", true, Navigation::Refuse},
      {"about:blank", true, Navigation::Refuse},
      {"https://example.test/", true, Navigation::OpenOutside},
      {"mailto:a@example.test", true, Navigation::OpenOutside},
      {"file:///etc/passwd", true, Navigation::Refuse},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_navigation(c.uri, c.new_window, true), c.expected)
        << c.uri << (c.new_window ? " (new window)" : "");
}

// A document that moves by itself (a refresh, a redirect, a script) hands nothing to the system; the app's own
// pages and empty frames load as before.
TEST(Navigation, OnlyTheUserSendsALinkOutside) {
  struct Case {
    const char* uri;
    bool new_window;
    Navigation expected;
  } cases[] = {
      {"https://example.test/", false, Navigation::Refuse},
      {"mailto:a@example.test", false, Navigation::Refuse},
      {"https://example.test/", true, Navigation::Refuse},
      {"tel:123", true, Navigation::Refuse},
      {"pelory://app/index.html", false, Navigation::Allow},
      {"about:srcdoc", false, Navigation::Allow},
      {"pelory://app/index.html", true, Navigation::Refuse},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_navigation(c.uri, c.new_window, false), c.expected)
        << c.uri << (c.new_window ? " (new window)" : "");
}

}  // namespace
}  // namespace pelory::host
