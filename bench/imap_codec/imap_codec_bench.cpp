// Codec throughput on the two answers that matter: a 500-message header FETCH (many mid-sized literals) and one
// 25 MB message (a single literal). Every case is fed in 16 KiB reads, as a TLS stream delivers them, next to a
// memcpy of the same bytes in the same reads; the table at the end gives MB/s and the ratio to that memcpy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "imap/codec/decode.h"
#include "imap/codec/framer.h"
#include "imap/codec/parser.h"

namespace codec = pelory::imap::codec;

namespace {

constexpr std::size_t kRead = 16 * 1024;

// The number i changes ids and addresses and, as it gains digits, the length, so the literals
// aren't all one size. The text depends on i alone and is the same in each run.
std::string header_block(int i) {
  std::string h;
  h += "Return-Path: <sender" + std::to_string(i) + "@lists.example.test>\r\n";
  h += "Delivered-To: alice@example.test\r\n";
  for (int hop = 0; hop < 3; ++hop)
    h += "Received: from mx" + std::to_string(hop) + ".example.test (mx" + std::to_string(hop) +
         ".example.test [192.0.2." + std::to_string(hop + 1) +
         "])\r\n\tby mail.example.test (Postfix) with ESMTPS id 4Xk" + std::to_string(i * 7 + hop) +
         "\r\n\tfor <alice@example.test>; Tue, 1 Jul 2025 10:00:00 -0500 (CDT)\r\n";
  h += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=lists.example.test; s=2025;\r\n"
       "\th=from:to:subject:date:message-id:list-unsubscribe;\r\n"
       "\tbh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=;\r\n"
       "\tb=dGhpcyBpcyBub3QgYSByZWFsIHNpZ25hdHVyZSBidXQgaXQgaXMgYXMgbG9uZyBhcyBvbmUgYW5kIGZvbGRzIGxp\r\n"
       "\t a2UgcmVhbCBzaWduYXR1cmVzIGRvIG92ZXIgc2V2ZXJhbCBsaW5lcyBvZiBiYXNlNjQgdGV4dCB0aGF0IG5vYm9k\r\n"
       "\t eSByZWFkcw==\r\n";
  h += "From: \"Newsletter " + std::to_string(i) + "\" <news" + std::to_string(i) + "@lists.example.test>\r\n";
  h += "To: alice@example.test, \"Bob, Jr.\" <bob@example.test>\r\n";
  h += "Subject: =?UTF-8?B?w4RwZmVsIHVuZCBCaXJuZW4gLSBBdXNnYWJlIA==?= " + std::to_string(i) + "\r\n";
  h += "Date: Tue, 1 Jul 2025 10:" + std::to_string(10 + i % 50) + ":00 -0500\r\n";
  h += "Message-ID: <" + std::to_string(1000000 + i) + ".ABCDEF@lists.example.test>\r\n";
  h += "References: <" + std::to_string(999999 + i) + ".ABCDEF@lists.example.test>\r\n <" +
       std::to_string(999998 + i) + ".ABCDEF@lists.example.test>\r\n";
  h += "List-Id: Example News <news.lists.example.test>\r\n";
  h += "List-Unsubscribe: <https://lists.example.test/u/" + std::to_string(i) +
       ">, <mailto:leave@lists.example.test>\r\n";
  h += "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n";
  h += "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n";
  return h;
}

// Built once on first use. The benchmarks pass it as an argument, so it is ready before their
// timed loop starts.
const std::string& header_answer() {
  static const std::string s = [] {
    std::string out;
    for (int i = 1; i <= 500; ++i) {
      std::string h = header_block(i);
      // A literal is announced as {n} and CRLF and then takes exactly n bytes, so n has to be
      // h.size(), taken after the block is complete. The closing parenthesis comes after those
      // bytes.
      out += "* " + std::to_string(i) + " FETCH (UID " + std::to_string(1000 + i) +
             " FLAGS (\\Seen $Junk) INTERNALDATE \"01-Jul-2025 15:00:00 +0000\" RFC822.HEADER {" +
             std::to_string(h.size()) + "}\r\n" + h + ")\r\n";
    }
    // With this tagged line the answer holds 501 responses.
    out += "A5 OK Fetch completed (0.004 + 0.000 + 0.003 secs).\r\n";
    return out;
  }();
  return s;
}

const std::string& big_literal_answer() {
  static const std::string s = [] {
    // 25 << 20 is 26,214,400 bytes. The pattern below is 64 characters and CRLF, 66 in all, so i =
    // 64 and 65 give the line end and i = 66 starts again at A. The last line is cut at 58
    // characters, which does no harm because a literal ends by count and not by CRLF.
    std::string payload(25u << 20, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/\r\n"[i % 66];
    return "* 1 FETCH (UID 77 BODY[] {" + std::to_string(payload.size()) + "}\r\n" + payload +
           ")\r\nA9 OK Fetch completed.\r\n";
  }();
  return s;
}

// Stages add up: Parse also frames, and Decode also frames and parses, so the cost of one step is
// the difference in time between two cases.
enum class Stage { Frame, Parse, Decode };

// The counter is in units of 1,000,000 bytes, and kIsRate makes the library divide it by the
// measured time: 10 passes over 2,000,000 bytes in 0.01 s give 20 / 0.01 = 2000. RatioReporter
// finds it by the name "MB/s".
void set_rate(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * bytes) / 1e6, benchmark::Counter::kIsRate);
}

