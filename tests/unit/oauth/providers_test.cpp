// The two providers, the password marker and the domain lists.
#include <gtest/gtest.h>

#include "core/build_settings.h"

#include "oauth/providers.h"

namespace pelory::oauth {
namespace {

// Compares the rows by tails, prefixes and lengths instead of whole values. A change to an
// endpoint, scope or client id therefore has to be matched by the lengths and tails here.
TEST(ProviderTable, RowsHoldTheFixedPartsOfEachProvider) {
  const OAuthProvider* g = provider_from_key("google");
  const OAuthProvider* m = provider_from_key("microsoft");
  ASSERT_TRUE(g && m);
  EXPECT_EQ(g->display_name, "Google");
  EXPECT_EQ(m->display_name, "Microsoft");

  // The size check must come first: with a longer tail the unsigned subtraction would wrap and
  // compare would throw out_of_range.
  auto ends_with = [](const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  EXPECT_TRUE(ends_with(g->authorize_endpoint, "/o/oauth2/v2/auth")) << g->authorize_endpoint;
  EXPECT_TRUE(ends_with(g->token_endpoint, "/token"));
#ifndef PELORY_OAUTH_TEST_SEAMS
  // Exact lengths hold only without the test seams; the tails above and the https prefix below are
  // checked in both builds.
  EXPECT_EQ(g->authorize_endpoint.size(), 44u);
  EXPECT_EQ(g->token_endpoint.size(), 35u);
#endif
  EXPECT_TRUE(ends_with(m->authorize_endpoint, "/common/oauth2/v2.0/authorize"));
  EXPECT_EQ(m->authorize_endpoint.size(), 62u);
  EXPECT_TRUE(ends_with(m->token_endpoint, "/common/oauth2/v2.0/token"));
  EXPECT_EQ(m->token_endpoint.size(), 58u);
  for (const OAuthProvider* p : {g, m}) {
    EXPECT_EQ(p->authorize_endpoint.rfind("https://", 0), 0u);
    EXPECT_EQ(p->token_endpoint.rfind("https://", 0), 0u);
  }

  EXPECT_EQ(g->scopes, "openid email " + g->required_scope);
  EXPECT_TRUE(ends_with(g->required_scope, "/"));
  EXPECT_TRUE(ends_with(m->required_scope, "/IMAP.AccessAsUser.All"));
  // The trailing space makes required_scope a complete item of the list and not the start of a
  // longer one. Google's list has no offline_access; its authorization URL carries
  // access_type=offline.
  EXPECT_EQ(m->scopes.rfind("openid email offline_access " + m->required_scope + " ", 0), 0u);
  EXPECT_TRUE(ends_with(m->scopes, "/SMTP.Send"));

  EXPECT_EQ(g->loopback_host, "127.0.0.1");
  EXPECT_EQ(m->loopback_host, "localhost");
#ifndef PELORY_OAUTH_TEST_SEAMS
  EXPECT_EQ(g->imap_port, 993);
  EXPECT_EQ(g->smtp_port, 465);
#else
  // A test-settings build points Google's mail at the loopback stand-ins.
  EXPECT_EQ(g->imap_host, g->smtp_host);
  // Both services share one host here, so the port alone tells them apart.
  EXPECT_NE(g->imap_port, g->smtp_port);
#endif
  EXPECT_EQ(m->imap_port, 993);
  EXPECT_FALSE(g->smtp_starttls);
  EXPECT_EQ(m->smtp_port, 587);
  EXPECT_TRUE(m->smtp_starttls);

  EXPECT_EQ(g->client_id.size(), 72u);
  // The secret is never committed: only a build given one has it.
  EXPECT_EQ(g->client_secret.has_value(), std::string_view(PELORY_GOOGLE_CLIENT_SECRET).size() > 0);
  EXPECT_EQ(m->client_id.size(), 36u);
  EXPECT_FALSE(m->client_secret.has_value());
}

TEST(ProviderTable, KeysAreExact) {
  // The lookup neither trims nor folds case, and an unknown key gives null, which callers must
  // check before use.
  for (const char* key : {"Google", "MICROSOFT", " google", "google ", "", "icloud", "yahoo"})
    EXPECT_EQ(provider_from_key(key), nullptr) << key;
}

TEST(PasswordMarker, ParsesProviderAndKey) {
  struct Row {
    std::string text;
    const char* provider;  // null: an ordinary password
    std::string key;
  };
  // The text after the provider's colon is the key, taken whole: "pending-ab:cd" keeps its own
  // colon. An empty key is accepted, but the colon before it is required. Without the leading \x01
  // byte, or with a prefix or provider in other letters, the text is an ordinary password.
  const std::vector<Row> rows = {
      {"\x01oauth:google:17", "google", "17"},
      {"\x01oauth:microsoft:17", "microsoft", "17"},
      {"\x01oauth:microsoft:pending-ab:cd", "microsoft", "pending-ab:cd"},
      {"\x01oauth:google:", "google", ""},
      {"oauth:google:17", nullptr, ""},
      {"\x01oauth:Google:17", nullptr, ""},
      {"\x01oauth:yahoo:17", nullptr, ""},
      {"\x01oauth:google", nullptr, ""},
      {"\x01oauth:", nullptr, ""},
      {"\x01oauth", nullptr, ""},
      {"\x01OAUTH:google:1", nullptr, ""},
      {"", nullptr, ""},
  };
  for (const Row& r : rows) {
    auto m = parse_oauth_marker(r.text);
    if (!r.provider) {
      EXPECT_FALSE(m) << r.text;
      continue;
    }
    ASSERT_TRUE(m) << r.text;
    EXPECT_EQ(m->provider->key, r.provider);
    EXPECT_EQ(m->cache_key, r.key);
  }
  EXPECT_EQ(make_oauth_marker("microsoft", "17"), std::string("\x01oauth:microsoft:17"));
}

TEST(DomainLists, ItemsAreTrimmedLowerCasedAndEmptyOnesDropped) {
  OAuthProvider p;
  struct Row {
    std::string list;
    std::vector<std::string> domains;
  };
  // Order and duplicates are kept. Lower-casing touches ASCII letters only, so the Ä stays while
  // "Test" becomes "test".
  const std::vector<Row> rows = {
      {"", {}},
      {" Example.COM , ,b.test,,b.test ", {"example.com", "b.test", "b.test"}},
      {"\tÄrger.Test\n", {"Ärger.test"}},
      {",", {}},
  };
  for (const Row& r : rows) {
    p.domains = r.list;
    EXPECT_EQ(provider_description(p), r.domains) << r.list;
  }
  // An item of blanks alone gives no value instead of an empty string, which is how the gaps
  // between commas drop out of the list.
  EXPECT_EQ(normalise_list_item("   "), std::nullopt);
  EXPECT_EQ(normalise_list_item(" A-b.C "), "a-b.c");
}

TEST(DomainLists, DescriptionsOfThisBuildOfferEveryAddress) {
  EXPECT_EQ(provider_descriptions(build_providers()).dump(), R"({"google":{"domains":[]},"microsoft":{"domains":[]}})");
  ProviderTable t = build_providers();
  // Changes this local table only, and the description shows the normalised form.
  t.microsoft.domains = "Contoso.com";
  EXPECT_EQ(provider_descriptions(t).dump(), R"({"google":{"domains":[]},"microsoft":{"domains":["contoso.com"]}})");
}

}  // namespace
}  // namespace pelory::oauth
