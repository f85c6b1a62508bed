#include "host/main_thread.h"

#include <glib.h>

#include <exception>
#include <memory>

#include "core/log.h"

namespace pelory::host {

void run_on_main(std::function<void()> fn) {
  // Owned by the GLib source from here on; freed by its destroy notify on the main thread.
  auto heap = std::make_unique<std::function<void()>>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(p))();
        } catch (const std::exception& e) {
          log::error(log::kHost, "main-thread task failed: {}", e.what());
        } catch (...) {
          log::error(log::kHost, "main-thread task failed");
        }
        return G_SOURCE_REMOVE;
      },
      heap.release(), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace pelory::host
