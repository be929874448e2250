/*
 * Answers the page's calls to the shell by looking an operation name up in one table and running
 * the handler stored there. run_facility() wraps the JSON arguments in CommandArgs, the handler
 * reads them through small argument records, does its work in the platform, core or bridge code,
 * and answers through the reply callback. Success carries JSON text and failure carries a plain
 * message. Handlers read their arguments before they answer, because a failed read throws and
 * run_facility() turns that into the error reply. Dialog handlers return first and answer from a
 * callback, so they copy what they need later. The table is the only state kept here, and nothing
 * changes it once built.
 */
#include "app/facilities.h"

#include <functional>
#include <map>
#include <optional>

#include "app/bridge.h"
#include "app/context.h"
#include "app/resources.h"
#include "core/app_version.h"
#include "core/commands.h"
#include "core/events.h"
#include "model/json_reader.h"
#include "model/json_writer.h"
#include "platform/opener.h"

namespace app {
namespace {

using core::CommandArgs;
using model::field;

// Arguments are read like a command's (core/command_args.h), the call being named "shell:{operation}".
struct EventListenArgs {
  std::uint32_t handler = 0;
  std::string event;
  std::optional<std::string> target;

  static constexpr std::string_view kRecordName = "EventListenArgs";
  static constexpr auto json_fields() {
    return std::tuple{field("handler", &EventListenArgs::handler), field("event", &EventListenArgs::event),
                      field("target", &EventListenArgs::target)};
  }
};

// The id is the one event.listen answered with; the page sends it back together with the event
// name.
struct EventUnlistenArgs {
  std::string event;
  std::uint32_t id = 0;

  static constexpr std::string_view kRecordName = "EventUnlistenArgs";
  static constexpr auto json_fields() {
    return std::tuple{field("event", &EventUnlistenArgs::event), field("id", &EventUnlistenArgs::id)};
  }
};

// Kept apart from PayloadArgs so that event.emit can check the name before it reads the payload
// from the same arguments.
struct EventNameArgs {
  std::string event;

  static constexpr std::string_view kRecordName = "EventNameArgs";
  static constexpr auto json_fields() { return std::tuple{field("event", &EventNameArgs::event)}; }
};

// Uses defaulted_field, so an emit without a payload is accepted and sends null rather than
// failing.
struct PayloadArgs {
  model::JsonValue payload;  // null when absent

  static constexpr std::string_view kRecordName = "PayloadArgs";
  static constexpr auto json_fields() { return std::tuple{model::defaulted_field("payload", &PayloadArgs::payload)}; }
};

// The JSON keys are camelCase while the members are not: "okLabel" fills ok_label. The keys are
// what the page sends, so a member can be renamed freely but a key cannot.
struct MessageBoxArgs {
  std::string message;
  std::optional<std::string> title;
  std::optional<std::string> kind;
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;

  static constexpr std::string_view kRecordName = "MessageBoxArgs";
  static constexpr auto json_fields() {
    return std::tuple{field("message", &MessageBoxArgs::message), field("title", &MessageBoxArgs::title),
                      field("kind", &MessageBoxArgs::kind), field("okLabel", &MessageBoxArgs::ok_label),
                      field("cancelLabel", &MessageBoxArgs::cancel_label)};
  }
};

// Holds what the open and save dialogs share. The "filters" list is not a field here;
// read_filters() takes it from the same arguments.
struct FileDialogArgs {
  std::optional<std::string> title;
  std::optional<std::string> default_path;

  static constexpr std::string_view kRecordName = "FileDialogArgs";
  static constexpr auto json_fields() {
    return std::tuple{field("title", &FileDialogArgs::title), field("defaultPath", &FileDialogArgs::default_path)};
  }
};

// Read in addition to FileDialogArgs, and only for dialog.open; a save call's "directory" and
// "multiple" are not looked at.
struct OpenDialogArgs {
  std::optional<bool> directory;
  std::optional<bool> multiple;

  static constexpr std::string_view kRecordName = "OpenDialogArgs";
  static constexpr auto json_fields() {
    return std::tuple{field("directory", &OpenDialogArgs::directory), field("multiple", &OpenDialogArgs::multiple)};
  }
};

struct UrlArgs {
  std::string url;

