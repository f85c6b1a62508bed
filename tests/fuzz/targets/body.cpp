// libFuzzer entry: check_body on a raw message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "body_harness.h"

// Aborts when check_body returns a failure text, which libFuzzer records as a crash; returning 0
// lets it go on to the next input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string broken = pelory::parser::fuzzing::check_body(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!broken.empty()) {
    std::fprintf(stderr, "check_body: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
