// The one window host that the parts of the web window share: the GTK window, its web view and menu bar, the
// handlers and the state of a file drag, and the signal handlers that web_window.cpp connects. Each part lives
// in its own file: web_window.cpp (the window host), web_window_pages.cpp (page calls, the application scheme
// and navigation), web_window_drops.cpp (file drops), web_window_menu.cpp (menu building),
// web_window_dialogs.cpp (dialogs) and web_window_display.cpp (the display's connection). Internal to those files;
// GTK thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/web_window.h"

namespace platform::window_host {

struct DragState {
  bool active = false;    // an external file drag is over the view and is ours
  bool entered = false;   // the enter event went out
  bool dropping = false;  // waiting for the data of a drop
  guint leave_source = 0;
  double x = 0;
  double y = 0;
};

// An accelerator of a menu item that acts before the page sees the key (MenuItem::before_page).
struct EarlyAccelerator {
  guint key = 0;  // lower case
  GdkModifierType modifiers = static_cast<GdkModifierType>(0);
  GtkWidget* item = nullptr;  // the menu item, owned by the menu bar
};

struct Host {
  WebWindowConfig config;
  WebWindowHandlers handlers;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menu_bar = nullptr;
  GtkAccelGroup* accel_group = nullptr;
  std::vector<EarlyAccelerator> early_accelerators;  // of the installed menu bar
  WebKitWebView* view = nullptr;
  gulong glows_handler = 0;                  // the box's "draw" handler of the start glows; 0 once the page has drawn
  gulong glows_cover_handler = 0;            // the view's "draw" handler that lays them over it until then
  cairo_surface_t* glows_picture = nullptr;  // the start glows painted for the view's size, copied at each redraw
  int glows_width = 0;
  int glows_height = 0;
  // The page's process ended and no page has drawn since: the view shows the dead page as gone.
  bool page_gone = false;
  std::uint64_t page_ends = 0;  // counts the ends of the page's process
  int exit_code = 0;
  bool loop_running = false;
  DragState drag;
  // The page's open dialogs (DialogOwner::Page), each with what closes it unanswered, by a key of its own.
  std::map<std::uint64_t, std::function<void()>> page_dialogs;
  std::uint64_t last_page_dialog = 0;
  // Holds of the window while a dialog is on its way (hold_for_dialog), and the input-only window over the whole
  // window that shows them with the busy cursor and takes the clicks meanwhile; created at the first hold.
  int dialog_holds = 0;
  GdkWindow* busy_cover = nullptr;
};

extern Host* g_host;  // GTK thread only; set by run_web_window

// The display's connection (web_window_display.cpp): once the toolkit is up, a broken connection to the X server
// reaches handlers.on_display_lost before the process ends, instead of ending it without a word.
void watch_display_connection();

// Page calls, the application scheme and navigation (web_window_pages.cpp).
inline constexpr const char* kEchoHandler = "reelvane_echo";
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer);
gboolean on_echo_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer);
void on_app_request(WebKitURISchemeRequest* request, gpointer);
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer);
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);

// Alert and confirm of the page as native message boxes (web_window_dialogs.cpp).
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer);
// Closes the page's open dialogs as if cancelled: its process ended (web_window_dialogs.cpp).
void close_page_dialogs();
// A key in the window, before anything else sees it (web_window_menu.cpp): nothing while the window is held for a
// dialog; the accelerators of the menu items that act before the page act at once.
gboolean on_window_key(GtkWidget*, GdkEventKey* event, gpointer);
// The window goes: so does the busy look's window (web_window_dialogs.cpp).
void drop_busy_cover();

// File drags from the desktop (web_window_drops.cpp).
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer);
void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer);
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer);
void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint,
                           guint time, gpointer);

}  // namespace platform::window_host
