#include "app/bridge.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/context.h"
#include "app/facilities.h"
#include "app/permissions.h"
#include "base/log.h"
#include "base/text.h"
#include "core/app_handle.h"
#include "core/command_threads.h"
#include "core/commands.h"
#include "core/events.h"
#include "core/menu.h"
#include "core/native_events.h"
#include "model/json_reader.h"
#include "model/json_writer.h"
#include "platform/ui_thread.h"

namespace app {
namespace {

constexpr std::string_view kCallEvent = "reelvane-bridge:call";
constexpr std::string_view kReplyEvent = "reelvane-bridge:reply";
constexpr std::string_view kShellPrefix = "shell:";

// The page world's object. It keeps its own references to the globals it uses, so a page script that
// replaces them later does not break the bridge.
constexpr std::string_view kPageScript = R"JS((function () {
  "use strict";
  if (window.__REELVANE__) return;
  var CALL = "@CALL@", REPLY = "@REPLY@", MEDIA_BASE = "@MEDIA@", SETTINGS = @SETTINGS@, START_HOME = @START_HOME@;
  var doc = document, parse = JSON.parse, stringify = JSON.stringify, Custom = CustomEvent;
  var encode = encodeURIComponent, freeze = Object.freeze;
  var pending = new Map(), callbacks = new Map(), nextCall = 1, nextCallback = 1;
  // A reply is "{id}:" and the native side's text: "1" + the answer's JSON, "2" + an answer that is one string,
  // as it stands (nothing to parse), or "0" + the error text.
  doc.addEventListener(REPLY, function (event) {
    var detail = event.detail;
    if (typeof detail !== "string") return;
    var cut = detail.indexOf(":");
    var id = Number(detail.slice(0, cut));
    var entry = cut > 0 && pending.get(id);
    if (!entry) return;
    pending.delete(id);
    var tag = detail.charAt(cut + 1), text = detail.slice(cut + 2);
    if (tag === "2") { entry.resolve(text); return; }
    if (tag !== "1") { entry.reject(text); return; }
    var value;
    try { value = parse(text); } catch (e) { entry.reject("malformed answer"); return; }
    entry.resolve(value === undefined ? null : value);
  });
  // A call is "{id}:" and one JSON text {name, args}, which crosses to the native side as it stands.
  function invoke(name, args) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++, detail;
      try {
        detail = id + ":" + stringify({ name: String(name), args: args === undefined ? {} : args });
      } catch (error) {
        reject(String(error && error.message ? error.message : error));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      doc.dispatchEvent(new Custom(CALL, { detail: detail }));
    });
  }
  function registerCallback(fn, once) {
    var id = nextCallback++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function callback(id, payload) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    try { entry.fn(payload); } catch (error) { console.error(error); }
  }
  function mediaUrl(path) { return MEDIA_BASE + "/" + encode(String(path)); }
  if (SETTINGS.firebase) freeze(SETTINGS.firebase);
  function freezeAll(value) {
    if (value && typeof value === "object") {
      Object.keys(value).forEach(function (key) { freezeAll(value[key]); });
      freeze(value);
    }
    return value;
  }
  Object.defineProperty(window, "__REELVANE__", {
    value: freeze({ label: "@LABEL@", startScreen: "@START@", startHome: freezeAll(START_HOME),
                    invoke: invoke, registerCallback: registerCallback,
                    unregisterCallback: unregisterCallback, mediaUrl: mediaUrl, settings: freeze(SETTINGS),
                    __callback: callback }),
    enumerable: false, configurable: false, writable: false
  });
})();)JS";

// The relay, in an isolated world of every frame. What it reports about its frame comes from this world's own
// view of the frame, which page scripts cannot change.
constexpr std::string_view kRelayScript = R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers["@HANDLER@"];
  if (!handler) return;
  var CALL = "@CALL@", REPLY = "@REPLY@", Custom = CustomEvent;
  var top = window.top === window ? "1" : "0", doc = document, loc = location;
  // Passes the call on as one text: whether this is the top frame, the frame's address (a serialised address
  // never holds a line feed), a line feed, and the page's "{id}:{call}" untouched. The native side answers with
  // the page's whole reply, "{id}:" included, which goes back as it stands: nothing is parsed or copied here.
  doc.addEventListener(CALL, function (event) {
    var detail = event.detail;
    if (typeof detail !== "string") return;
    var cut = detail.indexOf(":");
    var id = detail.slice(0, cut);
    if (cut <= 0 || !/^[0-9]+$/.test(id)) return;
    function answer(wire) { doc.dispatchEvent(new Custom(REPLY, { detail: wire })); }
    handler.postMessage(top + String(loc.href) + "\n" + detail)
      .then(function (wire) { answer(typeof wire === "string" ? wire : id + ":0malformed answer"); },
            function (error) { answer(id + ":0" + String(error && error.message ? error.message : error)); });
  });
})();)JS";

