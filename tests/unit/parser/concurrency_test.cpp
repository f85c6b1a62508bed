// Summaries are built on the run-time's worker threads, the first ones possibly at the same moment: GMime's lazy
// set-up and the shared charset state must hold up. ctest runs each test in its own process, so this one also
// sees GMime uninitialised.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "parser/summary.h"

namespace pelory::parser {
namespace {

TEST(Concurrency, FirstUseFromManyThreads) {
  const std::vector<std::string> blocks = {
      "Subject: =?koi8-r?B?8NLJ18XU?=\r\nFrom: =?windows-1252?Q?Fran=E7ois?= <f@x.example>\r\n",
      "Subject: =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=\r\nTo: \"Doe, J\" <j@x.example>, Team: a@x.example;\r\n",
      "Subject: =?iso-8859-15?q?=A4uro?=\r\nDate: Tue, 1 Jul 2025 10:00:00 -0500\r\n"
      "Cc: =?utf-8?q?Bj=C3=B6rn?= <b@x>\r\n",
  };
  constexpr int threads = 8, rounds = 200;
  std::vector<std::vector<std::string>> seen(threads);
  std::latch start(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int r = 0; r < rounds; ++r) seen[t].push_back(summary_json_from_block(blocks[(t + r) % blocks.size()]));
    });
  for (auto& th : pool) th.join();

  std::vector<std::string> expected;
  for (const auto& b : blocks) expected.push_back(summary_json_from_block(b));
  EXPECT_NE(expected[0].find("\"subject\":\"Привет\""), std::string::npos) << expected[0];
  EXPECT_NE(expected[1].find("\"subject\":\"日本語\""), std::string::npos) << expected[1];
  EXPECT_NE(expected[2].find("\"subject\":\"€uro\""), std::string::npos) << expected[2];
  for (int t = 0; t < threads; ++t)
    for (int r = 0; r < rounds; ++r) ASSERT_EQ(seen[t][r], expected[(t + r) % blocks.size()]) << t << "/" << r;
}

}  // namespace
}  // namespace pelory::parser
