#include "platform/web_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "platform/file_dialog_folders.h"
#include "platform/opener.h"
#include "platform/ui_thread.h"
#include "platform/web_window_internal.h"

namespace platform {
namespace window_host {

// --- the page's dialogs -------------------------------------------------------------------------------------------

// Notes a dialog of `owner` with what closes it unanswered; its key, or 0 for one that is not the page's.
std::uint64_t note_dialog(DialogOwner owner, std::function<void()> close) {
  if (owner != DialogOwner::Page || g_host == nullptr) return 0;
  const std::uint64_t key = ++g_host->last_page_dialog;
  g_host->page_dialogs.emplace(key, std::move(close));
  return key;
}

// The dialog of `key` was answered or closed.
void forget_dialog(std::uint64_t key) {
  if (key != 0 && g_host != nullptr) g_host->page_dialogs.erase(key);
}

void close_page_dialogs() {
  if (g_host == nullptr || g_host->page_dialogs.empty()) return;
  auto open = std::exchange(g_host->page_dialogs, {});
  base::append_log(base::kLogInfo, "Closing " + std::to_string(open.size()) + " dialog(s) of the page that ended");
  for (auto& [key, close] : open) close();
}

// --- alert and confirm as native message boxes ------------------------------------------------------------------

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  if (g_host == nullptr || g_host->config.automation) return FALSE;  // the driver answers dialogs itself
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  webkit_script_dialog_ref(dialog);
  MessageDialogOptions options;
  options.title = g_host->config.title;
  options.message = webkit_script_dialog_get_message(dialog) ?: "";
  options.buttons = type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? MessageButtons::OkCancel : MessageButtons::Ok;
  options.owner = DialogOwner::Page;
  show_message_dialog(options, [dialog, type](bool accepted) {
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, accepted);
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  });
  return TRUE;
}

// --- the busy look while a dialog is on its way ---------------------------------------------------------------

// The cover is a window of the toolkit's own, without pixels, over the whole of the window (the web view's window
// included): the pointer wears its cursor wherever it is in the window, where a cursor set on the window itself
// would give way to the one the page sets on the web view's window, and the clicks land on it, which no widget
// takes. Larger than any screen, so that it covers the window at any size.
constexpr int kBusyCoverSize = 32767;

void show_busy_cover() {
  if (g_host == nullptr || g_host->window == nullptr || !gtk_widget_get_realized(g_host->window)) return;
  GdkWindow* parent = gtk_widget_get_window(g_host->window);
  GdkDisplay* display = gdk_window_get_display(parent);
  if (g_host->busy_cover == nullptr) {
    GdkWindowAttr attributes{};
    attributes.window_type = GDK_WINDOW_CHILD;
    attributes.wclass = GDK_INPUT_ONLY;
    attributes.width = kBusyCoverSize;
    attributes.height = kBusyCoverSize;
    attributes.event_mask = GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK |
                            GDK_POINTER_MOTION_MASK | GDK_TOUCH_MASK;
    GdkCursor* cursor = gdk_cursor_new_from_name(display, "wait");
    if (cursor == nullptr) cursor = gdk_cursor_new_for_display(display, GDK_WATCH);
    attributes.cursor = cursor;
    g_host->busy_cover = gdk_window_new(parent, &attributes, GDK_WA_X | GDK_WA_Y | GDK_WA_CURSOR);
    g_object_unref(cursor);
  }
  gdk_window_show(g_host->busy_cover);  // above the window's other children
  gdk_display_flush(display);
}

void hide_busy_cover() {
  if (g_host == nullptr || g_host->busy_cover == nullptr || gdk_window_is_destroyed(g_host->busy_cover)) return;
  gdk_window_hide(g_host->busy_cover);
  gdk_display_flush(gdk_window_get_display(g_host->busy_cover));
}

void drop_busy_cover() {
  if (g_host == nullptr || g_host->busy_cover == nullptr) return;
  GdkWindow* cover = std::exchange(g_host->busy_cover, nullptr);
  // The window's own went first, and with it its children: only our reference is left.
  if (gdk_window_is_destroyed(cover))
    g_object_unref(cover);
  else
    gdk_window_destroy(cover);
}

