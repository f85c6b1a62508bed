#pragma once
// GTK and WebKit are touched on the main thread only; everything else hands its work over here.
#include <functional>

namespace pelory::host {

// Runs fn on the main thread: at once when called there, otherwise queued (in call order) on the main loop.
void run_on_main(std::function<void()> fn);

// Whether the caller is the main thread (the thread that runs the GTK main loop).
bool on_main_thread();

}  // namespace pelory::host
