// One message with 25 MB of attachments (five 5 MB files of random bytes) sent to the local aiosmtpd over
// STARTTLS with AUTH PLAIN: our smtp_send as the page calls it (transport, MIME build with Base64 of the files
// read from disk, the SMTP dialogue, no Sent copy) against the curl program uploading the very bytes we build,
// pre-built in a file, to the same listener (one whole process per run). Both wait for the server's 250.
// Prints medians and the ratio ours / curl (below 1 is faster). Usage: bench_smtp_send [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

#include "servers/common/process.h"
#include "servers/smtp/smtp_server.h"
#include "servers/test_tls.h"
#include "send/senders.h"

namespace {

using namespace pelory;
namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

constexpr std::size_t kFiles = 5;
constexpr std::size_t kFileBytes = 5'000'000;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Each run's message is stored by the server; drop them so that disk use stays at one message.
void clear_received(const test::SmtpServer& s) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(s.out_dir(), ec)) fs::remove(e.path(), ec);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  test::TempDir dir("pelory-bench-smtp");
  std::mt19937_64 rng(42);
  smtp::OutgoingMessage msg;
  msg.from = "Alice <alice@example.test>";
  msg.to = {"bob@example.test"};
  msg.subject = "25 MB of attachments";
  msg.text = "See the attached files.\r\n";
  for (std::size_t i = 0; i < kFiles; ++i) {
    std::string data(kFileBytes, '\0');
    for (std::size_t j = 0; j + 8 <= data.size(); j += 8) {
      std::uint64_t x = rng();
      std::memcpy(&data[j], &x, 8);
    }
    const fs::path p = dir.path() / fmt::format("part{}.bin", i);
    test::write_file(p, data);
    msg.attachments.push_back({p.filename().string(), p.string(), std::nullopt, std::nullopt, std::nullopt});
  }
  auto built = smtp::build_message(msg);
  if (!built) {
    std::fprintf(stderr, "build: %s\n", built.error().display().c_str());
    return 1;
  }
  const fs::path prebuilt = dir.path() / "message.eml";
  test::write_file(prebuilt, built.value().bytes());
  std::printf("message: %zu attachment bytes, %llu bytes on the wire\n", kFiles * kFileBytes,
              static_cast<unsigned long long>(built.value().size()));

  test::SmtpServer server;
  const smtp::SmtpConfig cfg{"127.0.0.1", server.submission_port(), "alice@example.test", "alicepass",
                             smtp::Security::StartTls};
  smtp::TransportSettings settings;
  settings.tls = test::test_ca_tls();

  asio::thread_pool threads(4);
  auto ours_once = [&]() -> asio::awaitable<double> {
    auto t = std::chrono::steady_clock::now();
    auto r = co_await send::smtp_send(cfg, msg, std::nullopt, settings);
    if (!r) throw std::runtime_error(r.error().display());
    co_return Seconds(std::chrono::steady_clock::now() - t).count();
  };
  const std::vector<std::string> curl = {"/usr/bin/curl", "-sS", "--url",
                                         fmt::format("smtp://127.0.0.1:{}", server.submission_port()), "--ssl-reqd",
                                         "--cacert", PELORY_TEST_CA_FILE, "--user", "alice@example.test:alicepass",
                                         "--login-options", "AUTH=PLAIN", "--mail-from", "alice@example.test",
                                         "--mail-rcpt", "bob@example.test", "--upload-file", prebuilt.string()};
  auto curl_once = [&]() {
    auto t = std::chrono::steady_clock::now();
    test::run_capture(curl);
    return Seconds(std::chrono::steady_clock::now() - t).count();
  };

  // Warm-up, and a check that both deliver the whole message.
  asio::co_spawn(threads, ours_once(), asio::use_future).get();
  curl_once();
  auto got = server.wait_for_messages(2, std::chrono::seconds(60));
  // Ours builds anew (its own Date and boundaries), so only the sizes can be compared; curl's is the file.
  const auto near = [&](std::size_t n) { return n + 1000 > built.value().size() && n < built.value().size() + 1000; };
  if (got.size() < 2 || !near(got[0].data.size()) || got[1].data.size() != built.value().size()) {
    std::fprintf(stderr, "the server did not receive both messages whole\n");
    return 1;
  }
  clear_received(server);

  std::vector<double> ours, theirs;
  for (int i = 0; i < runs; ++i) {
    ours.push_back(asio::co_spawn(threads, ours_once(), asio::use_future).get());
    clear_received(server);
    theirs.push_back(curl_once());
    clear_received(server);
  }
  threads.join();
  const double a = median(ours), b = median(theirs);
  std::printf("\n%-40s %12s %12s %8s\n", "smtp_send, 25 MB attached (median)", "pelory", "curl", "ratio");
  std::printf("%-40s %10.1f ms %10.1f ms %8.2f\n", fmt::format("{} runs, STARTTLS + AUTH PLAIN", runs).c_str(),
              a * 1e3, b * 1e3, a / b);
  std::printf("(ours builds the message from the files each run; curl uploads the pre-built bytes)\n");
  return 0;
}
