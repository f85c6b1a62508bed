#include "cloud/settings.h"

#include <memory>
#include <mutex>

#include "app/build_settings.h"
#include "secrets/credential_store.h"

namespace pelory::cloud {

namespace {

constexpr const char* kOrigin = PELORY_CLOUD_ORIGIN;

std::mutex hooks_mutex;
HostHooks& hooks() {
  static HostHooks h;
  return h;
}

HostHooks current_hooks() {
  std::lock_guard lock(hooks_mutex);
  return hooks();
}

}  // namespace

void set_host_hooks(HostHooks h) {
  std::lock_guard lock(hooks_mutex);
  hooks() = std::move(h);
}

Settings production_settings() {
  Settings s;
  s.origin = kOrigin;
  s.user_agent = std::string(PELORY_PRODUCT_NAME) + "/" + PELORY_VERSION;
  s.load_session = [] { return secrets::credential_load(secrets::kCloudSessionKey); };
  s.save_session = [](const std::string& token) { return secrets::credential_save(secrets::kCloudSessionKey, token); };
  s.open_url = [](const std::string& url, std::function<void(std::string)> done) {
    auto h = current_hooks();
    if (!h.open_url) {
      done("no browser opener");
      return;
    }
    h.open_url(url, std::move(done));
  };
  s.raise_main_window = [] {
    auto h = current_hooks();
    if (h.raise_main_window) h.raise_main_window();
  };
#ifdef PELORY_CLOUD_TEST_CA
  // A test-settings build only (PELORY_TEST_SETTINGS): its loopback origin presents the test CA's certificate.
  s.ca_file = PELORY_CLOUD_TEST_CA;
#endif
  return s;
}

}  // namespace pelory::cloud
