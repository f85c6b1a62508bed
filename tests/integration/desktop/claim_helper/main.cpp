// A second start without the rest of the program: claims the application id given as argv[1] on the
// session bus. Ends with 0 inside the claim when another instance holds the id; otherwise prints the
// claim's warning and ends with 3 (it would go on running).
#include <cstdio>

#include "host/single_instance.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  pelory::host::HostConfig config;
  config.app_id = argv[1];
  const auto claim = pelory::host::claim_single_instance(config);
  std::printf("primary: %s\n", claim.warning.c_str());
  return 3;
}
