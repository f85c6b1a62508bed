// The application: GtkApplication, the web context and the one view of window "main", the navigation lock
// and automation. The process ends only through request_exit.
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "core/log.h"
#include "host/host_state.h"
#include "host/page_policy.h"
#include "host/setup.h"
#include "host/url_policy.h"
#include "host/window.h"
#ifdef PELORY_HOST_TEST_SEAMS
#include "host/test_site_cert.h"
#endif

namespace pelory::host {

namespace {

std::function<void()>& ready_callback() {
  static std::function<void()> f;
  return f;
}

// ---- navigation lock --------------------------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
      const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
      const bool by_user = webkit_navigation_action_is_user_gesture(action) ||
                           webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
      switch (uri ? classify_navigation(uri, new_window, by_user) : Navigation::Refuse) {
        case Navigation::Allow:
          webkit_policy_decision_use(decision);
          break;
        case Navigation::OpenOutside:
          open_outside(uri);
          webkit_policy_decision_ignore(decision);
          break;
        case Navigation::Refuse:
          log::debug(kLog, "refused a navigation");
          webkit_policy_decision_ignore(decision);
          break;
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // Nothing is downloaded: a response the view cannot show is dropped.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }


gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

bool editing_action(WebKitContextMenuAction a) {
  switch (a) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      return true;
    default:
      return false;
  }
}

// Only editing items; separators only between kept items.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (!webkit_context_menu_item_is_separator(item) &&
        !editing_action(webkit_context_menu_item_get_stock_action(item)))
      webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);

  bool previous_separator = true;  // drops leading separators
  items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    const bool sep = webkit_context_menu_item_is_separator(item);
    if (sep && (previous_separator || !l->next))
      webkit_context_menu_remove(menu, item);
    else
      previous_separator = sep;
  }
  g_list_free(items);
  if (GList* last = g_list_last(webkit_context_menu_get_items(menu));
      last && webkit_context_menu_item_is_separator(WEBKIT_CONTEXT_MENU_ITEM(last->data)))
    webkit_context_menu_remove(menu, WEBKIT_CONTEXT_MENU_ITEM(last->data));
  return webkit_context_menu_get_n_items(menu) == 0;  // TRUE: no menu at all
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) page_committed();
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  log::error(kLog, "the page's process ended ({}); loading the page again",
             reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "memory limit");
  webkit_web_view_load_uri(view, start_url(state().config.window.page).c_str());
}

// A view closing itself. Under automation this is the driver closing its browsing context (a WebDriver
// session ending): the window and view are destroyed at once, which completes the driver's close, and the
// process ends shortly after unless the driver has already ended it. Otherwise (the page calling
// window.close()) it counts as closing the window.
void on_view_close(WebKitWebView*, gpointer) {
  if (!state().options.automation) {
    if (state().window) gtk_widget_hide(GTK_WIDGET(state().window));
    return;
  }
  log::info(kLog, "automation closed the view");
  if (GtkWindow* w = state().window) {
    state().window = nullptr;
    state().view = nullptr;
    gtk_widget_destroy(GTK_WIDGET(w));
  }
  g_timeout_add(
      1000,
      [](gpointer) -> gboolean {
        request_exit(0);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// ---- automation -------------------------------------------------------------------------------------------

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) {
  // The driver gets the main window's view, which already loads the start page like any start.
  if (state().automation_view_taken) {
    log::warn(kLog, "automation asked for a second view; only the main window exists");
    return nullptr;
  }
  state().automation_view_taken = true;
  return state().view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, state().config.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(state().config.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, guint64(major), guint64(minor), guint64(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
  log::info(kLog, "automation session started");
}

// ---- start-up ---------------------------------------------------------------------------------------------

#ifdef PELORY_HOST_TEST_SEAMS
// Test-settings builds only: the page's own fetch of the releases feed reaches the loopback stand-in that
// stands for the maker's site, whose certificate comes from the test CA.
void trust_test_site(WebKitWebContext* context) {
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_pem(kTestSiteCertPem, -1, &error);
  if (!cert) {
    log::warn(kLog, "the test site certificate cannot be read: {}", error ? error->message : "?");
    g_clear_error(&error);
    return;
  }
  const std::string host = origin_host(state().config.site_origin);
  if (!host.empty()) webkit_web_context_allow_tls_certificate_for_host(context, cert, host.c_str());
  g_object_unref(cert);
}
#endif

WebKitWebView* create_view() {
  HostState& s = state();
  s.context = webkit_web_context_new();
  // One local document, never navigated back and forth: no page cache and the smallest memory cache.
  webkit_web_context_set_cache_model(s.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_app_scheme(s.context);
#ifdef PELORY_HOST_TEST_SEAMS
  trust_test_site(s.context);
#endif
  g_signal_connect(s.context, "download-started", G_CALLBACK(on_download_started), nullptr);
  if (s.options.automation) {
    webkit_web_context_set_automation_allowed(s.context, TRUE);
    g_signal_connect(s.context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  install_bridge(manager);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Web features neither the page nor a sanitised mail uses (mails keep <audio> and <video>).
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_enable_html5_local_storage(settings, FALSE);
  if (s.options.automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "user-content-manager",
                                            manager, "settings", settings, "is-controlled-by-automation",
                                            gboolean(s.options.automation), nullptr));
  g_object_unref(manager);
  g_object_unref(settings);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
  return view;
}

void on_activate(GApplication*, gpointer) {
  HostState& s = state();
  if (s.window) {  // a second start: GTK has taken its activation token from the platform data
    show_main_window();
    return;
  }
  // The window class names the desktop entry (StartupWMClass) as the program name does; set after GTK's
  // start-up, which derives a capitalised class of its own.
  gdk_set_program_class(s.config.app_id.c_str());
  WebKitWebView* view = create_view();
  create_main_window(view);  // hidden: the page shows it once its geometry is restored
  webkit_web_view_load_uri(view, start_url(s.config.window.page).c_str());
  if (auto& ready = ready_callback()) ready();
}

gboolean on_exit_signal(gpointer) {
  request_exit(0);
  return G_SOURCE_REMOVE;
}

}  // namespace

HostState& state() {
  static HostState s;
  return s;
}

void request_exit(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

[[noreturn]] void run_application(const HostConfig& config, const Options& options, std::function<void()> on_ready) {
  HostState& s = state();
  s.config = config;
  s.options = options;
  ready_callback() = std::move(on_ready);

  g_unix_signal_add(SIGINT, on_exit_signal, nullptr);
  g_unix_signal_add(SIGTERM, on_exit_signal, nullptr);
  init_notifications(config.app_id);

  // Normally claim_single_instance has created and registered the application already.
  if (!s.app) {
    const char* id = g_application_id_is_valid(config.app_id.c_str()) ? config.app_id.c_str() : nullptr;
    s.app = gtk_application_new(id, G_APPLICATION_NON_UNIQUE);
  }
  g_application_hold(G_APPLICATION(s.app));  // hidden or not, the window never ends the process
  g_signal_connect(s.app, "activate", G_CALLBACK(on_activate), nullptr);
  // The program's own arguments (--automation) are not GApplication's.
  const int status = g_application_run(G_APPLICATION(s.app), 0, nullptr);
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace pelory::host
