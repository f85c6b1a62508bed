// Replays the fuzz corpus and every input a fuzzer ever broke the codec, the message summary or the message body
// with through the fuzz properties.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "codec_test_util.h"
#include "harness.h"
#include "summary_harness.h"
#include "body_harness.h"

using namespace codec_test;
namespace fz = pelory::imap::codec::fuzzing;

namespace {

void replay(const char* target, std::string (*check)(std::string_view)) {
  std::size_t n = 0;
  for (const char* where : {"tests/fuzz/corpus", "tests/fuzz/regressions"}) {
    std::filesystem::path dir = source_dir() / where / target;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      ++n;
      EXPECT_EQ(check(read_file(e.path())), "") << e.path();
    }
  }
  EXPECT_GT(n, 0u) << target;
}

}  // namespace

TEST(FuzzReplay, Response) { replay("response", fz::check_response); }
TEST(FuzzReplay, Chunking) { replay("chunking", fz::check_chunking); }
TEST(FuzzReplay, Roundtrip) { replay("roundtrip", fz::check_roundtrip); }
TEST(FuzzReplay, Summary) { replay("summary", pelory::parser::fuzzing::check_summary); }
TEST(FuzzReplay, Body) { replay("body", pelory::parser::fuzzing::check_body); }
