#pragma once
// The one window "main" and its web view. Main thread only.
#include <optional>
#include <string>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace pelory::host {

// Null before the window exists (it exists from the start of the event loop until the process ends).
GtkWindow* main_window();
WebKitWebView* main_view();

// Shows the window, unminimises it and gives it the focus (a second start, a click on a notification, the
// tray's "Show Pelory"). Does nothing before the window exists.
void present_main_window();

// One of the program's icons (32, 128 or 256 pixels) as PNG bytes.
std::optional<std::string> icon_png(int size);

}  // namespace pelory::host
