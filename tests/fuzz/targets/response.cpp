// libFuzzer entry: check_response of the codec's fuzz harness.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness.h"

// Passes the fuzzer's bytes to check_response as a view without copying them, and turns a
// non-empty answer into an abort, which libFuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string broken =
      pelory::imap::codec::fuzzing::check_response(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!broken.empty()) {
    std::fprintf(stderr, "check_response: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
