// The application window: a GTK window holding the menu bar and one WebKit web view, the URI scheme the view
// loads the embedded interface from, the transport of page calls, script evaluation in the page, file drops, native
// alert/confirm boxes and the close request. The parts live in their own files around one shared host
// (web_window_internal.h): the window host (web_window.cpp), page calls, the scheme and navigation
// (web_window_pages.cpp), file drops (web_window_drops.cpp), menu building (web_window_menu.cpp), dialogs
// (web_window_dialogs.cpp) and the display's connection (web_window_display.cpp).
//
// Threads: `run_web_window` runs the GTK main loop on the calling (main) thread. Every other function must be
// called on the GTK thread, except `call_in_page` and `quit_web_window`, which any thread may call.
// Handlers run on the GTK thread and must not block.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "model/json.h"
#include "platform/menu.h"

namespace platform {

// A radial gradient of one colour around a centre placed from a corner of the page area, in logical pixels:
// the centre lies `x` from the left (from the right when from_right) and `y` from the top (from the bottom when
// from_bottom) of the area; the gradient's stops run from the centre (offset 0) to `radius` (offset 1). With
// `in_shares`, `x` and `y` are shares (0 to 1) of the area's width and height instead, and the gradient reaches the
// area's corner farthest from the centre (`radius` unused), as a style sheet's "circle at x% y%" does.
struct BackgroundGlow {
  bool from_right = false;
  bool from_bottom = false;
  bool in_shares = false;
  double x = 0;
  double y = 0;
  double radius = 0;
  double red = 0;  // 0 to 1
  double green = 0;
  double blue = 0;
  std::vector<std::pair<double, double>> stops;  // (offset 0 to 1, opacity 0 to 1), in order
};

struct WebWindowConfig {
  std::string label = "main";
  std::string title;
  int width = 1200;  // logical pixels; the size the window returns to when restored
  int height = 800;
  int min_width = 900;
  int min_height = 600;
  bool start_maximized = true;
  // What the window and the web view show before the page paints ("#rrggbb"; empty: the toolkit's own colours).
  std::string background_color;
  // Soft round glows of the start page's background (the first screen's: the sign-in's, or Home's backdrop), which
  // the window draws under the web view and over what the
  // view shows until the page has drawn, so that the window's first picture already wears the start page's colours
  // and layout and no picture of the view before the page's own (its plain colour) takes them away; they are drawn
  // no more once the page has drawn. None: the plain colour.
  std::vector<BackgroundGlow> background_glows;
  std::string app_scheme;       // e.g. "reelvane": served by WebWindowHandlers::serve_app
  std::string start_url;        // first page, under app_scheme: loaded from serve_app's markup for it (start_page.h)
  std::string page_script;      // injected into the top frame's page world at document start
  std::string relay_script;     // injected into every frame's relay world at document start
  std::string relay_world;      // the isolated script world that alone sees the message handler
  std::string message_handler;  // handler name, registered in relay_world only
  bool automation = false;      // let WebKitWebDriver drive the window (adds the echo handler for benchmarks)
  std::string application_name;
  std::string application_version;
  // The program's name for the toolkit and the web engine: the window's class, and the folders of the web view's
  // stores (<user data folder>/<name>, <user cache folder>/<name>: the sign-in state among them). Set, it holds
  // whatever the executable's file is called (a link or a launcher under another name would otherwise start with
  // stores of its own, the person signed out). Empty: the executable's file name.
  std::string program_name;
  // The folder whose shared libraries every web view process loads (the page collector; see
  // web_process/page_collector.h): the application's own, beside its executable. Empty: none.
  std::string web_process_extensions_folder;
  // The window's icon: icon_size by icon_size pixels, 4 bytes each (RGBA, not premultiplied), row by row.
  // Empty: the toolkit's default icon.
  std::string icon_rgba;
  int icon_size = 0;
};

// A response of the application scheme.
struct SchemeReply {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// One message that arrived through the relay, with the facts the relay world reported about its frame. The call
// itself stays the text the page wrote (JSON: {"name": ..., "args": ...}); the GTK thread only hands it over, and
// it is read elsewhere.
struct PageCall {
  std::string call_json;
  bool top_frame = false;  // the calling frame is the top-level frame
  std::string frame_url;   // location.href of the calling frame
  // Answers with a value that is one string, given as the string itself: the page gets it as it stands, with
  // nothing to write or parse. Set by the window; it and the call's PageReply share the one answer.
  std::function<void(std::string text)> reply_with_string;
};
// Answers a PageCall exactly once, from any thread: ok with a JSON text, or an error text. The text reaches the
// page whole (NUL characters included); bytes that are not UTF-8 arrive as U+FFFD.
using PageReply = std::function<void(bool ok, std::string text)>;

enum class DragKind { Enter, Over, Drop, Leave, Cancelled };

// Why the web view's process ended.
enum class PageProcessEnd { Crashed, ExceededMemory, EndedByApplication };
struct DragEvent {
  DragKind kind = DragKind::Enter;
  std::vector<std::string> paths;  // Enter and Drop
  double x = 0;                    // pointer position in the view, logical pixels
  double y = 0;
};

struct WebWindowHandlers {
  std::function<SchemeReply(std::string_view path)> serve_app;
  std::function<void(PageCall call, PageReply reply)> on_call;
  std::function<base::Result<void>()> on_setup;  // once, after the window exists; an error ends the start
  std::function<void()> on_close_requested;      // the user (or the page) asked to close; the window stays
  std::function<void()> on_destroyed;            // the window is being destroyed; the loop ends after this
  std::function<void(std::string id)> on_menu;   // an application menu item was chosen
  std::function<void(DragEvent event)> on_drag;  // files dragged from the desktop
  std::function<void()> on_terminate;            // SIGTERM, SIGHUP or SIGINT arrived (GTK thread)
  std::function<void()> on_page_committed;       // the top frame started showing a new document
  // The engine's view of the web view's process: false when it stopped answering, true when it answers again.
  std::function<void(bool responsive)> on_page_responsive;
  // The web view's process ended (a crash, a kill, end_page_process). Until the handler loads the interface again
  // (reload_page), if it does, and the page loaded next has drawn, the view shows the window's bare background
  // instead of the dead page's last picture, which would look alive.
  std::function<void(PageProcessEnd why)> on_web_process_ended;
  // The connection to the display broke (the X server ended): the toolkit cannot go on, and the process ends with
  // exit code 1 as soon as this returns. It runs on the GTK thread, in the middle of whatever toolkit call found the
  // display gone: it may block (on files, on other threads) but must not touch the window or the toolkit, and work
  // it posts to the GTK thread never runs.
  std::function<void()> on_display_lost;
};

// The web engine's processes take the process environment as they start. This gives them a bound of
// kWebEngineMallocArenas on the C library's allocation arenas, unless the environment already sets one (which then
// reaches every process as before); the application environment store keeps the bound from the workers. Call it
// first in main, while the process has one thread.
inline constexpr const char* kMallocArenasVariable = "MALLOC_ARENA_MAX";
inline constexpr const char* kWebEngineMallocArenas = "2";
void bound_web_engine_malloc_arenas();

// Creates the window from `config`, calls on_setup, and runs the main loop until quit_web_window or the
// window's destruction. Returns the exit code given to quit_web_window (0 after a destruction).
// Errors: GTK cannot open a display, or on_setup failed ("Failed to setup app: {}").
base::Result<int> run_web_window(const WebWindowConfig& config, WebWindowHandlers handlers);

// Ends the main loop with `exit_code` (any thread).
void quit_web_window(int exit_code);

// Runs `body`, the body of a function whose parameters are `number` and `text`, in the top frame's page world with
// those values (any thread; dropped when the window is gone). The body is compiled once however often it runs with
// other values, where the engine would compile each script text anew and keep what it compiled, by the text, in a
// cache of up to a few thousand entries. Bytes of `text` that are no UTF-8 arrive as U+FFFD.
void call_in_page(std::string_view body, double number, std::string text);
// As call_in_page, then runs `ran` on the GTK thread once the page has run the body, or could not (no window, no
// page, the page's process ended).
void call_in_page(std::string_view body, double number, std::string text, std::function<void()> ran);

// Replaces the window's menu bar. Accelerators act while the web view has the keyboard focus.
base::Result<void> install_menu(const MenuBar& menu);

// --- the window (GTK thread) -------------------------------------------------------------------------------
void set_window_title(const std::string& title);
void destroy_window();  // closes at once, without a close request
void present_window();  // un-minimises, then focuses

struct Size {
  int width = 0;
  int height = 0;
};
struct Position {
  int x = 0;
  int y = 0;
};
struct WindowState {
  bool exists = false;
  std::string title;
  bool fullscreen = false;
  bool visible = false;
  bool decorated = true;
  bool resizable = true;
  Size outer_size;  // the window's size with its frame, physical pixels
  Position inner_position;
  Position outer_position;
  double scale_factor = 1;
  std::string theme;  // "light" or "dark"
};
WindowState window_state();

// Whether the display stamps the person's clicks and keys with the machine's monotonic clock in milliseconds. The
// web engine hands each of the page's input events that stamp on the page's own clock (the event's timeStamp): when
// the display took the press or the key, however long it then waited in the queues. False when the display keeps
// another clock (a display on another machine, a 32-bit time that wrapped) or there is no window: the stamps then
// say nothing about when the person acted. Asks the display server (one round trip).
bool input_times_follow_page_clock();

// The URI of the top frame's current page ("" before the first load).
std::string current_page_uri();

// Ends the web view's process (one that stopped answering); on_web_process_ended then reports it
// (EndedByApplication).
void end_page_process();

// Loads the interface again: the top frame's page (the first page as at the start), in a new web view process when
// the last one ended. A new process opens the display before anything else: a display that went away ends the
// application here (on_display_lost) rather than in a process that could not start.
void reload_page();

// Asks the page's process for one full collection of the page's script heap: what the page no longer reaches (the
// pictures, videos and frames of screens it has taken down) goes now rather than at the engine's next full
// collection, which may come much later. `done` runs later on the GTK thread, exactly once: ok once the page's
// process has collected; an error text when there is no page, the page's process ended first, or it does not
// answer the message (no page collector loaded). The page's process collects on its own main thread, between two
// of the page's tasks; the GTK thread does not wait for it.
void collect_page_garbage(std::function<void(base::Result<void>)> done);

// --- desktop dialogs (GTK thread; `done` runs later on the GTK thread) ------------------------------------
// Whose a dialog is. The page's dialogs (its alert and confirm boxes, and the file and message dialogs it asked for)
// go with the page's process: when that ends, they close as if cancelled (`done` gets nullopt or false), for no page
// is left to take the answer, and the page loaded next starts without them. The application's own dialogs stay.
enum class DialogOwner { Application, Page };

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots
};
struct FileDialogOptions {
  std::string title;
  bool save = false;       // a save dialog (one file)
  bool directory = false;  // pick folders instead of files
  bool multiple = false;   // more than one path
  std::vector<FileFilter> filters;
  std::string default_path;  // a folder, a file, or (save) a file name
  DialogOwner owner = DialogOwner::Application;
};
// `done` receives the chosen paths, or nullopt when cancelled. The window is held (hold_for_dialog) from the call
// until the answer, and the dialog is built on a later turn of the loop, once the busy look is on the screen: on a
// loaded machine the toolkit takes seconds to build and map a file chooser.
void show_file_dialog(const FileDialogOptions& options,
                      std::function<void(std::optional<std::vector<std::string>> paths)> done);

// A request that opens a dialog was taken and its dialog is on its way. While any hold stands, the window shows
// it: the busy cursor over the whole window, whatever cursor the page asks for, and clicks and keys in the window
// do nothing (they would otherwise reach the page behind the coming dialog). Holds are counted: each
// hold_for_dialog is ended by one release_for_dialog. GTK thread.
void hold_for_dialog();
void release_for_dialog();
bool held_for_dialog();

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };
struct MessageDialogOptions {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons = MessageButtons::Ok;
  std::string ok_label;      // optional label of the accepting button
  std::string cancel_label;  // optional label of the other button
  DialogOwner owner = DialogOwner::Application;
  // Escape, or closing the box, takes the accepting button rather than the other one: for a question whose other
  // button ends something.
  bool closing_accepts = false;
};
// `done` receives true for OK/Yes, false otherwise (also when the box is closed, unless closing_accepts).
void show_message_dialog(const MessageDialogOptions& options, std::function<void(bool accepted)> done);

// A message for a start that does not open its window (before any window, on the calling thread): a modal message box
// when a display can be opened, shown until the person closes it; true when it was shown. Whatever happens, the caller
// says the same on standard error.
bool show_start_message(const std::string& title, const std::string& message);

// --- helpers, exposed for tests ------------------------------------------------------------------------------
// Sends the page's process a message without parameters named `name` and hands `done` (GTK thread) the name of
// the answer, or an error text as collect_page_garbage does. GTK thread.
void ask_page_process(const std::string& name, std::function<void(base::Result<std::string>)> done);

// Local paths of the file:// entries of a text/uri-list ("#" comment lines and other schemes skipped).
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

}  // namespace platform
