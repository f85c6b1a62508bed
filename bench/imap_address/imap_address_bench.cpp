// imap_unread_by_address on a Dovecot folder of 4,000 unseen messages (3,000 of them considered): with a cold
// cache each call fetches the To and Cc fields of all 3,000; with a warm one it costs one SELECT and one
// UID SEARCH. Both run on one warm pooled session, so the difference is the cache's alone. Prints the
// cold/warm ratio of the medians (above 1: the cache pays).
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "imap/ops/address.h"
#include "servers/dovecot/dovecot.h"
#include "servers/test_tls.h"

namespace {

using namespace pelory;

constexpr std::size_t kMessages = 4000;
const std::vector<std::string> kAddresses = {"alice@example.test", "sales@example.test", "support@example.test"};

imap::ConnectorOptions connector_options() {
  imap::ConnectorOptions o;
  o.session.tls = test::test_ca_tls();
  return o;
}

struct World {
  test::Dovecot dovecot;
  asio::thread_pool threads{2};
  imap::Connector connector{threads.get_executor(), connector_options()};
  imap::ConnectionPool pool{connector};
  imap::ImapConfig config{test::Dovecot::host(), dovecot.imaps_port(), "alice@example.test", "alicepass",
                          imap::Security::Ssl};
};
World* world = nullptr;

void seed(test::Dovecot& d) {
  static const char* const to[] = {"Alice <alice@example.test>", "SALES@example.test",
                                   "Team: alice@example.test, support@example.test;", "someone@other.test"};
  std::vector<test::SeedMessage> batch;
  for (std::size_t i = 1; i <= kMessages; ++i) {
    test::TestMessage m;
    m.subject = fmt::format("Message {}", i);
    m.to = to[i % 4];
    if (i % 3 == 0) m.extra_headers.push_back("Cc: Support <support@example.test>, x@other.test");
    test::SeedMessage s;
    s.raw = test::make_message(m);
    batch.push_back(std::move(s));
  }
  d.seed("alice@example.test", "Bench", batch);
}

imap::UnreadByAddress count(imap::UnreadCache& cache) {
  // co_spawn wants a default-constructible result: the error travels as text.
  std::string error;
  auto call = [&]() -> asio::awaitable<std::optional<imap::UnreadByAddress>> {
    auto r = co_await imap::unread_by_address(world->pool, cache, world->config, "Bench", kAddresses);
    if (!r) {
      error = r.error().display();
      co_return std::nullopt;
    }
    co_return std::move(r).value();
  };
  auto r = asio::co_spawn(world->threads, call(), asio::use_future).get();
  if (!r) throw std::runtime_error(error);
  std::uint32_t total = r->rest;
  for (auto c : r->counts) total += c;
  if (r->counts.size() != kAddresses.size() || total < 3000) throw std::runtime_error("counted too few messages");
  return *r;
}

void BM_UnreadColdCache(benchmark::State& state) {
  for (auto _ : state) {
    imap::UnreadCache cache;
    benchmark::DoNotOptimize(count(cache));
  }
}

void BM_UnreadWarmCache(benchmark::State& state) {
  imap::UnreadCache cache;
  count(cache);
  for (auto _ : state) benchmark::DoNotOptimize(count(cache));
}

BENCHMARK(BM_UnreadColdCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_UnreadWarmCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// The usual table, then the medians side by side and their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        median_ms_[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double cold = median_ms_["BM_UnreadColdCache"], warm = median_ms_["BM_UnreadWarmCache"];
    std::printf("\n%zu unseen messages, 3000 considered, %zu addresses\n", kMessages, kAddresses.size());
    std::printf("cold cache %.2f ms, warm cache %.2f ms: cold/warm %.1fx\n", cold, warm, warm > 0 ? cold / warm : 0.0);
  }

 private:
  std::map<std::string, double> median_ms_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto w = std::make_unique<World>();
  world = w.get();
  seed(w->dovecot);
  {
    // Dovecot builds its index on the first look at the folder; neither case should pay for that.
    imap::UnreadCache warmup;
    count(warmup);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  world = nullptr;
  return 0;
}
