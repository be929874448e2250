#include "platform/clipboard.h"

#include <gtk/gtk.h>

#include <utility>

#include "platform/ui_thread.h"

namespace platform {

void clipboard_set_text(std::string text) {
  run_on_ui_thread([text = std::move(text)] {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    // Hands the text to a clipboard manager, when one runs, so it stays after the application ends.
    gtk_clipboard_store(clipboard);
  });
}

}  // namespace platform
