// imap_set_flags_bulk on 10,000 UIDs of a Dovecot folder of 20,000 messages, on one warm pooled session: all of
// them in one run of UIDs (one range), and every other UID (no range joins two UIDs, so the set is long and goes
// out in chunks). Prints the STORE commands each change took and the time per change.
#include <atomic>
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

#include "imap/ops/flags.h"
#include "imap/pool/pool.h"
#include "servers/dovecot/dovecot.h"
#include "servers/test_tls.h"

namespace {

using namespace pelory;

// Twice the size of a change, so that 10,000 UIDs still fit when every other one is taken: 1, 3,
// up to 19,999.
constexpr std::uint32_t kMessages = 20000;

struct StoreCounter : imap::WireTap {
  // Atomic since the lines are sent on the pool's threads while run() reads the count.
  std::atomic<std::size_t> stores{0};
  void client_line(std::string_view line) override {
    if (line.find(" UID STORE ") != std::string_view::npos) ++stores;
  }
};

// Member order matters: options() reads tap while connector is being built, and config asks the
// server for its port. Destruction goes the other way, so the pool and the connector go before the
// threads and the server.
struct World {
  std::shared_ptr<StoreCounter> tap = std::make_shared<StoreCounter>();
  test::Dovecot dovecot;
  asio::thread_pool threads{2};
  imap::Connector connector{threads.get_executor(), options()};
  imap::ConnectionPool pool{connector};
  imap::ImapConfig config{test::Dovecot::host(), dovecot.imaps_port(), "alice@example.test", "alicepass",
                          imap::Security::Ssl};

  imap::ConnectorOptions options() {
    imap::ConnectorOptions o;
    o.session.tls = test::test_ca_tls();
    o.session.tap = tap;
    return o;
  }
};
World* world = nullptr;

void change(const std::vector<std::uint32_t>& uids, imap::FlagMode mode) {
  std::string error;
  // The lambda refers to locals of change(), which works because get() blocks until the coroutine
  // has ended. For the same reason error can be read afterwards without a lock.
  auto call = [&]() -> asio::awaitable<bool> {
    std::vector<std::string> seen{"\\Seen"};
    auto st = co_await imap::set_flags_bulk(world->pool, world->config, "Bench", uids, seen, mode);
    if (!st) error = st.error().display();
    co_return st.ok();
  };
  if (!asio::co_spawn(world->threads, call(), asio::use_future).get()) throw std::runtime_error(error);
}

std::vector<std::uint32_t> uids(std::uint32_t step) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t u = 1; out.size() < 10000; u += step) out.push_back(u);
  return out;
}

std::map<std::string, double> stores_per_change;

void run(benchmark::State& state, const char* name, std::uint32_t step) {
  const auto set = uids(step);
  std::size_t changes = 0;
  // The count also holds the STOREs of main's first change and of earlier benchmarks, so only the
  // difference belongs to this run.
  const std::size_t before = world->tap->stores;
  for (auto _ : state) {
    // Add and Remove take turns, so that each change has flags to alter rather than repeating a
    // state already reached.
    change(set, (changes++ % 2) ? imap::FlagMode::Remove : imap::FlagMode::Add);
  }
  // For example, 60 STOREs over 20 changes give 3.
  const double per = static_cast<double>(world->tap->stores - before) / static_cast<double>(changes);
  state.counters["stores"] = per;
  stores_per_change[name] = per;
}

void BM_BulkFlagsOneRun(benchmark::State& state) { run(state, "one run", 1); }
void BM_BulkFlagsEveryOther(benchmark::State& state) { run(state, "every other", 2); }

// An even, fixed count ends on a Remove, which leaves the flag off for the next benchmark.
BENCHMARK(BM_BulkFlagsOneRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_BulkFlagsEveryOther)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto w = std::make_unique<World>();
  world = w.get();
  w->dovecot.seed_generated("alice@example.test", "Bench", kMessages);
  change(uids(1), imap::FlagMode::Remove);  // Dovecot indexes the folder on its first look
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n10000 UIDs per change; STORE commands per change:");
  for (const auto& [name, per] : stores_per_change) std::printf("  %s: %.0f", name.c_str(), per);
  std::printf("\n");
  benchmark::Shutdown();
  world = nullptr;
  return 0;
}
