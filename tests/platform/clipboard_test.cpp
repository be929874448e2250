/*
 * Posts text to the clipboard from a second thread, runs the GTK main loop by hand on the first,
 * and reads the text back.
 */
#include "platform/clipboard.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <thread>

#include "platform/ui_thread.h"

namespace {

// Needs a display: ctest also runs this test under Xvfb (clipboard_under_xvfb), where it must pass.
TEST(Clipboard, TextPostedFromAnotherThreadLandsOnTheClipboard) {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    GTEST_SKIP() << "no display here; covered by the clipboard_under_xvfb test";
  }
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  platform::mark_ui_thread();
  const std::string text = "crash report \xE2\x80\x94 line one\nline two";
  std::thread([&] { platform::clipboard_set_text(text); }).join();
  // The join above ensures the post was made before this loop. FALSE means no blocking: it ends
  // once nothing is ready.
  while (g_main_context_iteration(nullptr, FALSE)) {}
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gchar* copied = gtk_clipboard_wait_for_text(clipboard);
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(std::string(copied), text);
  // GTK hands over a newly allocated string, which the caller must free.
  g_free(copied);
}

}  // namespace
