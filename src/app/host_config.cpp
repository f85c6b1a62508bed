/*
 * Builds the main window's configuration from build-time macros and fixed literals, so changing
 * any value means rebuilding.
 */
#include "app/host_config.h"

#include "core/build_settings.h"

namespace pelory::app {

host::HostConfig build_app_context() {
  host::HostConfig c;
  c.product_name = PELORY_PRODUCT_NAME;
  c.version = PELORY_VERSION;
  c.app_id = PELORY_APP_ID;
  c.site_origin = PELORY_SITE_ORIGIN;
  c.window.label = "main";
  c.window.page = "index.html";
  c.window.title = PELORY_PRODUCT_NAME;
  c.window.width = 1280;
  c.window.height = 840;
  c.window.min_width = 960;
  c.window.min_height = 600;
  // The origin macros must be string literals, as they are joined at compile time; the spaces
  // between them keep the origins apart. Images may come from any https address, scripts only from
  // the page's own origin.
  c.content_policy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "connect-src 'self' " PELORY_RESEND_ORIGIN " " PELORY_SITE_ORIGIN " " PELORY_SITE2_ORIGIN "; "
      "img-src 'self' data: https:; font-src 'self' data:; frame-src 'self'";
  return c;
}

}  // namespace pelory::app
