// The window's connection to the X server. When the server ends (a terminal's Ctrl+C takes an X server started in
// its own group down with the application) or the connection breaks, the toolkit's own handler ends the process on
// the spot (_exit(1)): no line in the session log, and the open project left as a crash leaves it. Ours first
// lets the application end as it does when its page cannot answer, then ends the process the same way.
// Also the display's clock: whether the times it stamps input with are the machine's monotonic clock.
// Xlib's macros (Bool, Status, None, ...) would clash with our headers: they come last.
#include "base/log.h"
#include "platform/ui_thread.h"
#include "platform/web_window_internal.h"

#include <glib.h>
#include <unistd.h>

#include <cstdint>

#include <gdk/gdkx.h>

namespace platform::window_host {
namespace {

Display* g_display = nullptr;                          // the toolkit's connection; set once on the GTK thread
XIOErrorHandler g_toolkit_io_error_handler = nullptr;  // the handler ours replaced

// Xlib calls it once it found the connection gone, on the thread that made the call, and ends the process itself
// when it returns.
int on_display_connection_lost(Display* display) {
  static bool ending = false;  // GTK thread only: a toolkit call made while ending finds the display gone again
  if (display == g_display && is_ui_thread() && !ending) {
    ending = true;
    base::append_log(base::kLogError, "The connection to the display was lost (its X server ended); ending");
    if (g_host != nullptr && g_host->handlers.on_display_lost) g_host->handlers.on_display_lost();
    ::_exit(1);
  }
  // Another connection, another thread, or a second time: as before.
  if (g_toolkit_io_error_handler != nullptr) return g_toolkit_io_error_handler(display);
  ::_exit(1);
}

}  // namespace

void watch_display_connection() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  g_display = gdk_x11_display_get_xdisplay(display);
  g_toolkit_io_error_handler = XSetIOErrorHandler(on_display_connection_lost);
}

}  // namespace platform::window_host

namespace platform {

bool input_times_follow_page_clock() {
  using window_host::g_host;
  if (g_host == nullptr || g_host->window == nullptr) return false;
  GdkDisplay* display = gtk_widget_get_display(g_host->window);
  GdkWindow* window = gtk_widget_get_window(g_host->window);
  if (display == nullptr || window == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  // The server's time comes back in a property change of the window, which the window must be told of.
  gdk_window_set_events(window, static_cast<GdkEventMask>(gdk_window_get_events(window) | GDK_PROPERTY_CHANGE_MASK));
  const std::int64_t before = g_get_monotonic_time() / 1000;
  const std::int64_t server = gdk_x11_get_server_time(window);
  const std::int64_t after = g_get_monotonic_time() / 1000;
  // The server stamps its answer between the two readings when its time is the monotonic clock in milliseconds.
  // It may read that clock coarsely (a tick behind); 32 bits of it wrap after 49.7 days of the machine's uptime,
  // and a display elsewhere keeps a clock of its own.
  constexpr std::int64_t kCoarseReading = 50;
  return server >= before - kCoarseReading && server <= after + kCoarseReading;
}

}  // namespace platform