// Puts each value in place of its key, in one pass: nothing inside a value is read again (a value may hold the
// person's own text).
std::string fill(std::string_view text, const std::vector<std::pair<std::string_view, std::string_view>>& values) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const auto found = std::find_if(values.begin(), values.end(),
                                    [&](const auto& value) { return text.substr(at).starts_with(value.first); });
    if (found == values.end()) {
      out += text[at++];
      continue;
    }
    out += found->second;
    at += found->first.size();
  }
  return out;
}

struct PageListener {
  std::uint64_t id;
  std::string event;
  std::string target;  // empty: hears the event wherever it is emitted
  std::uint64_t handler;
};
std::vector<PageListener> g_listeners;  // GTK thread only
std::uint64_t g_next_listener_id = 1;   // GTK thread only

core::AppHandle g_app_handle;

std::mutex g_facilities_mutex;
std::map<std::string, FacilityHandler, std::less<>> g_facilities;  // guarded by g_facilities_mutex

std::vector<std::string> g_restart_argv;  // written once by run_app before the window opens

// Reads the calls' texts off the GTK thread, one at a time in arrival order: synchronous commands keep their order,
// and a facility call (an event listener, say) still takes effect before any later call does.
core::SerialThread& call_intake() {
  static auto* intake = new core::SerialThread();  // never destroyed: calls may arrive until the process ends
  return *intake;
}
// Calls handed to the intake and not yet passed on. While there are any, later calls queue behind them.
std::atomic<int> g_intake_waiting{0};

// The name of a command call read from the head of its text, as the page writes it: {"name":"...", ...}.
// nullopt for a facility, a name with escapes or control characters, a long name or any other head: such a call
// goes through the intake.
std::optional<std::string> command_name_at_head(std::string_view text) {
  constexpr std::string_view kHead = "{\"name\":\"";
  constexpr size_t kLongestName = 128;
  if (!text.starts_with(kHead)) return std::nullopt;
  const std::string_view rest = text.substr(kHead.size(), kLongestName + 1);
  for (size_t at = 0; at < rest.size(); ++at) {
    const auto byte = static_cast<unsigned char>(rest[at]);
    if (byte == '\\' || byte < 0x20) return std::nullopt;
    if (byte != '"') continue;
    const std::string_view name = rest.substr(0, at);
    if (name.starts_with(kShellPrefix) || !base::is_valid_utf8(name)) return std::nullopt;
    return std::string(name);
  }
  return std::nullopt;
}

// Whether a call's text, as the page writes it, asks for a file dialog.
bool asks_for_file_dialog(std::string_view text) {
  for (const std::string_view head : {R"({"name":"shell:dialog.open")", R"({"name":"shell:dialog.save")"}) {
    if (text.starts_with(head)) return true;
  }
  return false;
}

core::CommandCall command_call(std::string name, bool own_page, platform::PageReply reply) {
  core::CommandCall command;
  command.name = std::move(name);
  command.caller = own_page ? core::CallerKind::AppTopLevelPage : core::CallerKind::OtherFrameOrOrigin;
  command.app = &g_app_handle;
  command.respond = [reply = std::move(reply)](core::CommandAnswer answer) {
    reply(answer.ok, std::move(answer.text));
  };
  return command;
}

// Hands a payload to a callback of the page: the body runs as one function, compiled once, with the callback's
// number and the payload's JSON text as its values. A script per delivery, the payload written into it, would be
// compiled anew each time, and the engine keeps what it compiles by the script's text, up to a few thousand
// scripts: a session's progress events filled that cache, 8 to 20 MB of the page's memory.
constexpr std::string_view kCallbackBody =
    "window.__REELVANE__&&window.__REELVANE__.__callback(number,JSON.parse(text))";

void call_back(std::uint64_t id, std::string payload_json) {
  platform::call_in_page(kCallbackBody, static_cast<double>(id), std::move(payload_json));
}

