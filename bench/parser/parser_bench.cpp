// Cost of one message-list row: summary_from_fetch over 500 varied header blocks like those of a real inbox
// (trace headers, DKIM, encoded words in several charsets, address lists, long References, list headers, and a
// few broken blocks), with and without the JSON writing. Prints microseconds per summary against the 20 µs aim.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "parser/header_block.h"
#include "parser/summary.h"

namespace {

using pelory::parser::FetchedMessage;

// Only printed next to the figures; a slower result doesn't fail the run.
constexpr double target_us = 20.0;

std::vector<FetchedMessage> corpus() {
  // The fixed seed gives the same messages on each run of a build. Every pick and chance draws
  // from this one generator, so adding or moving a draw changes what follows it.
  std::mt19937 rng(20250701);
  // decltype(auto) hands back a reference into the list, so no string is copied here.
  const auto pick = [&](auto const& v) -> decltype(auto) { return v[rng() % v.size()]; };
  // The remainder is 0 to 99, so chance(30) holds for 0 to 29.
  const auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  // The empty name leaves an address with no display name; the quoted one holds a comma that must
  // not be taken for the end of an address.
  const std::vector<std::string> names = {
      "Alice Example", "\"Doe, John\"", "=?UTF-8?B?SsO8cmdlbiBNw7xsbGVy?=", "=?ISO-8859-1?Q?Bj=F6rn_S=E4ll?=",
      "=?windows-1252?Q?Fran=E7ois?=", "=?koi8-r?B?8NLJ18XU?=", "Support Team", "", "=?utf-8?q?=E6=97=A5=E6=9C=AC?="};
  const std::vector<std::string> subjects = {
      "Quarterly report",
      "Re: Re: Fwd: lunch on Thursday?",
      "=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_M=C3=BCnchen?=",
      "=?ISO-8859-1?Q?R=E9union_de_l'=E9quipe?= =?UTF-8?B?4oKsIDEwMA==?=",
      "=?utf-8?B?W0dpdEh1Yl0gUGxlYXNlIHZlcmlmeSB5b3VyIGRldmljZQ==?=",
      "Your order #12345 has shipped",
      "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=",
      "caf\xE9 with a raw latin-1 byte",
      "A very long subject line that goes on and on about nothing in particular\r\n and is folded"};
  // The list includes a two-digit year, a zone given by name, a missing zone and text that is no
  // date, so the cost of odd dates is in the figures too.
  const std::vector<std::string> dates = {
      "Tue, 1 Jul 2025 10:00:00 -0500", "1 Jul 2025 17:00:00 +0200", "Wed, 02 Jul 2025 08:13:55 +0000 (UTC)",
      "Thu, 3 Jul 25 09:00 EST", "garbage date", "Fri, 4 Jul 2025 12:00:00"};

  std::vector<FetchedMessage> out;
  for (int n = 0; n < 500; ++n) {
    std::string h;
    // There are 1 to 5 hops, so i is at most 4 and the seconds, written as 0 and i, stay two
    // digits.
    const int received = 1 + static_cast<int>(rng() % 5);
    for (int i = 0; i < received; ++i)
      h += "Received: from mx" + std::to_string(i) + ".example.net (mx" + std::to_string(i) +
           ".example.net [192.0.2." + std::to_string(i) + "])\r\n\tby imap.example.org with ESMTPS id " +
           std::to_string(rng()) + "\r\n\tfor <user@example.org>; Tue, 1 Jul 2025 10:00:0" + std::to_string(i) +
           " -0500\r\n";
    if (chance(60))
      h += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.net; s=sel;\r\n"
           "\th=from:to:subject:date:message-id; bh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=;\r\n"
           "\tb=dzdVyOfAKCdLXdJOc9G2q8LoXSlEniSbav+yuU4zGeeruD00lszZVoG4ZHRNiYzR0LVxkz7fnFZ4V6HtQ8wN\r\n"
           "\t 5wW1n2wDZ8i2H7fKYgq1c3M3jW8b9F4AqLz6hW1G0T2XrcRb1y3eHkN4mQ8sPpV2uJ7aL5dK9oX3nC0vB6tE==\r\n";
    h += "Date: " + pick(dates) + "\r\n";
    h += "From: " + pick(names) + " <sender" + std::to_string(n) + "@Example.NET>\r\n";
    h += "To: ";
    // About one message in ten draws from 1 to 40 recipients, the others from 1 to 3.
    const int to = 1 + static_cast<int>(rng() % (chance(10) ? 40 : 3));
    // Recipients after the first go on a folded line; the space after CRLF is what makes it a
    // continuation and not a new field.
    for (int i = 0; i < to; ++i)
      h += (i ? ",\r\n " : "") + pick(names) + " <rcpt" + std::to_string(i) + "@example.org>";
    h += "\r\n";
    if (chance(30)) h += "Cc: Team: a@example.org, \"B, C\" <bc@example.org>;, d@example.org (Dee)\r\n";
    h += "Subject: " + pick(subjects) + "\r\n";
    if (chance(5)) h += "Subject: second subject wins\r\n";
    h += "Message-ID: <" + std::to_string(rng()) + ".JavaMail@Example.NET>\r\n";
    if (chance(40)) {
      h += "In-Reply-To: <parent" + std::to_string(n) + "@example.net>\r\nReferences:";
      const int refs = 1 + static_cast<int>(rng() % 15);
      for (int i = 0; i < refs; ++i) h += "\r\n <ref" + std::to_string(i) + "." + std::to_string(n) + "@example.net>";
      h += "\r\n";
    }
    if (chance(30))
      h += "List-Unsubscribe: <mailto:unsub@lists.example.net>, <https://lists.example.net/u?id=" +
           std::to_string(n) + ">\r\nList-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n"
           "List-Id: News <news.lists.example.net>\r\nPrecedence: bulk\r\n";
    if (chance(10)) h += "Auto-Submitted: auto-generated\r\n";
    h += "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b" + std::to_string(n) +
         "\"\r\nX-Mailer: bench\r\nX-Spam-Status: No, score=-0.1\r\n";
    // One line without a colon and one whose name holds a control and a non-ASCII byte put
    // malformed input at the end of an otherwise normal block.
    if (chance(3)) h += "broken line without colon\r\n\x01\xFF: noise\r\n";
    h += "\r\n";

    FetchedMessage m;
    m.uid = static_cast<std::uint32_t>(n + 1);
    m.flags = chance(50) ? std::vector<std::string>{"\\Seen"} : std::vector<std::string>{"\\Flagged", "$Junk"};
    m.internal_date = 1751382000 + n;
    m.header_block = std::move(h);
    out.push_back(std::move(m));
  }
  return out;
}

const std::vector<FetchedMessage>& messages() {
  static const std::vector<FetchedMessage> c = corpus();
  return c;
}

void per_summary_counter(benchmark::State& state) {
  // The value is millions of summaries; kIsRate divides it by seconds and kInvert turns it over,
  // which gives microseconds per summary. For 10 passes over 500 messages in 0.05 s: 0.005 / 0.05
  // = 0.1, inverted 10 µs.
  state.counters["us/summary"] = benchmark::Counter(
      static_cast<double>(state.iterations() * messages().size()) / 1e6,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Splits the same blocks without building a summary, a lower mark to hold BM_SummaryFromFetch
// against.
void BM_HeaderSplit(benchmark::State& state) {
  for (auto _ : state)
    for (const auto& m : messages()) benchmark::DoNotOptimize(pelory::parser::HeaderBlock::parse(m.header_block));
  per_summary_counter(state);
}

void BM_SummaryFromFetch(benchmark::State& state) {
  for (auto _ : state)
    for (const auto& m : messages()) benchmark::DoNotOptimize(pelory::parser::summary_from_fetch(m));
  per_summary_counter(state);
}

// Handles the messages as one list: 500 summaries, the sort, then one JSON text. The counter
// spreads the cost of all three over the summaries.
void BM_SummaryAndJson(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<pelory::parser::MessageSummary> list;
    list.reserve(messages().size());
    for (const auto& m : messages()) list.push_back(pelory::parser::summary_from_fetch(m));
    pelory::parser::sort_summaries(list);
    benchmark::DoNotOptimize(pelory::parser::summaries_json(list));
  }
  per_summary_counter(state);
}

// Shared machines are noisy: repeat, and keep the best run next to the median.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
// The extra statistic makes an aggregate named "min", which the reporter looks for by that name.
BENCHMARK(BM_HeaderSplit)->Repetitions(5)->ComputeStatistics("min", fastest);
BENCHMARK(BM_SummaryFromFetch)->Repetitions(5)->ComputeStatistics("min", fastest);
BENCHMARK(BM_SummaryAndJson)->Repetitions(5)->ComputeStatistics("min", fastest);

// The usual table, then each case in microseconds per summary.
class PerSummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("us/summary");
      if (it == r.counters.end()) continue;
      // Median and minimum arrive as separate runs with the same run_name; operator[] makes the
      // entry at the first and finds it again at the second.
      Figure& f = us_[r.run_name.str()];
      const double us = it->second.value;
      // Without repetitions there is one figure, and it stands for both.
      if (r.run_type == Run::RT_Iteration && r.repetitions <= 1) f = {us, us};
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") f.median = us;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "min") f.min = us;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::size_t bytes = 0;
    for (const auto& m : messages()) bytes += m.header_block.size();
    std::printf("\n%zu header blocks, %zu bytes on average; aim: under %.0f us per summary\n", messages().size(),
                bytes / messages().size(), target_us);
    std::printf("%-28s %14s %14s\n", "case", "us/summary", "best run");
    for (const auto& [name, us] : us_) std::printf("%-28s %14.2f %14.2f\n", name.c_str(), us.median, us.min);
  }

 private:
  struct Figure {
    double median = 0, min = 0;
  };
  std::map<std::string, Figure> us_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PerSummaryReporter reporter;
  // The reporter has to be passed in here; its own table comes out when the library calls Finalize
  // after the last case.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
