/*
 * Tests writing a content security policy into an HTML page and taking the host from an origin.
 * Each page case passes through with_meta_policy with the same policy and is compared as whole
 * text, which also shows that the rest of the page is untouched. An existing policy tag gets its
 * content replaced or added, a page without one gains a tag after <head>, and a page with neither
 * comes back unchanged.
 */
#include <gtest/gtest.h>

#include "host/page_policy.h"

namespace pelory::host {
namespace {

// Holds single quotes, double quotes and an ampersand, so each page case exercises attribute
// escaping too.
constexpr const char* kPolicy = "default-src 'self'; connect-src 'self' https://a.example \"q\"&x";
// The attribute is delimited by double quotes, so those and the ampersand are escaped while the
// single quotes around self may stay.
constexpr const char* kWritten = "content=\"default-src 'self'; connect-src 'self' https://a.example &quot;q&quot;&amp;x\"";

struct MetaCase {
  const char* name;
  const char* html;
  std::string expected;
};

class MetaPolicy : public ::testing::TestWithParam<MetaCase> {};

TEST_P(MetaPolicy, WritesTheConfiguredPolicy) {
  EXPECT_EQ(with_meta_policy(GetParam().html, kPolicy), GetParam().expected);
}

// A std::string copy, so that the expected pages can be joined with + from literals.
const std::string k = kWritten;

INSTANTIATE_TEST_SUITE_P(
    Pages, MetaPolicy,
    ::testing::Values(
        MetaCase{"replaced",
                 "<head><meta charset=\"UTF-8\" /><meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                 "'self'; connect-src 'self' https://old.example\" /><title>P</title></head>",
                 "<head><meta charset=\"UTF-8\" /><meta http-equiv=\"Content-Security-Policy\" " + k +
                     " /><title>P</title></head>"},
        MetaCase{"case, single quotes, content first",
                 "<HEAD><META CONTENT='x' HTTP-EQUIV=content-security-policy></HEAD>",
                 "<HEAD><META " + k + " HTTP-EQUIV=content-security-policy></HEAD>"},
        MetaCase{"without content", "<head><meta http-equiv=\"Content-Security-Policy\"></head>",
                 "<head><meta http-equiv=\"Content-Security-Policy\" " + k + "></head>"},
        MetaCase{"other meta tags untouched, the policy added after <head>",
                 "<html><head lang=\"en\"><meta name=\"viewport\" content=\"width=device-width\" /></head></html>",
                 "<html><head lang=\"en\"><meta http-equiv=\"Content-Security-Policy\" " + k +
                     " /><meta name=\"viewport\" content=\"width=device-width\" /></head></html>"},
        MetaCase{"<header> is not <head>, <metadata> is not <meta>", "<body><header><metadata content=\"1\">",
                 "<body><header><metadata content=\"1\">"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in parameter names, so everything
      // else becomes an underscore. The cast is needed because isalnum is undefined for negative
      // char values.
      std::string n;
      for (char c : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });

TEST(OriginHost, OfEachForm) {
  EXPECT_EQ(origin_host("https://localhost:47443"), "localhost");
  EXPECT_EQ(origin_host("https://pelory.app"), "pelory.app");
  // The brackets of an IPv6 address are removed, and its colons are not mistaken for the start of
  // a port.
  EXPECT_EQ(origin_host("https://[::1]:8443/x"), "::1");
  EXPECT_EQ(origin_host("https://u@h.example/"), "h.example");
  // Without a scheme there is no origin to read, and the result is empty.
  EXPECT_EQ(origin_host("pelory.app"), "");
}

}  // namespace
}  // namespace pelory::host
