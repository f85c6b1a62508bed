// libFuzzer entry: check_summary on a raw header block.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "summary_harness.h"

// Hands the input to check_summary as a header block; a failure text is printed first, then the
// abort makes libFuzzer keep the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string broken =
      pelory::parser::fuzzing::check_summary(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!broken.empty()) {
    std::fprintf(stderr, "check_summary: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
