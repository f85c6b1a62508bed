// Building and streaming a message with 25 MB of attachments: throughput and the heap it needs on top of its
// inputs. Counters: peak_extra_MB is the highest heap use during build + write above what was live before it.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "core/base64.h"
#include "smtp/message/message.h"

namespace {

// Heap bytes now held through operator new, counted by malloc_usable_size, so rounding up by the
// allocator is included. The count is signed because blocks are added and taken off separately.
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

// fetch_add returns the count before the addition, so the size is added once more to get the new
// total. If another thread changes the peak first, the failed exchange reloads it, and the loop
// ends once the stored peak is at least this total.
void note_alloc(void* p) {
  if (!p) return;
  const auto now = g_live.fetch_add(std::int64_t(malloc_usable_size(p))) + std::int64_t(malloc_usable_size(p));
  auto peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
// Must run before the block is freed, since the size is read from the block itself.
void note_free(void* p) {
  if (p) g_live.fetch_sub(std::int64_t(malloc_usable_size(p)));
}

}  // namespace

void* operator new(std::size_t n) {
  // malloc(0) may return null, which the next line would take for exhausted memory, so an empty
  // request asks for one byte.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
// The array and sized forms forward to the plain pair, so each block is counted once and comes off
// by the same measure.
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  note_free(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace pelory::smtp;

// 26,214,400 bytes, which the five files share evenly at 5,242,880 each.
constexpr std::size_t kTotal = 25u << 20;
constexpr int kFiles = 5;

// Repeatable pseudo-random bytes from a xorshift generator, eight per step, lowest byte first. A
// zero state would stay zero for ever, hence seed + 1 for seed 0. The inner bound trims the last
// step: with n = 10 the second step writes two bytes.
std::string noise(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (std::size_t i = 0; i < n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) s[i + k] = char(x >> (8 * k));
  }
  return s;
}

OutgoingMessage base_message() {
  OutgoingMessage m;
  m.from = "Alice <alice@example.com>";
  m.to = {"bob@example.org", "carol@example.org"};
  m.subject = "Quarterly files";
  m.text = "The files are attached.\n";
  m.html = "<p>The files are attached.</p>";
  return m;
}

// Built on the first call and kept until exit, so the encoding falls outside the timed loop and
// the text belongs to the live baseline.
const OutgoingMessage& data_message() {
  static const OutgoingMessage m = [] {
    OutgoingMessage m = base_message();
    for (int i = 0; i < kFiles; ++i) {
      OutgoingAttachment a;
      a.filename = "part" + std::to_string(i) + ".bin";
      a.content_type = "application/octet-stream";
      a.data_base64 = pelory::core::base64::encode(noise(kTotal / kFiles, unsigned(i)));
      m.attachments.push_back(std::move(a));
    }
    return m;
  }();
  return m;
}

// The same bytes as in data_message, but the attachments carry only paths and the content stays on
// disk.
const OutgoingMessage& file_message() {
  static const OutgoingMessage m = [] {
    OutgoingMessage m = base_message();
    const auto dir = std::filesystem::temp_directory_path() / ("pelory-bench-smtp-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    for (int i = 0; i < kFiles; ++i) {
      const auto path = dir / ("part" + std::to_string(i) + ".bin");
      std::ofstream(path, std::ios::binary) << noise(kTotal / kFiles, unsigned(i));
      OutgoingAttachment a;
      a.filename = path.filename().string();
      a.path = path.string();
      a.content_type = "application/octet-stream";
      m.attachments.push_back(std::move(a));
    }
    // A handler for atexit cannot capture, so the folder's path is worked out again from the
    // process id.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(
          std::filesystem::temp_directory_path() / ("pelory-bench-smtp-" + std::to_string(getpid())), ec);
    });
    return m;
  }();
  return m;
}

enum class Output { Stream, OneBuffer };

void run(benchmark::State& state, const OutgoingMessage& source, Output output) {
  std::int64_t peak_extra = 0;
  std::uint64_t size = 0;
  std::string chunk(64 * 1024, '\0');
  for (auto _ : state) {
    state.PauseTiming();
    // Copied before the baseline is read, so the message's own storage counts as input and not as
    // extra heap.
    OutgoingMessage m = source;  // the caller's decoded record, handed over
    const std::int64_t before = g_live.load();
    // Lowers the peak to the present level; otherwise the previous pass's peak would carry over.
    g_peak.store(before);
    state.ResumeTiming();

    auto built = build_message(std::move(m));
    if (!built.ok()) {
      state.SkipWithError(built.error().display().c_str());
      return;
    }
    if (output == Output::Stream) {
      MessageReader r = built->reader();
      std::uint64_t sum = 0;
      while (std::size_t n = r.read(chunk.data(), chunk.size())) sum += static_cast<unsigned char>(chunk[n - 1]) + n;
      benchmark::DoNotOptimize(sum);
    } else {
      // Holds the whole message in one string, so its full size shows up in the peak, unlike the
      // 64 KiB chunk, which was allocated before the baseline.
      std::string bytes = built->bytes();
      benchmark::DoNotOptimize(bytes.data());
    }
    size = built->size();

    state.PauseTiming();
    peak_extra = std::max(peak_extra, g_peak.load() - before);
    // The built message is destroyed after this, at the end of the pass, so freeing it is part of
    // the measured time.
    state.ResumeTiming();
  }
  // Throughput counts the raw attachment bytes, not the larger encoded message.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kTotal));
  state.counters["message_MB"] = double(size) / (1 << 20);
  state.counters["peak_extra_MB"] = double(peak_extra) / (1 << 20);
}

void BM_DataAttachments_Stream(benchmark::State& s) { run(s, data_message(), Output::Stream); }
void BM_DataAttachments_OneBuffer(benchmark::State& s) { run(s, data_message(), Output::OneBuffer); }
void BM_FileAttachments_Stream(benchmark::State& s) { run(s, file_message(), Output::Stream); }
void BM_FileAttachments_OneBuffer(benchmark::State& s) { run(s, file_message(), Output::OneBuffer); }

void BM_StrictBase64Decode(benchmark::State& state) {
  const std::string& text = *data_message().attachments[0].data_base64;
  for (auto _ : state) {
    std::size_t n = 0;
    // The callback only adds up lengths, so no decoded copy is kept; the rate below is per byte of
    // Base64 text, about a third more than the decoded bytes.
    auto why = pelory::core::base64::decode_into(text, [&](std::string_view c) {
      n += c.size();
      return true;
    });
    benchmark::DoNotOptimize(why);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

}  // namespace

BENCHMARK(BM_DataAttachments_Stream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataAttachments_OneBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileAttachments_Stream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileAttachments_OneBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictBase64Decode)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