// GTK thread. `payload_json` is the payload's JSON text, written off the GTK thread. With `heard`, runs it once every
// listener reached has run (or could not), at once when none is.
void deliver_to_listeners(const std::string& target, const std::string& name, const std::string& payload_json,
                          std::function<void()> heard = nullptr) {
  // Each delivery holds a share of `heard`; the last one to go runs it.
  struct Heard {
    explicit Heard(std::function<void()> then) : run(std::move(then)) {}
    Heard(const Heard&) = delete;
    Heard& operator=(const Heard&) = delete;
    ~Heard() { run(); }
    std::function<void()> run;
  };
  const auto all_heard = heard ? std::make_shared<Heard>(std::move(heard)) : nullptr;
  for (const auto& listener : g_listeners) {
    if (listener.event != name) continue;
    if (!target.empty() && !listener.target.empty() && listener.target != target) continue;
    std::string record = "{\"event\":";
    model::append_json_string(record, name);
    record += ",\"id\":" + std::to_string(listener.id) + ",\"payload\":" + payload_json + "}";
    if (all_heard)
      platform::call_in_page(kCallbackBody, static_cast<double>(listener.handler), std::move(record), [all_heard] {});
    else
      call_back(listener.handler, std::move(record));
  }
}

bool has_listener(std::string_view event) {
  for (const auto& listener : g_listeners) {
    if (listener.event == event) return true;
  }
  return false;
}

model::JsonValue position_of(const platform::DragEvent& event) {
  model::JsonValue position = model::JsonValue::object();
  position.set("x", event.x);
  position.set("y", event.y);
  return position;
}

}  // namespace

base::Result<ReadCall> read_page_call(const platform::PageCall& call) {
  auto value = model::parse_page_json(call.call_json);
  if (!value || !value->is_object()) return base::fail(std::string(kMalformedCallText));
  const model::JsonValue* name = value->find("name");
  if (name == nullptr || !name->is_string()) return base::fail(std::string(kMalformedCallText));
  ReadCall read;
  read.name = name->as_string();
  if (model::JsonValue* args = value->find("args")) read.args = std::move(*args);
  read.top_frame = call.top_frame;
  read.frame_url = call.frame_url;
  return read;
}

BridgeScripts bridge_scripts(std::string_view media_base, std::string_view settings_json, std::string_view start_screen,
                             std::string_view start_home_json) {
  const std::vector<std::pair<std::string_view, std::string_view>> values = {
      {"@CALL@", kCallEvent},        {"@REPLY@", kReplyEvent},         {"@MEDIA@", media_base},
      {"@LABEL@", kWindowLabel},     {"@HANDLER@", kMessageHandler},   {"@START@", start_screen},
      {"@SETTINGS@", settings_json}, {"@START_HOME@", start_home_json}};
  return {fill(kPageScript, values), fill(kRelayScript, values)};
}

