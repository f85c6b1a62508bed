// Which unsubscribe addresses are refused before anything is sent: hosts written as addresses of this
// machine or a private network. Names pass unresolved.
#include <gtest/gtest.h>

#include "smtp/unsubscribe.h"

namespace pelory::smtp {
namespace {

// For refused hosts the expected text is the host as the refusal reports it, which may differ from
// how the URL spells it.
struct HostCase {
  const char* url;
  const char* refused;  // the host named in the refusal, or null when the URL passes
};

class UnsubscribeHost : public testing::TestWithParam<HostCase> {};

TEST_P(UnsubscribeHost, RefusesLocalLiterals) {
  auto got = refused_unsubscribe_host(GetParam().url);
  // A URL that passes by mistake compares "(passed)" with the expected host, so the failure is
  // readable and no empty optional is read.
  if (GetParam().refused)
    EXPECT_EQ(got.value_or("(passed)"), GetParam().refused);
  else
    EXPECT_FALSE(got) << *got;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnsubscribeHost,
    testing::Values(HostCase{"https://127.0.0.1/u", "127.0.0.1"}, HostCase{"https://127.8.9.10:8443/u", "127.8.9.10"},
                    HostCase{"https://[::1]/u", "[::1]"}, HostCase{"https://10.1.2.3/u", "10.1.2.3"},
                    HostCase{"https://172.16.0.1/u", "172.16.0.1"}, HostCase{"https://172.31.255.255/u", "172.31.255.255"},
                    HostCase{"https://172.32.0.1/u", nullptr}, HostCase{"https://172.15.0.1/u", nullptr},
                    HostCase{"https://192.168.1.1/u", "192.168.1.1"}, HostCase{"https://169.254.169.254/latest", "169.254.169.254"},
                    HostCase{"https://[fe80::1]/u", "[fe80::1]"}, HostCase{"https://[febf::1]/u", "[febf::1]"},
                    HostCase{"https://[fec0::1]/u", nullptr}, HostCase{"https://[fc00::1]/u", "[fc00::1]"},
                    HostCase{"https://[fd12:3456::1]/u", "[fd12:3456::1]"}, HostCase{"https://0.0.0.0/u", "0.0.0.0"},
                    HostCase{"https://[::]/u", "[::]"}, HostCase{"https://[::ffff:127.0.0.1]/u", "[::ffff:127.0.0.1]"},
                    HostCase{"https://[::ffff:10.0.0.1]/u", "[::ffff:10.0.0.1]"},
                    HostCase{"https://user:pw@127.0.0.1/u", "127.0.0.1"}, HostCase{"https://0x7f000001/u", "127.0.0.1"},
                    HostCase{"https://2130706433/u", "127.0.0.1"}, HostCase{"https://93.184.215.14/u", nullptr},
                    HostCase{"https://[2606:4700::1111]/u", nullptr}, HostCase{"https://localhost/u", nullptr},
                    HostCase{"https://news.example.test/u?t=1", nullptr}, HostCase{"not a url", nullptr}));

}  // namespace
}  // namespace pelory::smtp