// A file dialog's answer on its way: from the request, through the dialog's build on a later turn of the loop, to
// its answer, which comes exactly once.
struct FileDialogRun {
  std::function<void(std::optional<std::vector<std::string>>)> done;  // empty once answered
  std::uint64_t key = 0;                                              // note_dialog's
  GtkFileChooserNative* dialog = nullptr;                             // once built
};

void on_file_dialog_response(GtkNativeDialog*, gint response, gpointer data);

// Answers the file dialog once, with the chosen paths when `response` accepted them, lets it go and releases the
// window.
void finish_file_dialog(const std::shared_ptr<FileDialogRun>& run, gint response) {
  if (!run->done) return;
  auto done = std::exchange(run->done, nullptr);
  forget_dialog(run->key);
  std::optional<std::vector<std::string>> result;
  if (GtkFileChooserNative* native = std::exchange(run->dialog, nullptr)) {
    g_signal_handlers_disconnect_matched(native, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(on_file_dialog_response), nullptr);
    if (response == GTK_RESPONSE_ACCEPT) {
      std::vector<std::string> paths;
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
      for (GSList* item = files; item != nullptr; item = item->next) paths.emplace_back(static_cast<char*>(item->data));
      g_slist_free_full(files, g_free);
      result = std::move(paths);
    }
    g_object_unref(native);
  }
  release_for_dialog();
  done(std::move(result));
}

void on_file_dialog_response(GtkNativeDialog*, gint response, gpointer data) {
  const auto run = *static_cast<std::shared_ptr<FileDialogRun>*>(data);  // the disconnect frees `data`
  finish_file_dialog(run, response);
}

// A message box's answer on its way.
struct MessageRun {
  std::function<void(bool accepted)> done;
  bool closing_accepts = false;
  std::uint64_t key = 0;  // note_dialog's
};

}  // namespace window_host

using namespace window_host;

namespace window_host {

// Builds and shows the dialog of `run`, unless it was answered meanwhile (the page that asked for it went).
void build_file_dialog(const FileDialogOptions& options, const std::shared_ptr<FileDialogRun>& run) {
  if (!run->done) return;
  GtkWindow* parent = g_host != nullptr && g_host->window != nullptr ? GTK_WINDOW(g_host->window) : nullptr;
  const GtkFileChooserAction action = options.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                             parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple && !options.save);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const auto& filter : options.filters) {
    GtkFileFilter* file_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(file_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      // Patterns are case-sensitive: accept "mp4" and "MP4" alike.
      std::string pattern = "*.";
      for (const char c : extension) {
        const auto ch = static_cast<unsigned char>(c);
        if (std::isalpha(ch)) {
          pattern += '[';
          pattern += static_cast<char>(std::tolower(ch));
          pattern += static_cast<char>(std::toupper(ch));
          pattern += ']';
        } else {
          pattern += c;
        }
      }
      gtk_file_filter_add_pattern(file_filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, file_filter);
  }
  // Without a folder of its own the toolkit would open in the process's working folder.
  if (const auto start = file_dialog_start_folder(options))
    gtk_file_chooser_set_current_folder(chooser, start->c_str());
  if (!options.default_path.empty()) {
    const std::filesystem::path path(options.default_path);
    std::error_code ec;
    if (path.is_absolute() && std::filesystem::is_directory(path, ec)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else if (options.save) {
      if (path.parent_path().is_absolute() && std::filesystem::is_directory(path.parent_path(), ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
      }
      gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    } else if (std::filesystem::exists(path, ec)) {
      gtk_file_chooser_set_filename(chooser, path.c_str());
    }
  }
  run->dialog = dialog;
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_file_dialog_response), new std::shared_ptr<FileDialogRun>(run),
      +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<FileDialogRun>*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace window_host

void show_file_dialog(const FileDialogOptions& options,
                      std::function<void(std::optional<std::vector<std::string>> paths)> done) {
  hold_for_dialog();
  auto run = std::make_shared<FileDialogRun>();
  run->done = [options, done = std::move(done)](std::optional<std::vector<std::string>> paths) {
    if (paths && !paths->empty()) remember_file_dialog_choice(options, paths->front());
    done(std::move(paths));
  };
  run->key = note_dialog(options.owner, [run] {
    if (run->dialog != nullptr) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(run->dialog));
    finish_file_dialog(run, GTK_RESPONSE_CANCEL);
  });
  // The busy look reaches the screen on the loop's next turn; the build, which keeps the loop from turning for as
  // long as it takes, comes after it.
  run_on_ui_thread([options, run] { build_file_dialog(options, run); });
}

void hold_for_dialog() {
  if (g_host == nullptr) return;
  if (g_host->dialog_holds++ == 0) show_busy_cover();
}

void release_for_dialog() {
  if (g_host == nullptr || g_host->dialog_holds == 0) return;
  if (--g_host->dialog_holds == 0) hide_busy_cover();
}

bool held_for_dialog() { return g_host != nullptr && g_host->dialog_holds > 0; }

namespace {

// A message box draws its text below an empty title bar of its own when the toolkit decorates the window itself; where
// it does not (no compositing display), the text would touch the box's top edge: it gets the spacing of the box's
// sides there instead.
void give_message_its_top_spacing(GtkWidget* dialog) {
  gtk_widget_realize(dialog);
  if (gtk_style_context_has_class(gtk_widget_get_style_context(dialog), GTK_STYLE_CLASS_CSD)) return;
  GtkWidget* text_row = gtk_widget_get_parent(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog)));
  if (text_row == nullptr) return;
  gtk_widget_set_margin_top(text_row, gtk_widget_get_margin_start(text_row));
}

}  // namespace