void memcpy_reads(benchmark::State& state, const std::string& data) {
  std::vector<char> dst(data.size());
  for (auto _ : state) {
    for (std::size_t at = 0; at < data.size(); at += kRead)
      std::memcpy(dst.data() + at, data.data() + at, std::min(kRead, data.size() - at));
    // Makes the copied bytes count as used, or the compiler could drop the memcpy.
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  set_rate(state, data.size());
}

void codec_reads(benchmark::State& state, const std::string& data, Stage stage) {
  std::size_t responses = 0;
  for (auto _ : state) {
    // A new framer per pass keeps leftovers of one pass out of the next. The count restarts too,
    // so the counter shows one pass and not the sum.
    codec::Framer framer;
    responses = 0;
    for (std::size_t at = 0; at < data.size(); at += kRead) {
      framer.feed(std::string_view(data).substr(at, kRead));
      // One read can complete several small responses or, inside the big literal, none, so the
      // framer is drained before the next read. The result has two layers: an error or an empty
      // inner value ends the drain.
      for (;;) {
        auto next = framer.next();
        if (!next || !*next) break;
        ++responses;
        if (stage == Stage::Frame) {
          benchmark::DoNotOptimize((*next)->bytes().data());
          continue;
        }
        auto r = codec::parse_response(std::move(**next));
        if (!r) state.SkipWithError("parse failed");
        if (stage == Stage::Decode) {
          auto d = codec::decode(std::move(r).value());
          if (!d) state.SkipWithError("decode failed");
          benchmark::DoNotOptimize(d);
        } else {
          benchmark::DoNotOptimize(r);
        }
      }
    }
  }
  state.counters["responses"] = static_cast<double>(responses);
  set_rate(state, data.size());
}

// The names matter: RatioReporter takes the part up to the second underscore as the corpus and
// looks for its _Memcpy case.
void BM_Headers_Memcpy(benchmark::State& s) { memcpy_reads(s, header_answer()); }
void BM_Headers_Frame(benchmark::State& s) { codec_reads(s, header_answer(), Stage::Frame); }
void BM_Headers_FrameParse(benchmark::State& s) { codec_reads(s, header_answer(), Stage::Parse); }
void BM_Headers_FrameParseDecode(benchmark::State& s) { codec_reads(s, header_answer(), Stage::Decode); }
void BM_Literal25MB_Memcpy(benchmark::State& s) { memcpy_reads(s, big_literal_answer()); }
void BM_Literal25MB_Frame(benchmark::State& s) { codec_reads(s, big_literal_answer(), Stage::Frame); }
void BM_Literal25MB_FrameParse(benchmark::State& s) { codec_reads(s, big_literal_answer(), Stage::Parse); }
void BM_Literal25MB_FrameParseDecode(benchmark::State& s) { codec_reads(s, big_literal_answer(), Stage::Decode); }

BENCHMARK(BM_Headers_Memcpy);
BENCHMARK(BM_Headers_Frame);
BENCHMARK(BM_Headers_FrameParse);
BENCHMARK(BM_Headers_FrameParseDecode);
BENCHMARK(BM_Literal25MB_Memcpy);
BENCHMARK(BM_Literal25MB_Frame);
BENCHMARK(BM_Literal25MB_FrameParse);
BENCHMARK(BM_Literal25MB_FrameParseDecode);

// Prints the usual console table, then MB/s of each case and its ratio to the memcpy of the same corpus.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("MB/s");
      if (it == r.counters.end()) continue;
      // Single runs count as they are; with --benchmark_repetitions the median stands for them.
      if (r.run_type == Run::RT_Iteration && r.repetitions <= 1) rates_[r.run_name.str()] = it->second.value;
      // Aggregates share run_name with the single runs, so the median lands under the same key.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") rates_[r.run_name.str()] = it->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-36s %10s %10s\n", "case", "MB/s", "x memcpy");
    for (const auto& [name, rate] : rates_) {
      // The search starts at 3 to pass the underscore of BM_: BM_Literal25MB_Frame gives
      // BM_Literal25MB. The map is sorted by name, so _Memcpy comes after the _Frame cases and has
      // to be looked up.
      std::string corpus = name.substr(0, name.find('_', 3));
      auto base = rates_.find(corpus + "_Memcpy");
      // A filter can leave the memcpy case out; the ratio is then 0.
      double ratio = base != rates_.end() && base->second > 0 ? rate / base->second : 0;
      std::printf("%-36s %10.0f %10.3f\n", name.c_str(), rate, ratio);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  // Initialize takes the library's own flags out of argv, so what is left after it is unknown.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