  static constexpr std::string_view kRecordName = "UrlArgs";
  static constexpr auto json_fields() { return std::tuple{field("url", &UrlArgs::url)}; }
};

// The code may be left out, in which case process.exit uses 0.
struct ExitArgs {
  std::optional<std::int32_t> code;

  static constexpr std::string_view kRecordName = "ExitArgs";
  static constexpr auto json_fields() { return std::tuple{field("code", &ExitArgs::code)}; }
};

struct ResourceArgs {
  std::uint32_t rid = 0;

  static constexpr std::string_view kRecordName = "ResourceArgs";
  static constexpr auto json_fields() { return std::tuple{field("rid", &ResourceArgs::rid)}; }
};

struct TitleArgs {
  std::string title;

  static constexpr std::string_view kRecordName = "TitleArgs";
  static constexpr auto json_fields() { return std::tuple{field("title", &TitleArgs::title)}; }
};

// The optional "filters" list of a file dialog: [{name, extensions: [..]}, ...].
std::vector<platform::FileFilter> read_filters(const CommandArgs& args) {
  std::vector<platform::FileFilter> result;
  const model::JsonValue* list = args.optional("filters");
  if (list == nullptr) return result;
  // fail_kind() has to leave by throwing, here and below: the lines after each call use the value
  // as if it had passed the check.
  if (!list->is_array()) args.fail_kind("filters", *list, "a sequence");
  for (const auto& entry : list->as_array()) {
    platform::FileFilter filter;
    const model::JsonValue* name = entry.find("name");
    const model::JsonValue* extensions = entry.find("extensions");
    // Both keys are required in each entry, and one bad entry fails the whole call instead of
    // being skipped. {"name": "Images", "extensions": ["png", "jpg"]} passes, while {"name":
    // "Images"} is refused. An empty extensions list passes and gives a filter with no extensions.
    if (name == nullptr || !name->is_string() || extensions == nullptr || !extensions->is_array()) {
      args.fail_kind("filters", entry, "a filter with a name and a list of extensions");
    }
    filter.name = name->as_string();
    for (const auto& extension : extensions->as_array()) {
      if (!extension.is_string()) args.fail_kind("filters", extension, "a string");
      filter.extensions.push_back(extension.as_string());
    }
    result.push_back(std::move(filter));
  }
  return result;
}

// Takes a JsonValue so that callers can hand over a bool, a string or a built object and have it
// converted on the way in. The page receives JSON text, so the string a b arrives as "a b" with
// its quotes.
void answer_value(const platform::PageReply& reply, const model::JsonValue& value) {
  reply(true, model::to_json_text(value));
}
void answer_null(const platform::PageReply& reply) { reply(true, "null"); }
// For operations that succeed without a value: success becomes JSON null, and failure passes the
// error on as it stands, not as JSON.
void answer_result(const platform::PageReply& reply, const base::Result<void>& result) {
  if (result)
    answer_null(reply);
  else
    reply(false, result.error());
}

model::JsonValue size_value(const platform::Size& size) {
  model::JsonValue value = model::JsonValue::object();
  value.set("width", size.width);
  value.set("height", size.height);
  return value;
}
model::JsonValue position_value(const platform::Position& position) {
  model::JsonValue value = model::JsonValue::object();
  value.set("x", position.x);
  value.set("y", position.y);
  return value;
}

// Comparing an empty optional with a string gives false, so a missing kind falls through to Info,
// as does an unknown word such as "notice". The match is exact: "Warning" also gives Info.
platform::MessageKind message_kind(const std::optional<std::string>& kind) {
  if (kind == "warning") return platform::MessageKind::Warning;
  if (kind == "error") return platform::MessageKind::Error;
  return platform::MessageKind::Info;
}

// A yes/no question; answers whether the user said yes.
void ask(const CommandArgs& args, const platform::PageReply& reply) {
  const auto read = args.as<MessageBoxArgs>();
  platform::MessageDialogOptions options;
  options.message = read.message;
  // Unlike the file dialogs, a question without a title gets the product name.
  options.title = read.title.value_or(std::string(kProductName));
  options.kind = message_kind(read.kind);
  options.buttons = platform::MessageButtons::YesNo;
  options.ok_label = read.ok_label.value_or("");
  options.cancel_label = read.cancel_label.value_or("");
  options.owner = platform::DialogOwner::Page;
  // The callback holds its own copy of reply, since ask() may have returned, and its arguments
  // gone, by the time the user answers.
  platform::show_message_dialog(options, [reply](bool accepted) { answer_value(reply, accepted); });
}

// Serves both dialog.open and dialog.save. All arguments are read before the dialog is shown, so a
// bad one is answered as an error and no dialog appears.
void file_dialog(const CommandArgs& args, bool save, const platform::PageReply& reply) {
  const auto read = args.as<FileDialogArgs>();
  platform::FileDialogOptions options;
  options.save = save;
  options.title = read.title.value_or("");
  options.default_path = read.default_path.value_or("");
  options.filters = read_filters(args);
  options.owner = platform::DialogOwner::Page;
  if (!save) {
    const auto open = args.as<OpenDialogArgs>();
    options.directory = open.directory.value_or(false);
    options.multiple = open.multiple.value_or(false);
  }
  // Copied out because options is a local that may be gone when the callback runs, and the
  // callback needs the flag to choose the shape of its answer.
  const bool multiple = options.multiple;
  platform::show_file_dialog(options, [reply, multiple](std::optional<std::vector<std::string>> paths) {
    // No list and an empty list both answer null, so the page has one case to test for nothing
    // chosen.
    if (!paths || paths->empty()) {
      answer_null(reply);
      return;
    }
    // The shape follows the request, not the number of files picked. With /a.png chosen, the
    // answer is "/a.png" when multiple is false and ["/a.png"] when it is true.
    if (!multiple) {
      answer_value(reply, paths->front());
      return;
    }
    model::JsonValue list = model::JsonValue::array();
    for (auto& path : *paths) list.push_back(std::move(path));
    answer_value(reply, list);
  });
}

// The file-system facility's scope is empty: the operations are permitted, every path is refused.
void refuse_path(const CommandArgs& args, const platform::PageReply& reply) {
  // Read raw rather than through a record, so a missing or non-string path still gets the refusal,
  // with nothing after the colon, instead of an argument error.
  const model::JsonValue* path = args.raw("path");
  reply(false, "forbidden path: " + (path != nullptr && path->is_string() ? path->as_string() : std::string()));
}

using Operation = std::function<void(const CommandArgs&, const platform::PageReply&)>;

// Turns a function from WindowState to JsonValue into a table entry. The state is fetched anew on
// each call, so answers are never cached, and query runs only when the window exists, so the
// queries need no check of their own.
template <class Query>
Operation window_query(Query query) {
  return [query](const CommandArgs&, const platform::PageReply& reply) {
    const platform::WindowState state = platform::window_state();
    if (!state.exists) {
      reply(false, "the window does not exist");
      return;
    }
    answer_value(reply, query(state));
  };
}

// Built on the first call and kept for the life of the process. The keys are views of string
// literals, which last as long; a key made from a temporary string would dangle.
const std::map<std::string_view, Operation>& operations() {
  static const std::map<std::string_view, Operation> table = {
      // application information
      {"app.version", [](const CommandArgs&, const platform::PageReply& reply) { answer_value(reply, core::kAppVersion); }},
      // events
      {"event.listen",
       [](const CommandArgs& args, const platform::PageReply& reply) {
         const auto read = args.as<EventListenArgs>();
         // A missing target is passed as an empty string. The bridge may refuse the event name,
         // and its error then becomes the reply in place of an id.
         auto id = listen_from_page(read.event, read.target.value_or(""), read.handler);
         if (id) answer_value(reply, *id);
         else reply(false, id.error());
       }},
      {"event.unlisten",
       [](const CommandArgs& args, const platform::PageReply& reply) {
         const auto read = args.as<EventUnlistenArgs>();
         // Reports nothing back, so the page gets null whether or not such a listener existed.
         unlisten_from_page(read.event, read.id);
         answer_null(reply);
       }},
      {"event.emit",
       [](const CommandArgs& args, const platform::PageReply& reply) {
         const std::string event = args.as<EventNameArgs>().event;
         // Checked before the payload is read, so a bad name is the error reported even when the
         // payload is bad too, and nothing is emitted.
         if (!core::is_valid_event_name(event)) {
           reply(false, std::string(core::kInvalidEventNameError));
           return;
         }
         core::emit_event(event, args.as<PayloadArgs>().payload);
         answer_null(reply);
       }},
      // dialogs
      {"dialog.ask", ask},
      {"dialog.open", [](const CommandArgs& args, const platform::PageReply& reply) { file_dialog(args, false, reply); }},
      {"dialog.save", [](const CommandArgs& args, const platform::PageReply& reply) { file_dialog(args, true, reply); }},
      // file system
      {"fs.read_text_file", refuse_path},
      // opener
      {"opener.open_url",
       [](const CommandArgs& args, const platform::PageReply& reply) {
         answer_result(reply, platform::open_url(args.as<UrlArgs>().url));
       }},
      // process
      {"process.exit",
       [](const CommandArgs& args, const platform::PageReply& reply) {
         // Read before answering: a code of the wrong type throws here, while the error can still
         // be the only reply and the application keeps running.
         const auto code = args.as<ExitArgs>().code.value_or(0);
         // Answered before the exit begins, as the page may no longer be there to receive a reply
         // afterwards. Restart, close and destroy keep the same order.
         answer_null(reply);
         exit_application(static_cast<int>(code));
       }},
      {"process.restart",
       [](const CommandArgs&, const platform::PageReply& reply) {
         answer_null(reply);
         restart_application();
       }},
      // resources (app/resources.h)
      {"resources.close",
       [](const CommandArgs& args, const platform::PageReply& reply) {
         answer_result(reply, close_resource(args.as<ResourceArgs>().rid));
       }},
      // window queries
      {"window.inner_position",
       window_query([](const platform::WindowState& state) { return position_value(state.inner_position); })},
      {"window.outer_position",
       window_query([](const platform::WindowState& state) { return position_value(state.outer_position); })},
      {"window.outer_size",
       window_query([](const platform::WindowState& state) { return size_value(state.outer_size); })},
      {"window.scale_factor",
       window_query([](const platform::WindowState& state) { return model::JsonValue(state.scale_factor); })},
      {"window.theme", window_query([](const platform::WindowState& state) { return model::JsonValue(state.theme); })},
      {"window.title", window_query([](const platform::WindowState& state) { return model::JsonValue(state.title); })},
      {"window.is_always_on_top", window_query([](const platform::WindowState&) { return model::JsonValue(false); })},
      {"window.is_decorated",
       window_query([](const platform::WindowState& state) { return model::JsonValue(state.decorated); })},
      {"window.is_fullscreen",
       window_query([](const platform::WindowState& state) { return model::JsonValue(state.fullscreen); })},
      {"window.is_resizable",
       window_query([](const platform::WindowState& state) { return model::JsonValue(state.resizable); })},
      {"window.is_visible",
       window_query([](const platform::WindowState& state) { return model::JsonValue(state.visible); })},
      // Whether the page may compare its input events' times with its own clock (web_window.h).
      {"window.input_times_on_page_clock",
       [](const CommandArgs&, const platform::PageReply& reply) {
         // Does not go through window_query(), so it answers even when there is no window.
         answer_value(reply, model::JsonValue(platform::input_times_follow_page_clock()));
       }},
      // window actions
      {"window.close",
       [](const CommandArgs&, const platform::PageReply& reply) {
         answer_null(reply);
         // Goes through request_close(), whereas window.destroy below calls the platform directly.
         request_close();
       }},
      {"window.destroy",
       [](const CommandArgs&, const platform::PageReply& reply) {
         answer_null(reply);
         platform::destroy_window();
       }},
      {"window.set_title",
       [](const CommandArgs& args, const platform::PageReply& reply) {
         // The title is set first and answered afterwards, since the window stays and the reply
         // can still be delivered.
         platform::set_window_title(args.as<TitleArgs>().title);
         answer_null(reply);
       }},
  };
  return table;
}

}  // namespace

void run_facility(std::string_view operation, const model::JsonValue& args, const platform::PageReply& reply) {
  const auto& table = operations();
  const auto found = table.find(operation);
  // Checked outside the try block: an unknown name is answered at once and its arguments are never
  // looked at.
  if (found == table.end()) {
    reply(false, std::string(operation) + " is not available");
    return;
  }
  try {
    // The CommandArgs is a temporary that ends with this call, so a handler must not keep a
    // reference to it for a later callback. The try block likewise covers only the call itself,
    // not a dialog callback that runs after it returns.
    found->second(CommandArgs("shell:" + std::string(operation), args, false, nullptr), reply);
  } catch (const core::ArgumentError& error) {
    reply(false, error.text());
  } catch (const std::exception& error) {
    reply(false, error.what());
  }
}

}  // namespace app
