#pragma once
// The one window "main" and its web view. Main thread only.
#include <functional>
#include <optional>
#include <string>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace pelory::host {

// Null before the window exists (it exists from the start of the event loop until the process ends).
GtkWindow* main_window();
WebKitWebView* main_view();

// Unminimises the window and gives it the focus without showing a hidden one (a browser sign-in that the
// browser has answered). Does nothing before the window exists.
void raise_main_window();

// Hands a link to the system's handler for its scheme (mailto:, tel:, http://, https:// only); done gets
// "" or the error text.
void open_outside(const std::string& url, std::function<void(std::string error)> done = {});

// One of the program's icons (32, 128 or 256 pixels) as PNG bytes.
std::optional<std::string> icon_png(int size);

}  // namespace pelory::host
