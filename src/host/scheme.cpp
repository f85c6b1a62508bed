// The pelory:// scheme: the page's files from the embedded bundle, unpacked on request.
#include <libsoup/soup.h>

#include "host/assets.h"
#include "host/host_state.h"
#include "host/page_policy.h"
#include "host/url_policy.h"

namespace pelory::host {

namespace {

// The bundle's assets/ files carry a content hash in their names: a name never changes its bytes, so the web
// process keeps them. Without that each mail frame fetched its fonts again through this handler before its
// first layout.
bool is_hashed_asset(std::string_view path) { return path.starts_with("assets/"); }

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
             std::string_view content_type, bool with_policy, bool immutable = false) {
  const gsize size = body.size();
  GBytes* bytes = g_bytes_new_take(g_memdup2(body.data(), size), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, guint(status), reason);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(content_type).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", immutable ? "max-age=31536000, immutable" : "no-cache");
  if (with_policy) soup_message_headers_append(headers, "Content-Security-Policy", state().config.content_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const auto path = uri ? app_asset_path(uri) : std::nullopt;
  std::optional<std::string> body;
  if (path) body = embedded::read(embedded::bundle_web(), *path);
  if (!body) {
    respond(request, 404, "Not Found", "not found", "text/plain; charset=utf-8", false);
    return;
  }
  const bool html = is_html(*path);
  // The page's own meta policy is the configured one too, whatever the page was built with.
  if (html) body = with_meta_policy(*body, state().config.content_policy);
  respond(request, 200, "OK", std::move(*body), mime_type_for(*path), html, !html && is_hashed_asset(*path));
}

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace pelory::host
