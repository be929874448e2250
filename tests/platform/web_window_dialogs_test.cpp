#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/ui_thread.h"
#include "platform/web_window.h"
#include "support/test_web_window.h"

namespace {

// The page asks at its load; the application's dialogs open beside that question.
constexpr const char* kPageQuestion = "Keep this page?";
constexpr const char* kPageAsk = "The page asks something else";
constexpr const char* kApplicationAsk = "The application asks";
constexpr const char* kPageFileTitle = "The page's file";

// What the test saw, on the GTK thread.
struct Seen {
  GtkWidget* page_confirm = nullptr;  // the page's confirm(), as a native box
  GtkWidget* page_ask = nullptr;      // a message box the page asked for
  GtkWidget* application_ask = nullptr;
  GtkWidget* page_file = nullptr;  // the window of the file dialog the page asked for
  std::vector<GtkWidget*> gone;    // destroyed, or (the file dialog) hidden
  bool ended = false;              // end_page_process was called
  std::optional<platform::PageProcessEnd> process_end;
  std::optional<bool> page_ask_answer;
  bool page_file_answered = false;
  std::optional<std::vector<std::string>> page_file_paths;
  std::optional<bool> application_answer;
  // At the process's end report: which of the four were gone.
  std::vector<bool> gone_at_end;
  std::optional<bool> application_answer_at_end;
};
Seen g_seen;

bool is_gone(GtkWidget* widget) {
  for (GtkWidget* each : g_seen.gone)
    if (each == widget) return true;
  return false;
}

void note_gone(GtkWidget* widget, gpointer) { g_seen.gone.push_back(widget); }

std::string message_text(GtkWidget* box) {
  gchar* text = nullptr;
  g_object_get(box, "text", &text, nullptr);
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

// Once the page's question is up, the page and the application open dialogs of their own; once all four are up, the
// page's process is ended.
void open_the_others() {
  platform::MessageDialogOptions page_ask;
  page_ask.message = kPageAsk;
  page_ask.buttons = platform::MessageButtons::YesNo;
  page_ask.owner = platform::DialogOwner::Page;
  platform::show_message_dialog(page_ask, [](bool accepted) { g_seen.page_ask_answer = accepted; });

  platform::MessageDialogOptions application_ask;
  application_ask.message = kApplicationAsk;
  application_ask.buttons = platform::MessageButtons::OkCancel;
  application_ask.closing_accepts = true;
  platform::show_message_dialog(application_ask, [](bool accepted) {
    g_seen.application_answer = accepted;
    if (g_seen.process_end) platform::quit_web_window(0);  // answered after the page had gone: all is seen
  });

  platform::FileDialogOptions page_file;
  page_file.title = kPageFileTitle;
  page_file.save = true;
  page_file.default_path = "clip.mp4";
  page_file.owner = platform::DialogOwner::Page;
  platform::show_file_dialog(page_file, [](std::optional<std::vector<std::string>> paths) {
    g_seen.page_file_answered = true;
    g_seen.page_file_paths = std::move(paths);
  });
}

gboolean on_map(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  GtkWidget* widget = GTK_WIDGET(g_value_get_object(&values[0]));
  GtkWidget** slot = nullptr;
  if (GTK_IS_MESSAGE_DIALOG(widget)) {
    const std::string text = message_text(widget);
    if (text == kPageQuestion) slot = &g_seen.page_confirm;
    if (text == kPageAsk) slot = &g_seen.page_ask;
    if (text == kApplicationAsk) slot = &g_seen.application_ask;
  } else if (GTK_IS_FILE_CHOOSER_DIALOG(widget) &&
             gtk_window_get_title(GTK_WINDOW(widget)) == std::string(kPageFileTitle)) {
    slot = &g_seen.page_file;
    g_signal_connect(widget, "unmap", G_CALLBACK(note_gone), nullptr);
  }
  if (slot == nullptr || *slot != nullptr) return TRUE;
  *slot = widget;
  g_signal_connect(widget, "destroy", G_CALLBACK(note_gone), nullptr);
  // Not from within the toolkit's mapping of a window.
  if (slot == &g_seen.page_confirm) platform::run_on_ui_thread(open_the_others);
  if (g_seen.page_confirm && g_seen.page_ask && g_seen.application_ask && g_seen.page_file && !g_seen.ended) {
    g_seen.ended = true;
    platform::run_on_ui_thread(platform::end_page_process);
  }
  return TRUE;
}

// Needs a display and the web engine: ctest also runs it under Xvfb (web_window_dialogs_under_xvfb), where it must
// pass. Alert and confirm become native boxes only in a window that automation does not drive, which no real-window
// test can reach; the file and message dialogs a page asks for are also driven there (window_page_watch_test.py).
TEST(WebWindowDialogs, ThePageDialogsCloseWithItsProcessWhileTheApplicationsStay) {
  if (!testing_support::has_display()) {
    GTEST_SKIP() << "no display here; covered by the web_window_dialogs_under_xvfb test";
  }
  const testing_support::PrivateWebFolders folders;
  const platform::WebWindowConfig config = testing_support::test_window_config("Dialogs", "rvdialogs");
  platform::WebWindowHandlers handlers;
  handlers.serve_app = [](std::string_view) {
    platform::SchemeReply reply;
    reply.content_type = "text/html";
    reply.body = std::string("<!doctype html><p>page</p><script>addEventListener('load', () => confirm('") +
                 kPageQuestion + "'));</script>";
    return reply;
  };
  handlers.on_setup = [] {
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, nullptr, nullptr);
    return base::Result<void>();
  };
  handlers.on_web_process_ended = [](platform::PageProcessEnd why) {
    g_seen.process_end = why;
    for (GtkWidget* widget : {g_seen.page_confirm, g_seen.page_ask, g_seen.page_file, g_seen.application_ask}) {
      g_seen.gone_at_end.push_back(is_gone(widget));
    }
    g_seen.application_answer_at_end = g_seen.application_answer;
    // The application's own question is still there to answer: Escape (its "close") takes its accepting button,
    // and the answer ends the run.
    if (g_seen.application_ask != nullptr && !is_gone(g_seen.application_ask)) {
      g_signal_emit_by_name(g_seen.application_ask, "close");
    } else {
      platform::quit_web_window(0);
    }
  };
  testing_support::bound_window_run();

  auto ran = platform::run_web_window(config, std::move(handlers));
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(*ran, 0) << "the run did not come to its end; seen: confirm " << (g_seen.page_confirm != nullptr)
                     << ", page ask " << (g_seen.page_ask != nullptr) << ", application ask "
                     << (g_seen.application_ask != nullptr) << ", file " << (g_seen.page_file != nullptr)
                     << ", process ended " << g_seen.ended << ", reported " << g_seen.process_end.has_value();
  EXPECT_EQ(g_seen.process_end, platform::PageProcessEnd::EndedByApplication);
  // Before the end was reported, the page's three were closed and the application's stayed.
  EXPECT_EQ(g_seen.gone_at_end, (std::vector<bool>{true, true, true, false}))
      << "page confirm, page ask, page file dialog, application ask";
  EXPECT_EQ(g_seen.page_ask_answer, false);
  EXPECT_TRUE(g_seen.page_file_answered);
  EXPECT_EQ(g_seen.page_file_paths, std::nullopt);
  EXPECT_EQ(g_seen.application_answer_at_end, std::nullopt);
  EXPECT_EQ(g_seen.application_answer, true);
}

}  // namespace

