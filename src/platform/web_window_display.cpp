// The window's connection to the X server. When the server ends (a terminal's Ctrl+C takes an X server started in
// its own group down with the application) or the connection breaks, the toolkit's own handler ends the process on
// the spot (_exit(1)): no line in the session log, and the open project left as a crash leaves it. Ours first
// lets the application end as it does when its page cannot answer, then ends the process the same way.
// Xlib's macros (Bool, Status, None, ...) would clash with our headers: they come last.
#include "base/log.h"
#include "platform/ui_thread.h"
#include "platform/web_window_internal.h"

#include <unistd.h>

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
