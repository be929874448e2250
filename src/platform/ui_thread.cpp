#include "platform/ui_thread.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace platform {
namespace {

std::atomic<std::thread::id> g_ui_thread{};

gboolean run_once(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  try {
    (*work)();
  } catch (...) {
    // Work posted here must handle its own failures; nothing may unwind into the main loop.
  }
  return G_SOURCE_REMOVE;
}

void free_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void run_on_ui_thread(std::function<void()> work) {
  if (!work) return;
  auto* boxed = new std::function<void()>(std::move(work));
  // The default main context is the one the GTK main loop iterates; g_idle_add_full is thread-safe.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, boxed, free_work);
}

void run_on_ui_thread_after(std::chrono::milliseconds delay, std::function<void()> work) {
  if (!work) return;
  auto* boxed = new std::function<void()>(std::move(work));
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_once, boxed, free_work);
}

bool is_ui_thread() { return g_ui_thread.load() == std::this_thread::get_id(); }

void mark_ui_thread() { g_ui_thread.store(std::this_thread::get_id()); }

}  // namespace platform
