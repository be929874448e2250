// The bridge between the page and the native side.
//
// Transport: the page's `window.__REELVANE__` (top frame, page world) hands each call as a DOM event to a relay
// script that runs in an isolated script world in every frame. Only that world sees the WebKit message
// handler, so no page script reaches the native side except through a relay, and each relay reports its own
// frame (top-level or not) and address, which page scripts cannot forge. Answers travel back the same way.
// A call crosses as one JSON text written by the page's JSON.stringify and read by the JSON engine off the GTK
// thread; an answer crosses as one text ("1" + JSON, "2" + an answer that is one string, as it stands, or "0" + error
// text) that the page reads once and the relay passes on without copying; an event's
// payload is written off the GTK thread too. Nothing converts values on the GTK thread, and every character
// arrives: NUL stays NUL, a lone surrogate becomes U+FFFD.
//
// Routing, in arrival order: "shell:<facility>.<operation>" goes to the facilities under the window permissions
// (read by the intake thread, run on the GTK thread); every other name goes to the command dispatcher, which reads
// the call's text on the thread that runs the command. Only the application's own top-level page gets anything
// done; other callers are refused.
//
// Events: page listeners are kept here; every core::emit_event reaches them through the sink installed by
// install_event_delivery (any thread).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "model/json.h"
#include "model/record.h"
#include "platform/web_window.h"

namespace app {

inline constexpr std::string_view kRelayWorld = "reelvane-bridge";
inline constexpr std::string_view kMessageHandler = "reelvane";
inline constexpr std::string_view kCloseRequestedEvent = "reelvane://close-requested";
inline constexpr std::string_view kDragEnterEvent = "reelvane://drag-enter";
inline constexpr std::string_view kDragOverEvent = "reelvane://drag-over";
inline constexpr std::string_view kDragDropEvent = "reelvane://drag-drop";
inline constexpr std::string_view kDragLeaveEvent = "reelvane://drag-leave";
inline constexpr std::string_view kDragCancelledEvent = "reelvane://drag-cancelled";

// The payload of the close request that request_end raises: the application is ending (a signal), so nothing may
// be asked. A close request of the window's close button or the quit key has no payload (null).
struct CloseRequest {
  bool ending = false;

  static constexpr std::string_view kRecordName = "CloseRequestPayload";
  static constexpr auto json_fields() { return std::tuple{model::field("ending", &CloseRequest::ending)}; }
};

struct BridgeScripts {
  std::string page;   // window.__REELVANE__, top frame, page world
  std::string relay;  // every frame, isolated world
};
// `media_base` is the local-media address base that mediaUrl puts before the encoded path; `settings_json` is
// the run's service settings object (service_settings.h), frozen as `window.__REELVANE__.settings`; `start_screen`
// is the first screen the start note named when the application started ("home" or "sign-in", start_note.h), as
// `window.__REELVANE__.startScreen`; `start_home_json` is what the start page's picture of Home shows at a start
// that shows Home (JSON text: {recentProjects: list_recent_projects' reply}, else null), frozen as
// `window.__REELVANE__.startHome`.
BridgeScripts bridge_scripts(std::string_view media_base, std::string_view settings_json = "{}",
                             std::string_view start_screen = "sign-in", std::string_view start_home_json = "null");

// True when a call comes from the top-level frame showing a page of the application's own origin.
bool is_own_top_level_page(bool top_frame, std::string_view frame_url);

// Entry of every page call (GTK thread); reads no more than a command's name at the head of the text. A command
// goes to the dispatcher at once, its text read where it runs; any other call (and any call while earlier ones
// still wait there) goes to one intake thread, which reads the texts in arrival order (read_page_call) and passes
// each call on (handle_read_call). Answers exactly once through `reply`. A call for a file dialog holds the window
// (platform::hold_for_dialog) from its arrival until its answer.
void handle_page_call(platform::PageCall call, platform::PageReply reply);

// A page call once its text is read.
struct ReadCall {
  std::string name;
  model::JsonValue args;  // null when the text had none
  bool top_frame = false;
  std::string frame_url;
};
inline constexpr std::string_view kMalformedCallText = "malformed call";
// Reads {"name": string, "args": any} as a page wrote it (model::parse_page_json: every character kept, a lone
// surrogate as U+FFFD). Error: kMalformedCallText.
base::Result<ReadCall> read_page_call(const platform::PageCall& call);
// Commands go to the dispatcher (from the calling thread); "shell:" facilities run on the GTK thread.
void handle_read_call(ReadCall call, platform::PageReply reply);

// Routes core::emit_event to the page's listeners.
void install_event_delivery();

// Runs the page's registered callback `callback_id` with `payload` (any thread). Channels and later facilities
// answer through it: a channel message is {index, message}, its end {index, end: true}.
void deliver_callback(std::uint64_t callback_id, const model::JsonValue& payload);

// The window's close button (or shell:window.close): the page hears "reelvane://close-requested" and decides;
// without a page listener the window closes at once. GTK thread.
void request_close();
// The application is ending (a signal: a session logging out, a terminal closing, Ctrl+C): the page hears a close
// request whose payload is {"ending": true}, closes a clean project as a quit does and lets the window go without
// asking anything; a project holding work keeps its session for recovery. False when no page listens (nothing
// can answer: the caller ends at once). GTK thread.
bool request_end();

// A file drag from the desktop, forwarded as the five "reelvane://drag-*" events. GTK thread.
void forward_drag(const platform::DragEvent& event);

// A menu item was chosen: the page hears "menu-event" with its id. GTK thread. An item that the page may answer with
// a file dialog (core::may_open_file_dialog) holds the window (platform::hold_for_dialog) from the choice until the
// page has run its listeners; a file dialog the page asks for meanwhile holds it on until it answers
// (handle_page_call). Chosen while the window is held, such an item does nothing: a second Save while the first
// one's dialog is on its way opens no second one.
void forward_menu_choice(const std::string& id);

// Operations of a permitted facility that another subsystem implements (the updater): the handler runs on the
// GTK thread and answers through `reply`. Register before the window opens.
using FacilityHandler = std::function<void(const model::JsonValue& args, platform::PageReply reply)>;
void register_facility_operation(std::string operation, FacilityHandler handler);

// Restarting the application (process.restart) needs the arguments it was started with; run_app records them.
void set_restart_arguments(std::vector<std::string> argv);

// Page listeners forgotten (the page reloaded or navigated). GTK thread.
void forget_page_listeners();

}  // namespace app
