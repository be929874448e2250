/*
 * Turns GTK's drag signals for drags coming from other programs into the host's on_drag events.
 * Motion claims the drag and requests its address list; the reply, parsed into local paths, sends
 * Enter, and later motions send Over. A leave is held back by a short timer, which a new motion or
 * a drop cancels. A drop requests the list again, and that second reply ends the drag as Drop or
 * Cancelled. The handlers share one DragState in g_host, whose flags tell which of the two replies
 * has arrived.
 */
#include "platform/web_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <memory>

#include "base/log.h"
#include "base/text.h"
#include "platform/opener.h"
#include "platform/ui_thread.h"
#include "platform/web_window_internal.h"

namespace platform {
namespace window_host {

// --- file drags from the desktop --------------------------------------------------------------------------------

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// One matching target is enough to claim the drag, yet the data is always requested as
// text/uri-list. A drag that yields no local path this way still counts as ours and ends as
// Cancelled when dropped.
bool offers_uris(GdkDragContext* context) {
  static const char* const kUriTargets[] = {"text/uri-list", "_NETSCAPE_URL", "text/x-moz-url"};
  for (GList* item = gdk_drag_context_list_targets(context); item != nullptr; item = item->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(item->data));
    bool match = false;
    for (const char* target : kUriTargets) match = match || g_strcmp0(name, target) == 0;
    g_free(name);
    if (match) return true;
  }
  return false;
}

// Drags started inside the page (text, elements) stay with the web view; drags from the desktop that carry
// addresses are ours, so the view never navigates to a dropped file.
bool is_ours(GdkDragContext* context) { return gtk_drag_get_source_widget(context) == nullptr && offers_uris(context); }

// The position comes from the shared state, so callers store it first. After reset_drag it is 0,
// 0, which is what Leave carries.
void emit_drag(DragKind kind, std::vector<std::string> paths = {}) {
  if (g_host == nullptr || !g_host->handlers.on_drag) return;
  DragEvent event;
  event.kind = kind;
  event.paths = std::move(paths);
  event.x = g_host->drag.x;
  event.y = g_host->drag.y;
  g_host->handlers.on_drag(std::move(event));
}

void reset_drag() {
  if (g_host->drag.leave_source != 0) g_source_remove(g_host->drag.leave_source);
  g_host->drag = DragState{};
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  if (g_host == nullptr || !is_ours(context)) return FALSE;
  DragState& drag = g_host->drag;
  if (drag.leave_source != 0) {  // the pointer came back before the deferred leave went out
    g_source_remove(drag.leave_source);
    drag.leave_source = 0;
  }
  drag.x = x;
  drag.y = y;
  if (!drag.active) {
    drag.active = true;
    // The reply comes through on_drag_data_received, which ignores data while active is false, so
    // the flag is set before the request.
    gtk_drag_get_data(widget, context, uri_list_atom(), time);  // the enter event goes out with the paths
  } else if (drag.entered && !drag.dropping) {
    emit_drag(DragKind::Over);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean deferred_leave(gpointer) {
  if (g_host == nullptr) return G_SOURCE_REMOVE;
  // This timer ends through its return value; with the id cleared, reset_drag does not try to
  // remove it as well.
  g_host->drag.leave_source = 0;
  const bool was_entered = g_host->drag.entered;
  if (g_host->drag.active && !g_host->drag.dropping) {
    reset_drag();
    if (was_entered) emit_drag(DragKind::Leave);
  }
  return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (g_host == nullptr || !g_host->drag.active || !is_ours(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave right before every drop: wait a moment to see whether a drop follows.
  if (g_host->drag.leave_source == 0) g_host->drag.leave_source = g_timeout_add(50, deferred_leave, nullptr);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  if (g_host == nullptr || !is_ours(context)) return FALSE;
  DragState& drag = g_host->drag;
  if (drag.leave_source != 0) {
    g_source_remove(drag.leave_source);
    drag.leave_source = 0;
  }
  // If the timer ran out before the drop, active was reset and is needed again for the reply. Drop
  // can then go out without a new Enter.
  drag.active = true;
  drag.dropping = true;
  drag.x = x;
  drag.y = y;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint,
                           guint time, gpointer) {
  if (g_host == nullptr || !g_host->drag.active) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  const guchar* raw = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  if (raw != nullptr && length > 0) {
    paths = paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(raw), static_cast<size_t>(length)));
  }
  DragState& drag = g_host->drag;
  if (drag.dropping) {
    drag.x = x;
    drag.y = y;
    const bool dropped = !paths.empty();
    gtk_drag_finish(context, dropped, FALSE, time);
    // Must come before reset_drag, which clears the position the event reports.
    emit_drag(dropped ? DragKind::Drop : DragKind::Cancelled, std::move(paths));
    reset_drag();
    return;
  }
  if (!drag.entered) {
    drag.entered = true;
    emit_drag(DragKind::Enter, std::move(paths));
  }
}

}  // namespace window_host

using namespace window_host;

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  size_t start = 0;
  while (start < uri_list.size()) {
    size_t end = uri_list.find('\n', start);
    if (end == std::string_view::npos) end = uri_list.size();
    std::string line(uri_list.substr(start, end - start));
    // Steps past the newline: in "#a\r\nb" the first line ends at 3 and the next starts at 4. The
    // last line has no newline, so end is the size, 5, and start becomes 6, which stops the loop.
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\0')) line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    gchar* path = g_filename_from_uri(line.c_str(), nullptr, nullptr);  // file:// only; others give null
    if (path != nullptr) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  return paths;
}

}  // namespace platform
