#include "app/facilities.h"

#include <functional>
#include <map>
#include <optional>

#include "app/bridge.h"
#include "app/context.h"
#include "core/app_version.h"
#include "core/commands.h"
#include "core/events.h"
#include "model/json_reader.h"
#include "model/json_writer.h"
#include "platform/opener.h"

namespace app {
namespace {

// Reads a facility's arguments with the dispatcher's error texts, naming the call "shell:{operation}".
class Args {
 public:
  Args(std::string_view operation, const model::JsonValue& args)
      : command_("shell:" + std::string(operation)), args_(args) {}

  std::string text(std::string_view key) const {
    const model::JsonValue* value = args_.find(key);
    if (value == nullptr) missing(key);
    if (!value->is_string()) wrong(key, *value, "a string");
    return value->as_string();
  }
  std::optional<std::string> optional_text(std::string_view key) const {
    const model::JsonValue* value = args_.find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_string()) wrong(key, *value, "a string");
    return value->as_string();
  }
  bool optional_flag(std::string_view key) const {
    const model::JsonValue* value = args_.find(key);
    if (value == nullptr || value->is_null()) return false;
    if (!value->is_bool()) wrong(key, *value, "a boolean");
    return value->as_bool();
  }
  std::uint64_t count(std::string_view key) const {
    const model::JsonValue* value = args_.find(key);
    if (value == nullptr) missing(key);
    if (value->kind() != model::JsonValue::Kind::Unsigned) wrong(key, *value, "u32");
    return value->as_unsigned();
  }
  std::optional<std::int64_t> optional_integer(std::string_view key) const {
    const model::JsonValue* value = args_.find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_integer()) wrong(key, *value, "i32");
    return value->as_signed();
  }
  const model::JsonValue& value(std::string_view key) const {
    static const model::JsonValue kNull;
    const model::JsonValue* found = args_.find(key);
    return found != nullptr ? *found : kNull;
  }
  std::vector<platform::FileFilter> filters() const {
    std::vector<platform::FileFilter> result;
    const model::JsonValue& list = value("filters");
    if (list.is_null()) return result;
    if (!list.is_array()) wrong("filters", list, "a sequence");
    for (const auto& entry : list.as_array()) {
      platform::FileFilter filter;
      const model::JsonValue* name = entry.find("name");
      const model::JsonValue* extensions = entry.find("extensions");
      if (name == nullptr || !name->is_string() || extensions == nullptr || !extensions->is_array()) {
        wrong("filters", entry, "a filter with a name and a list of extensions");
      }
      filter.name = name->as_string();
      for (const auto& extension : extensions->as_array()) {
        if (!extension.is_string()) wrong("filters", extension, "a string");
        filter.extensions.push_back(extension.as_string());
      }
      result.push_back(std::move(filter));
    }
    return result;
  }

 private:
  [[noreturn]] void missing(std::string_view key) const {
    throw core::ArgumentError(core::argument_error_text(
        key, command_, "command " + command_ + " missing required key " + std::string(key)));
  }
  [[noreturn]] void wrong(std::string_view key, const model::JsonValue& found, std::string_view expected) const {
    throw core::ArgumentError(core::argument_error_text(key, command_, model::invalid_type_text(found, expected)));
  }

  std::string command_;
  const model::JsonValue& args_;
};