bool show_start_message(const std::string& title, const std::string& message) {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  give_message_its_top_spacing(dialog);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();  // the box leaves the screen before the process ends
  return true;
}

void show_message_dialog(const MessageDialogOptions& options, std::function<void(bool accepted)> done) {
  GtkWindow* parent = g_host != nullptr && g_host->window != nullptr ? GTK_WINDOW(g_host->window) : nullptr;
  const GtkMessageType type = options.kind == MessageKind::Warning    ? GTK_MESSAGE_WARNING
                              : options.kind == MessageKind::Error    ? GTK_MESSAGE_ERROR
                              : options.buttons == MessageButtons::Ok ? GTK_MESSAGE_INFO
                                                                      : GTK_MESSAGE_QUESTION;
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, GTK_BUTTONS_NONE, "%s", options.message.c_str());
  if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  give_message_its_top_spacing(dialog);
  switch (options.buttons) {
    case MessageButtons::Ok:
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.empty() ? "_OK" : options.ok_label.c_str(),
                            GTK_RESPONSE_ACCEPT);
      break;
    case MessageButtons::OkCancel:
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label.empty() ? "_Cancel" : options.cancel_label.c_str(),
                            GTK_RESPONSE_REJECT);
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.empty() ? "_OK" : options.ok_label.c_str(),
                            GTK_RESPONSE_ACCEPT);
      break;
    case MessageButtons::YesNo:
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label.empty() ? "_No" : options.cancel_label.c_str(),
                            GTK_RESPONSE_REJECT);
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.empty() ? "_Yes" : options.ok_label.c_str(),
                            GTK_RESPONSE_ACCEPT);
      break;
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  auto* run = new MessageRun{std::move(done), options.closing_accepts, 0};
  run->key = note_dialog(options.owner, [dialog] { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT); });
  g_signal_connect(
      dialog, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
        std::unique_ptr<MessageRun> run(static_cast<MessageRun*>(data));
        g_signal_handlers_disconnect_by_data(box, data);
        forget_dialog(run->key);
        // Escape and the box's close button answer GTK_RESPONSE_DELETE_EVENT.
        run->done(response == GTK_RESPONSE_ACCEPT || (run->closing_accepts && response == GTK_RESPONSE_DELETE_EVENT));
        gtk_widget_destroy(GTK_WIDGET(box));
      }),
      run);
  gtk_widget_show(dialog);
}

}  // namespace platform