namespace {

// What the test of a dialog on its way saw, on the GTK thread.
struct WaitSeen {
  bool held_before_build = false;  // right after the request, before any chooser existed
  bool chooser_existed_at_request = false;
  bool held_at_map = false;  // when the chooser mapped
  bool answered = false;
  bool held_at_answer = true;  // inside the answer
  bool held_after_answer = true;
};
WaitSeen g_wait;
constexpr const char* kWaitTitle = "On its way";

gboolean on_wait_map(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  GtkWidget* widget = GTK_WIDGET(g_value_get_object(&values[0]));
  if (!GTK_IS_FILE_CHOOSER_DIALOG(widget) || gtk_window_get_title(GTK_WINDOW(widget)) != std::string(kWaitTitle))
    return TRUE;
  g_wait.held_at_map = platform::held_for_dialog();
  // Answered as a person's Cancel, outside the toolkit's mapping of the window.
  platform::run_on_ui_thread([widget] { gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL); });
  return TRUE;
}

bool any_chooser_window() {
  GList* windows = gtk_window_list_toplevels();
  bool found = false;
  for (GList* item = windows; item != nullptr; item = item->next) found |= GTK_IS_FILE_CHOOSER_DIALOG(item->data);
  g_list_free(windows);
  return found;
}

// The window is held from the request, before the chooser is built, and on while it is shown; the answer releases it.
TEST(WebWindowDialogs, TheWindowIsHeldFromAFileDialogsRequestUntilItsAnswer) {
  if (!testing_support::has_display()) {
    GTEST_SKIP() << "no display here; covered by the web_window_dialogs_under_xvfb test";
  }
  const testing_support::PrivateWebFolders folders;
  const platform::WebWindowConfig config = testing_support::test_window_config("Dialog wait", "rvdialogwait");
  platform::WebWindowHandlers handlers;
  handlers.serve_app = [](std::string_view) {
    platform::SchemeReply reply;
    reply.content_type = "text/html";
    reply.body = "<!doctype html><p>page</p>";
    return reply;
  };
  handlers.on_setup = [] {
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_wait_map, nullptr, nullptr);
    platform::run_on_ui_thread([] {
      g_wait.chooser_existed_at_request = any_chooser_window();
      platform::FileDialogOptions options;
      options.title = kWaitTitle;
      options.save = true;
      options.default_path = "clip.mp4";
      options.owner = platform::DialogOwner::Page;
      platform::show_file_dialog(options, [](const std::optional<std::vector<std::string>>&) {
        g_wait.answered = true;
        g_wait.held_at_answer = platform::held_for_dialog();
        platform::run_on_ui_thread([] {
          g_wait.held_after_answer = platform::held_for_dialog();
          platform::quit_web_window(0);
        });
      });
      g_wait.held_before_build = platform::held_for_dialog() && !any_chooser_window();
    });
    return base::Result<void>();
  };
  testing_support::bound_window_run();

  auto ran = platform::run_web_window(config, std::move(handlers));
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(*ran, 0) << "the dialog never answered";
  EXPECT_FALSE(g_wait.chooser_existed_at_request);
  EXPECT_TRUE(g_wait.held_before_build);
  EXPECT_TRUE(g_wait.held_at_map);
  EXPECT_TRUE(g_wait.answered);
  EXPECT_FALSE(g_wait.held_at_answer);
  EXPECT_FALSE(g_wait.held_after_answer);
}

}  // namespace