void answer_value(const platform::PageReply& reply, const model::JsonValue& value) {
  reply(true, model::to_json_text(value));
}
void answer_null(const platform::PageReply& reply) { reply(true, "null"); }
void answer_result(const platform::PageReply& reply, const core::Result<void>& result) {
  if (result) answer_null(reply);
  else reply(false, result.error());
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

platform::MessageKind message_kind(const std::optional<std::string>& kind) {
  if (kind == "warning") return platform::MessageKind::Warning;
  if (kind == "error") return platform::MessageKind::Error;
  return platform::MessageKind::Info;
}

void message_box(const Args& args, platform::MessageButtons buttons, bool answers_flag,
                 const platform::PageReply& reply) {
  platform::MessageDialogOptions options;
  options.message = args.text("message");
  options.title = args.optional_text("title").value_or(std::string(kProductName));
  options.kind = message_kind(args.optional_text("kind"));
  options.buttons = buttons;
  options.ok_label = args.optional_text("okLabel").value_or("");
  options.cancel_label = args.optional_text("cancelLabel").value_or("");
  platform::show_message_dialog(options, [reply, answers_flag](bool accepted) {
    if (answers_flag) answer_value(reply, accepted);
    else answer_null(reply);
  });
}

void file_dialog(const Args& args, bool save, const platform::PageReply& reply) {
  platform::FileDialogOptions options;
  options.save = save;
  options.title = args.optional_text("title").value_or("");
  options.default_path = args.optional_text("defaultPath").value_or("");
  options.filters = args.filters();
  if (!save) {
    options.directory = args.optional_flag("directory");
    options.multiple = args.optional_flag("multiple");
  }
  const bool multiple = options.multiple;
  platform::show_file_dialog(options, [reply, multiple](std::optional<std::vector<std::string>> paths) {
    if (!paths || paths->empty()) {
      answer_null(reply);
      return;
    }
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
void refuse_path(const Args& args, const platform::PageReply& reply) {
  const model::JsonValue& path = args.value("path");
  reply(false, "forbidden path: " + (path.is_string() ? path.as_string() : std::string()));
}

using Operation = std::function<void(const Args&, const platform::PageReply&)>;

template <class Query>
Operation window_query(Query query) {
  return [query](const Args&, const platform::PageReply& reply) {
    const platform::WindowState state = platform::window_state();
    if (!state.exists) {
      reply(false, "the window does not exist");
      return;
    }
    answer_value(reply, query(state));
  };
}

const std::map<std::string_view, Operation>& operations() {
  static const std::map<std::string_view, Operation> table = {
      // application information
      {"app.version", [](const Args&, const platform::PageReply& reply) { answer_value(reply, core::kAppVersion); }},
      {"app.name", [](const Args&, const platform::PageReply& reply) { answer_value(reply, kProductName); }},
      {"app.shell_version",
       [](const Args&, const platform::PageReply& reply) { answer_value(reply, core::kAppVersion); }},
      {"app.identifier", [](const Args&, const platform::PageReply& reply) { answer_value(reply, kIdentifier); }},
      {"app.bundle_type", [](const Args&, const platform::PageReply& reply) { answer_null(reply); }},
      // events
      {"event.listen",
       [](const Args& args, const platform::PageReply& reply) {
         const std::uint64_t handler = args.count("handler");
         auto id = listen_from_page(args.text("event"), args.optional_text("target").value_or(""), handler);
         if (id) answer_value(reply, *id);
         else reply(false, id.error());
       }},
      {"event.unlisten",
       [](const Args& args, const platform::PageReply& reply) {
         unlisten_from_page(args.text("event"), args.count("id"));
         answer_null(reply);
       }},
      {"event.emit",
       [](const Args& args, const platform::PageReply& reply) {
         const std::string event = args.text("event");
         if (!core::is_valid_event_name(event)) {
           reply(false, "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
           return;
         }
         core::emit_event(event, args.value("payload"));
         answer_null(reply);
       }},
      {"event.emit_to",
       [](const Args& args, const platform::PageReply& reply) {
         const std::string event = args.text("event");
         if (!core::is_valid_event_name(event)) {
           reply(false, "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
           return;
         }
         core::emit_event_to(args.text("target"), event, args.value("payload"));
         answer_null(reply);
       }},
      // dialogs
      {"dialog.ask",
       [](const Args& args, const platform::PageReply& reply) {
         message_box(args, platform::MessageButtons::YesNo, true, reply);
       }},
      {"dialog.confirm",
       [](const Args& args, const platform::PageReply& reply) {
         message_box(args, platform::MessageButtons::OkCancel, true, reply);
       }},
      {"dialog.message",
       [](const Args& args, const platform::PageReply& reply) {
         message_box(args, platform::MessageButtons::Ok, false, reply);
       }},
      {"dialog.open", [](const Args& args, const platform::PageReply& reply) { file_dialog(args, false, reply); }},
      {"dialog.save", [](const Args& args, const platform::PageReply& reply) { file_dialog(args, true, reply); }},
      // file system
      {"fs.exists", refuse_path},
      {"fs.mkdir", refuse_path},
      {"fs.read_dir", refuse_path},
      {"fs.read_file", refuse_path},
      {"fs.read_text_file", refuse_path},
      {"fs.read_text_file_lines", refuse_path},
      {"fs.read_text_file_lines_next", refuse_path},
      // opener
      {"opener.open_url",
       [](const Args& args, const platform::PageReply& reply) {
         answer_result(reply, platform::open_url(args.text("url")));
       }},
      {"opener.reveal_item_in_dir",
       [](const Args& args, const platform::PageReply& reply) {
         answer_result(reply, platform::open_folder_of(args.text("path")));
       }},
      // process
      {"process.exit",
       [](const Args& args, const platform::PageReply& reply) {
         const auto code = args.optional_integer("code").value_or(0);
         answer_null(reply);
         exit_application(static_cast<int>(code));
       }},
      {"process.restart",
       [](const Args&, const platform::PageReply& reply) {
         answer_null(reply);
         restart_application();
       }},
      // resources: nothing in this build hands out a resource yet
      {"resources.close",
       [](const Args& args, const platform::PageReply& reply) {
         reply(false, "Invalid resource id " + std::to_string(args.count("rid")));
       }},
      // web views
      {"webview.get_all_webviews",
       [](const Args&, const platform::PageReply& reply) {
         model::JsonValue view = model::JsonValue::object();
         view.set("label", kWindowLabel);
         view.set("windowLabel", kWindowLabel);
         model::JsonValue list = model::JsonValue::array();
         list.push_back(std::move(view));
         answer_value(reply, list);
       }},
      {"webview.webview_position",
       window_query([](const platform::WindowState& state) { return position_value(state.inner_position); })},
      {"webview.webview_size",
       window_query([](const platform::WindowState& state) { return size_value(state.inner_size); })},
      // window queries
      {"window.get_all_windows",
       [](const Args&, const platform::PageReply& reply) {
         model::JsonValue list = model::JsonValue::array();
         if (platform::window_state().exists) list.push_back(kWindowLabel);
         answer_value(reply, list);
       }},
      {"window.inner_position",
       window_query([](const platform::WindowState& state) { return position_value(state.inner_position); })},
      {"window.outer_position",
       window_query([](const platform::WindowState& state) { return position_value(state.outer_position); })},
      {"window.inner_size",
       window_query([](const platform::WindowState& state) { return size_value(state.inner_size); })},
      {"window.outer_size",
       window_query([](const platform::WindowState& state) { return size_value(state.outer_size); })},
      {"window.scale_factor",
       window_query([](const platform::WindowState& state) { return model::JsonValue(state.scale_factor); })},
      {"window.theme", window_query([](const platform::WindowState& state) { return model::JsonValue(state.theme); })},
      {"window.title", window_query([](const platform::WindowState& state) { return model::JsonValue(state.title); })},
      {"window.is_always_on_top", window_query([](const platform::WindowState&) { return model::JsonValue(false); })},
      {"window.is_closable", window_query([](const platform::WindowState&) { return model::JsonValue(true); })},
      {"window.is_decorated",
       window_query([](const platform::WindowState& state) { return model::JsonValue(state.decorated); })},
      {"window.is_enabled", window_query([](const platform::WindowState&) { return model::JsonValue(true); })},
      {"window.is_focused",
       window_query([](const platform::WindowState& state) { return model::JsonValue(state.focused); })},
      {"window.is_fullscreen",
       window_query([](const platform::WindowState& state) { return model::JsonValue(state.fullscreen); })},
      {"window.is_maximizable", window_query([](const platform::WindowState&) { return model::JsonValue(true); })},
      {"window.is_maximized",
       window_query([](const platform::WindowState& state) { return model::JsonValue(state.maximized); })},
      {"window.is_minimizable", window_query([](const platform::WindowState&) { return model::JsonValue(true); })},
      {"window.is_minimized",
       window_query([](const platform::WindowState& state) { return model::JsonValue(state.minimized); })},
      {"window.is_resizable",
       window_query([](const platform::WindowState& state) { return model::JsonValue(state.resizable); })},
      {"window.is_visible",
       window_query([](const platform::WindowState& state) { return model::JsonValue(state.visible); })},
      // window actions
      {"window.toggle_maximize",
       [](const Args&, const platform::PageReply& reply) {
         platform::toggle_maximize_window();
         answer_null(reply);
       }},
      {"window.close",
       [](const Args&, const platform::PageReply& reply) {
         answer_null(reply);
         request_close();
       }},
      {"window.destroy",
       [](const Args&, const platform::PageReply& reply) {
         answer_null(reply);
         platform::destroy_window();
       }},
      {"window.set_focus",
       [](const Args&, const platform::PageReply& reply) {
         platform::focus_window();
         answer_null(reply);
       }},
      {"window.set_title",
       [](const Args& args, const platform::PageReply& reply) {
         platform::set_window_title(args.text("title"));
         answer_null(reply);
       }},
      {"window.unminimize",
       [](const Args&, const platform::PageReply& reply) {
         platform::unminimize_window();
         answer_null(reply);
       }},
  };
  return table;
}

}  // namespace

void run_facility(std::string_view operation, const model::JsonValue& args, platform::PageReply reply) {
  const auto& table = operations();
  const auto found = table.find(operation);
  if (found == table.end()) {
    reply(false, std::string(operation) + " is not available");
    return;
  }
  try {
    found->second(Args(operation, args), reply);
  } catch (const core::ArgumentError& error) {
    reply(false, error.text());
  } catch (const std::exception& error) {
    reply(false, error.what());
  }
}

}  // namespace app
