// imap_fetch_messages of 50 and of 500 on a 10,000-message Dovecot folder, against the same FETCH by Python's
// imaplib on the same machine and by the curl program (one whole process per run: connect, TLS, sign-in, SELECT,
// FETCH), and the pool's cost per command: 1,000 imap_folder_status calls on a warm session.
// Prints medians, percentiles and ratios (ours / peer: below 1 is faster). Usage: bench_imap [worker threads]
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
#include "imap/ops/messages.h"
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

// curl's argv for the listing FETCH of the newest `limit` of `exists` messages, with the items our client sends.
// curl caps one command's answer at 300 KB (it keeps the untagged lines as response headers), so the range goes as
// FETCHes of at most 200 messages, --next transfers on the same connection of the one process.
std::vector<std::string> curl_argv(const test::Dovecot& d, std::size_t exists, std::uint32_t limit, bool keep) {
  constexpr std::size_t per_fetch = 200;
  const std::size_t start = exists > limit ? exists - limit + 1 : 1;
  std::vector<std::string> argv = {"/usr/bin/curl"};
  for (std::size_t from = start; from <= exists; from += per_fetch) {
    const std::size_t to = std::min(exists, from + per_fetch - 1);
    if (from != start) argv.push_back("--next");
    argv.insert(argv.end(), {"-sS", "--cacert", PELORY_TEST_CA_FILE, "--user", "alice@example.test:alicepass",
                             fmt::format("imaps://{}:{}/Bench", test::Dovecot::host(), d.imaps_port()), "-X",
                             fmt::format("FETCH {}:{} {}", from, to, imap::kSummaryItems)});
    if (!keep) argv.insert(argv.end(), {"-o", "/dev/null"});
  }
  return argv;
}

// Wall time of each whole curl process, start to exit.
std::vector<double> curl_peer(const test::Dovecot& d, std::size_t exists, std::uint32_t limit, int runs) {
  std::vector<std::string> argv = curl_argv(d, exists, limit, false);
  std::vector<double> out;
  for (int i = 0; i < runs; ++i) {
    auto t = std::chrono::steady_clock::now();
    test::run_capture(argv);
    out.push_back(Seconds(std::chrono::steady_clock::now() - t).count());
  }
  return out;
}

// One untimed run whose answer is counted, so that a curl which fetched nothing cannot pass for a fast one.
void check_curl(const test::Dovecot& d, std::size_t exists, std::uint32_t limit) {
  std::string answer = test::run_capture(curl_argv(d, exists, limit, true));
  std::size_t fetches = 0;
  for (std::size_t at = 0; (at = answer.find(" FETCH (", at)) != std::string::npos; ++at) ++fetches;
  if (fetches < limit) throw std::runtime_error(fmt::format("curl fetched {} of {} messages", fetches, limit));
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
    imap::ConnectorOptions options;
    options.session = imap::SessionOptions{limits, test::test_ca_tls(), nullptr};
    imap::Connector connector(threads.get_executor(), options);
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
    check_curl(dovecot, seeded, 50);
    check_curl(dovecot, seeded, 500);

    std::printf("\n%-34s %12s %12s %8s %12s %8s\n", "imap_fetch_messages (median)", "pelory", "imaplib", "ratio",
                "curl", "ratio");
    for (auto [limit, runs] : {std::pair{50u, 40}, std::pair{500u, 20}}) {
      auto fetch_loop = [&, limit = limit, runs = runs]() -> asio::awaitable<std::vector<double>> {
        std::vector<double> out;
        for (int i = 0; i < runs; ++i) out.push_back(co_await fetch_once(limit));
        co_return out;
      };
      std::vector<double> ours = run(fetch_loop);
      std::vector<double> theirs = peer(dovecot, {"fetch", "Bench", std::to_string(limit), std::to_string(runs)});
      std::vector<double> by_curl = curl_peer(dovecot, seeded, limit, runs);
      double a = percentile(ours, 0.5), b = percentile(theirs, 0.5), c = percentile(by_curl, 0.5);
      std::printf("%-34s %10.2f ms %10.2f ms %8.2f %10.2f ms %8.2f\n", fmt::format("limit {} of 10,000", limit).c_str(),
                  a * 1e3, b * 1e3, a / b, c * 1e3, a / c);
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