bool is_own_top_level_page(bool top_frame, std::string_view frame_url) {
  if (!top_frame) return false;
  if (frame_url.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
  const std::string_view rest = frame_url.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

void handle_page_call(platform::PageCall call, platform::PageReply reply) {
  if (asks_for_file_dialog(call.call_json)) {
    platform::hold_for_dialog();
    reply = [reply = std::move(reply)](bool ok, std::string text) {
      reply(ok, std::move(text));
      platform::run_on_ui_thread(platform::release_for_dialog);
    };
  }
  // A command whose name stands plainly at the head of its text goes straight to the dispatcher, which reads the
  // whole text on the thread that runs the command; unless earlier calls still wait in the intake.
  if (g_intake_waiting.load() == 0) {
    if (auto name = command_name_at_head(call.call_json)) {
      const bool own_page = is_own_top_level_page(call.top_frame, call.frame_url);
      core::CommandCall command = command_call(*name, own_page, reply);
      if (call.reply_with_string) {  // a string answer crosses as it stands
        command.string_answers = true;
        command.respond = [reply = std::move(reply),
                           string_reply = std::move(call.reply_with_string)](core::CommandAnswer answer) {
          if (answer.is_string)
            string_reply(std::move(answer.text));
          else
            reply(answer.ok, std::move(answer.text));
        };
      }
      command.read_args = [name = std::move(*name), call = std::move(call)]() -> base::Result<model::JsonValue> {
        auto read = read_page_call(call);
        if (!read || read->name != name) return base::fail(std::string(kMalformedCallText));
        return std::move(read->args);
      };
      core::invoke_handler(std::move(command));
      return;
    }
  }
  g_intake_waiting.fetch_add(1);
  call_intake().post([call = std::move(call), reply = std::move(reply)]() mutable {
    auto read = read_page_call(call);
    if (!read)
      reply(false, read.error());
    else
      handle_read_call(std::move(read).value(), std::move(reply));
    g_intake_waiting.fetch_sub(1);
  });
}

void handle_read_call(ReadCall call, platform::PageReply reply) {
  const bool own_page = is_own_top_level_page(call.top_frame, call.frame_url);
  if (call.name.starts_with(kShellPrefix)) {
    // Facilities work on the window: they run on the GTK thread.
    platform::run_on_ui_thread([call = std::move(call), own_page, reply = std::move(reply)]() mutable {
      const std::string operation = call.name.substr(kShellPrefix.size());
      if (!facility_call_allowed(operation, kWindowLabel, own_page)) {
        reply(false, facility_refusal_text(operation));
        return;
      }
      FacilityHandler plugged;
      {
        std::lock_guard lock(g_facilities_mutex);
        if (auto found = g_facilities.find(operation); found != g_facilities.end()) plugged = found->second;
      }
      if (plugged)
        plugged(call.args, std::move(reply));
      else
        run_facility(operation, call.args, reply);
    });
    return;
  }
  core::CommandCall command = command_call(std::move(call.name), own_page, std::move(reply));
  command.args = std::move(call.args);
  core::invoke_handler(std::move(command));
}

void install_event_delivery() {
  core::set_event_sink([](const std::string& target, const std::string& name, const model::JsonValue& payload) {
    platform::run_on_ui_thread([target, name, payload_json = model::to_json_text(payload)] {
      deliver_to_listeners(target, name, payload_json);
    });
  });
}

void deliver_callback(std::uint64_t callback_id, const model::JsonValue& payload) {
  call_back(callback_id, model::to_json_text(payload));
}

void request_close() {
  if (has_listener(kCloseRequestedEvent)) {
    deliver_to_listeners(std::string(kWindowLabel), std::string(kCloseRequestedEvent), "null");
  } else {
    platform::destroy_window();  // nothing in the page can answer: closing must still work
  }
}

bool request_end() {
  if (!has_listener(kCloseRequestedEvent)) return false;
  deliver_to_listeners(std::string(kWindowLabel), std::string(kCloseRequestedEvent),
                       model::write_json(CloseRequest{.ending = true}).value());
  return true;
}

void forward_menu_choice(const std::string& id) {
  if (!core::may_open_file_dialog(id)) {
    core::emit_menu_event(id);
    return;
  }
  if (platform::held_for_dialog()) {
    base::append_log(base::kLogInfo, "Menu item " + id + " chosen while a dialog is on its way; ignored");
    return;
  }
  platform::hold_for_dialog();
  deliver_to_listeners({}, std::string(core::kMenuEvent), model::to_json_text(model::JsonValue(id)),
                       [] { platform::release_for_dialog(); });
}

void forward_drag(const platform::DragEvent& event) {
  model::JsonValue payload = model::JsonValue::object();
  std::string_view name;
  switch (event.kind) {
    case platform::DragKind::Enter:
    case platform::DragKind::Drop: {
      model::JsonValue paths = model::JsonValue::array();
      for (const auto& path : event.paths) paths.push_back(path);
      payload.set("paths", std::move(paths));
      payload.set("position", position_of(event));
      name = event.kind == platform::DragKind::Enter ? kDragEnterEvent : kDragDropEvent;
      break;
    }
    case platform::DragKind::Over:
      payload.set("position", position_of(event));
      name = kDragOverEvent;
      break;
    case platform::DragKind::Leave:
      payload = nullptr;
      name = kDragLeaveEvent;
      break;
    case platform::DragKind::Cancelled:
      payload = nullptr;
      name = kDragCancelledEvent;
      break;
  }
  core::emit_event_to(kWindowLabel, name, payload);
}

void register_facility_operation(std::string operation, FacilityHandler handler) {
  std::lock_guard lock(g_facilities_mutex);
  g_facilities[std::move(operation)] = std::move(handler);
}

void set_restart_arguments(std::vector<std::string> argv) { g_restart_argv = std::move(argv); }

const std::vector<std::string>& restart_arguments() { return g_restart_argv; }

void forget_page_listeners() { g_listeners.clear(); }

// --- the event facility (shares the listener list) --------------------------------------------------------------

base::Result<model::JsonValue> listen_from_page(std::string event, std::string target, std::uint64_t handler) {
  if (!core::is_valid_event_name(event)) {
    return base::fail(std::string(core::kInvalidEventNameError));
  }
  const std::uint64_t id = g_next_listener_id++;
  g_listeners.push_back({id, std::move(event), std::move(target), handler});
  return model::JsonValue(id);
}

void unlisten_from_page(std::string_view event, std::uint64_t id) {
  std::erase_if(g_listeners, [&](const PageListener& entry) { return entry.id == id && entry.event == event; });
}

}  // namespace app
