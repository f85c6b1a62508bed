#include "updater/settings.h"

#include "core/build_settings.h"

namespace pelory::updater {

Settings production_settings(std::filesystem::path exe, std::filesystem::path data_dir) {
  Settings s;
  s.host1 = PELORY_UPDATE_HOST1;
  s.host2 = PELORY_UPDATE_HOST2;
  s.public_key = PELORY_UPDATE_PUBLIC_KEY;
  s.product_name = PELORY_PRODUCT_NAME;
  s.exe = std::move(exe);
  s.data_dir = std::move(data_dir);
#ifdef PELORY_UPDATER_TEST_CA
  // A test-settings build only (PELORY_TEST_SETTINGS): its loopback update hosts present the test CA's certificate.
  s.ca_file = PELORY_UPDATER_TEST_CA;
#endif
  return s;
}

}  // namespace pelory::updater
