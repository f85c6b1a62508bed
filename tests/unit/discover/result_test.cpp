/*
 * Tests how DNS answers become discovery results and how those results are written as JSON.
 * Records are built by hand, so no lookup takes place. mx_names turns MX records into an ordered
 * list of names, pick_srv reduces SRV records to one server at most, and to_json writes the
 * combined result with a fixed key order.
 */
#include <gtest/gtest.h>

#include "discover/discover.h"
#include "discover/dns.h"

namespace pelory::discover {
namespace {

TEST(MxNames, StableByPreference) {
  // The invalid name has the lowest preference and would come first if it were kept. The two names
  // at 10 stay in input order, b before a, which an unstable or alphabetical sort could break.
  std::vector<MxRecord> records = {{"mx20.example.com", 20}, {"b.example.com", 10}, {"", 5},
                                   {"a.example.com", 10},    {"\xff.bad", 1},       {"Z.Example.COM", 30}};
  // Names are not normalised; empty and non-UTF-8 names are left out.
  EXPECT_EQ(mx_names(records),
            (std::vector<std::string>{"b.example.com", "a.example.com", "mx20.example.com", "Z.Example.COM"}));
  EXPECT_TRUE(mx_names({}).empty());
}

TEST(PickSrv, SkipsNoServiceAndPortZero) {
  // The two entries at 0 are unusable, one for its empty target and one for port 0, so the choice
  // falls to 10. Two records tie there and the earlier wins, giving port 9993; its name is lowered
  // and loses the final dot.
  std::vector<SrvRecord> records = {{"late.example.com", 20, 993}, {"", 0, 993},  // "." target
                                    {"zero.example.com", 0, 0},    {"First.Example.com.", 10, 9993},
                                    {"second.example.com", 10, 993}};
  EXPECT_EQ(pick_srv(records, "ssl"), (DiscoveredServer{"first.example.com", 9993, "ssl", std::nullopt}));
  EXPECT_EQ(pick_srv({{"", 0, 993}, {"x.example.com", 0, 0}}, "ssl"), std::nullopt);
  // The target must also pass as a domain name, and the underscore rules it out.
  EXPECT_EQ(pick_srv({{"bad_name.example", 0, 1}}, "ssl"), std::nullopt);
}

TEST(DiscoveryJson, ShapeAndKeyOrder) {
  DiscoveryResult r;
  r.mx = {"mx1.example.com", "mx2.example.com"};
  r.autoconfig.smtp = DiscoveredServer{"smtp.example.com", 587, "starttls", "%EMAILADDRESS%"};
  r.srv.imap = DiscoveredServer{"imap.example.com", 993, "ssl", std::nullopt};
  // Comparing the dumped text rather than parsed values is what checks key order. Absent servers
  // and usernames appear as null instead of being dropped.
  EXPECT_EQ(to_json(r).dump(),
            R"({"mx":["mx1.example.com","mx2.example.com"],)"
            R"("autoconfig":{"imap":null,"smtp":{"host":"smtp.example.com","port":587,"security":"starttls","username":"%EMAILADDRESS%"}},)"
            R"("srv":{"imap":{"host":"imap.example.com","port":993,"security":"ssl","username":null},"smtp":null}})");
  EXPECT_EQ(to_json(DiscoveryResult{}).dump(),
            R"({"mx":[],"autoconfig":{"imap":null,"smtp":null},"srv":{"imap":null,"smtp":null}})");
}

}  // namespace
}  // namespace pelory::discover
