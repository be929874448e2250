// Posting work to the GTK thread, the one thread that touches widgets and the web view.
// `run_on_ui_thread` may be called from any thread, also before the main loop runs (the work then waits for
// it) and after it ended (the work is dropped, and so is the closure).
#pragma once

#include <chrono>
#include <functional>

namespace platform {

// Queues `work` to run once on the GTK thread, in posting order. The closure is freed on that thread after it
// ran (or when the main loop is torn down), so captured values must be safe to destroy there.
void run_on_ui_thread(std::function<void()> work);
// The same, once `delay` has passed (a deadline of the application's own, not a way to wait for an event).
void run_on_ui_thread_after(std::chrono::milliseconds delay, std::function<void()> work);

// True on the thread that called mark_ui_thread (the thread running the GTK main loop).
bool is_ui_thread();
// Called once by the window host on the thread that will run the main loop.
void mark_ui_thread();

}  // namespace platform
