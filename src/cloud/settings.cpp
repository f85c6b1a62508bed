#include "cloud/settings.h"

#include "core/build_settings.h"
#include "secrets/credential_store.h"

namespace pelory::cloud {

namespace {

constexpr const char* kOrigin = PELORY_CLOUD_ORIGIN;

}  // namespace

Settings production_settings() {
  Settings s;
  s.origin = kOrigin;
  s.user_agent = std::string(PELORY_PRODUCT_NAME) + "/" + PELORY_VERSION;
  s.load_session = [] { return secrets::credential_load(secrets::kCloudSessionKey); };
  s.save_session = [](const std::string& token) { return secrets::credential_save(secrets::kCloudSessionKey, token); };
  s.open_url = loopback::host_open_url();
  s.raise_main_window = loopback::host_raise_main_window();
#ifdef PELORY_CLOUD_TEST_CA
  // A test-settings build only (PELORY_TEST_SETTINGS): its loopback origin presents the test CA's certificate.
  s.ca_file = PELORY_CLOUD_TEST_CA;
#endif
  return s;
}

}  // namespace pelory::cloud
