// imap_fetch_messages of 50 and of 500 on a 10,000-message Dovecot folder, against the same FETCH by Python's
// imaplib on the same machine, and the pool's cost per command: 1,000 imap_folder_status calls on a warm session.
// Prints medians, percentiles and ratios (ours / imaplib: below 1 is faster). Usage: bench_imap [worker threads]
#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "imap/commands.h"
#include "servers/common/process.h"
#include "servers/dovecot/dovecot.h"
#include "servers/test_tls.h"

namespace {

using namespace pelory;
using Seconds = std::chrono::duration<double>;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p * (v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

std::vector<double> peer(const test::Dovecot& d, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", std::string(PELORY_BENCH_DIR) + "/imaplib_peer.py",
                                   test::Dovecot::host(), std::to_string(d.imaps_port()), "alice@example.test",
                                   "alicepass", PELORY_TEST_CA_FILE};
  argv.insert(argv.end(), args.begin(), args.end());
  auto j = nlohmann::json::parse(test::run_capture(argv));
  return j["runs"].get<std::vector<double>>();
}

}  // namespace

int main(int argc, char** argv) {
  // Worker threads of the run-time the commands run on (the program uses 2 to 8).
  const int thread_count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
  test::Dovecot dovecot;
  const std::size_t seeded = dovecot.seed_generated("alice@example.test", "Bench", 10000);
  std::printf("Dovecot folder Bench: %zu messages\n", seeded);

  std::printf("client run-time: %d worker thread(s)\n", thread_count);
  asio::thread_pool threads(static_cast<std::size_t>(thread_count));
  {
    imap::ImapLimits limits;
    imap::Connector connector(threads.get_executor(),
                              imap::ConnectorOptions{imap::SessionOptions{limits, test::test_ca_tls(), nullptr}});
    imap::ConnectionPool pool(connector);
    const imap::ImapConfig cfg{test::Dovecot::host(), dovecot.imaps_port(), "alice@example.test", "alicepass",
                               imap::Security::Ssl};

    // One command as the page runs it: the pool, the FETCH, the summaries, the sort and the JSON text.
    auto fetch_once = [&](std::uint32_t limit) -> asio::awaitable<double> {
      auto t = std::chrono::steady_clock::now();
      auto r = co_await imap::fetch_messages(pool, cfg, "Bench", limit, 0);
      if (!r || r->size() != limit) throw std::runtime_error(r ? "short page" : r.error().display());
      std::string text = parser::summaries_json(r.value());
      if (text.size() < 100) throw std::runtime_error("no JSON");
      co_return Seconds(std::chrono::steady_clock::now() - t).count();
    };
    auto status_once = [&]() -> asio::awaitable<double> {
      auto t = std::chrono::steady_clock::now();
      auto r = co_await imap::folder_status(pool, cfg, "Bench");
      if (!r || r->total != 10000) throw std::runtime_error(r ? "bad count" : r.error().display());
      co_return Seconds(std::chrono::steady_clock::now() - t).count();
    };
    auto run = [&](auto& make) { return asio::co_spawn(threads, make(), asio::use_future).get(); };

    // Warm both sides: Dovecot builds its index on the first FETCH of the folder.
    auto warm = [&] { return fetch_once(500); };
    run(warm);
    peer(dovecot, {"fetch", "Bench", "500", "1"});

    std::printf("\n%-34s %12s %12s %8s\n", "imap_fetch_messages (median)", "pelory", "imaplib", "ratio");
    for (auto [limit, runs] : {std::pair{50u, 40}, std::pair{500u, 20}}) {
      auto fetch_loop = [&, limit = limit, runs = runs]() -> asio::awaitable<std::vector<double>> {
        std::vector<double> out;
        for (int i = 0; i < runs; ++i) out.push_back(co_await fetch_once(limit));
        co_return out;
      };
      std::vector<double> ours = run(fetch_loop);
      std::vector<double> theirs = peer(dovecot, {"fetch", "Bench", std::to_string(limit), std::to_string(runs)});
      double a = percentile(ours, 0.5), b = percentile(theirs, 0.5);
      std::printf("%-34s %10.2f ms %10.2f ms %8.2f\n", fmt::format("limit {} of 10,000", limit).c_str(), a * 1e3,
                  b * 1e3, a / b);
    }

    // Timed inside one task, as a command runs: no thread hand-over of the benchmark's own in the figures.
    auto status_loop = [&]() -> asio::awaitable<std::vector<double>> {
      std::vector<double> out;
      for (int i = 0; i < 1000; ++i) out.push_back(co_await status_once());
      co_return out;
    };
    std::vector<double> status = run(status_loop);
    std::vector<double> peer_status = peer(dovecot, {"status", "Bench", "1000"});
    std::printf("\n%-34s %12s %12s %8s\n", "imap_folder_status x1000 (warm)", "pelory", "imaplib", "ratio");
    for (auto [name, p] : {std::pair{"p50", 0.5}, std::pair{"p99", 0.99}}) {
      double a = percentile(status, p), b = percentile(peer_status, p);
      std::printf("%-34s %10.1f us %10.1f us %8.2f\n", name, a * 1e6, b * 1e6, a / b);
    }
    std::printf("sign-ins by the pool: %zu\n", pool.sign_ins());
  }
  threads.join();
  return 0;
}
