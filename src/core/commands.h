// The command dispatcher: the interface's named commands and the one entry through which the shell hands over
// every call.
//
// A command is declared in one place, by the subsystem that owns it: its name, its mode, its argument record
// (core/command_args.h) and its body, e.g.
//
//   core::sync_command<CopyFileArgs>("copy_file",
//                                    [](const CopyFileArgs& args) { return copy_file_checked(args.from, args.to); })
//
// A subsystem gathers its commands in one list (`projects::commands()`); the application's table
// (app/command_table.cpp) registers the lists of every subsystem. The body receives the record already read
// (a call whose arguments cannot be read is answered with the argument error and the body never runs); a body
// that needs the application handle takes a second parameter, `const core::CommandArgs&`. Whatever the body
// returns goes through `reply`: a failed Result is answered with its text unchanged, a Result<void> with null,
// any other value as the JSON the engine writes for it. Any exception a body lets out is answered with its
// message and logged; nothing is dropped silently.
//
// Threads:
// - registration: any thread; normally once at start-up (app::register_all_commands).
// - `invoke_handler`: called by the shell, normally on the GTK thread; it never runs a command body there and
//   never blocks on one. Synchronous commands run one at a time, in call order, on one dedicated command
//   thread. Asynchronous commands run on an elastic pool of threads (any number at once, answers in any
//   order); their bodies may block for minutes. Flag commands set their atomic flag at once on the calling
//   thread and answer "null".
// - The responder of a call is invoked exactly once, from whichever thread finished the call (the command
//   thread, a pool thread or the calling thread itself); the shell marshals it to its UI thread.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/command_args.h"
#include "core/typescript_type.h"
#include "model/json.h"
#include "model/record.h"

namespace core {

enum class CommandMode { Sync, Async };

// A body as the dispatcher runs it: the call's arguments in, the reply (serialised as compact JSON; null for
// "nothing") or one error text out.
using CommandBody = std::function<base::Result<model::JsonValue>(const CommandArgs&)>;

// One key of a command's argument record, as the interface's typed list spells it.
struct CommandArg {
  std::string_view key;
  std::string type;  // TypeScript type ("string", "number | null", "ClipTrim")
  bool omittable;    // the key may be left out
};

struct CommandSpec {
  std::string_view name;  // give a string literal: the registry keeps the view for the whole run
  CommandMode mode = CommandMode::Sync;
  std::vector<CommandArg> args;       // the argument record's fields in declared order
  std::string result = "unknown";     // TypeScript type of the reply
  CommandBody body;                   // empty for a flag command
  std::atomic<bool>* flag = nullptr;  // a flag command: set to true, answered with null; owned by the caller

  // Names the reply's TypeScript type where the body builds its JSON itself (a JsonValue reads "unknown").
  CommandSpec replying(std::string type) && {
    result = std::move(type);
    return std::move(*this);
  }
};
using CommandList = std::vector<CommandSpec>;

// ---- the reply helper ---------------------------------------------------------------------------------------

// Turns what a body returns into the dispatcher's answer: the error text of a failed Result unchanged, null for
// a Result<void>, and the engine's JSON of any other value (records, lists, texts, numbers, JsonValue).
template <class T>
base::Result<model::JsonValue> reply(base::Result<T> result) {
  if (!result.ok()) return std::move(result).take_error();
  if constexpr (std::is_void_v<T>) {
    return model::JsonValue();
  } else {
    return model::to_json_value(result.value());
  }
}
template <class T>
base::Result<model::JsonValue> reply(const T& value) {
  return model::to_json_value(value);
}
// A text moves into the answer: a long one (a log's tail) is not copied.
inline base::Result<model::JsonValue> reply(std::string&& value) { return model::JsonValue(std::move(value)); }

namespace detail {

template <class T>
struct ReplyValue {
  using type = T;
};
template <class T>
struct ReplyValue<base::Result<T>> {
  using type = T;
};

template <class Args, class Body>
auto invoke_body(const Body& body, const Args& args, const CommandArgs& call) {
  if constexpr (std::is_invocable_v<const Body&, const Args&, const CommandArgs&>) {
    return body(args, call);
  } else {
    return body(args);
  }
}

template <class Args>
std::vector<CommandArg> argument_list() {
  std::vector<CommandArg> list;
  model::for_each_field<Args>([&](const auto& field) {
    using T = std::remove_cvref_t<decltype(std::declval<Args>().*(field.member))>;
    list.push_back({field.key, typescript_type<T>(), field.sort != model::FieldSort::Required});
  });
  return list;
}

}  // namespace detail

// A command whose body reads `Args` (NoArgs when it takes none). `body` is callable as body(const Args&) or
// body(const Args&, const CommandArgs&) and returns a value or a Result (see `reply`).
template <model::JsonRecord Args, class Body>
CommandSpec make_command(std::string_view name, CommandMode mode, Body body) {
  using Returned = std::remove_cvref_t<decltype(detail::invoke_body<Args>(body, std::declval<const Args&>(),
                                                                          std::declval<const CommandArgs&>()))>;
  CommandSpec made;
  made.name = name;
  made.mode = mode;
  made.args = detail::argument_list<Args>();
  made.result = typescript_type<typename detail::ReplyValue<Returned>::type>();
  made.body = [body = std::move(body)](const CommandArgs& call) -> base::Result<model::JsonValue> {
    const Args args = call.as<Args>();
    return reply(detail::invoke_body<Args>(body, args, call));
  };
  return made;
}

template <model::JsonRecord Args = NoArgs, class Body>
CommandSpec sync_command(std::string_view name, Body body) {
  return make_command<Args>(name, CommandMode::Sync, std::move(body));
}

template <model::JsonRecord Args = NoArgs, class Body>
CommandSpec async_command(std::string_view name, Body body) {
  return make_command<Args>(name, CommandMode::Async, std::move(body));
}

// A synchronous command with no body: sets `flag` to true with one sequentially consistent exchange and
// answers null at once. The flag must outlive the program's calls.
CommandSpec flag_command(std::string_view name, std::atomic<bool>& flag);

// ---- registration -------------------------------------------------------------------------------------------

// Registers (or replaces) `command`. Throws std::logic_error for a command without a body or flag, and when
// `name` is already registered with the other mode.
void register_command(CommandSpec command);
void register_commands(const CommandList& commands);

// The registered commands, sorted by name (for the interface's typed list and its test).
CommandList registered_commands();

// ---- the entry for the shell --------------------------------------------------------------------------------

// One answer: a success value as compact JSON text, or one error text (the shell sends it as a JSON string).
struct CommandAnswer {
  bool ok = false;
  std::string text;
  bool is_string = false;  // the success value is one string, and `text` is that string itself (not its JSON)
};

// Who made the call, as the shell establishes it from the calling frame and its origin. Only the top-level
// page of the application's own origin may run commands; any other caller is refused without running
// anything.
enum class CallerKind { OtherFrameOrOrigin, AppTopLevelPage };

struct CommandCall {
  std::string name;                                    // compared byte for byte with the registered names
  model::JsonValue args = model::JsonValue::object();  // the JSON object of arguments
  bool raw_payload = false;                            // the call carried a bytes payload instead of JSON
  CallerKind caller = CallerKind::OtherFrameOrOrigin;  // refused unless AppTopLevelPage
  AppHandle* app = nullptr;                            // handed to bodies that use it
  std::function<void(CommandAnswer)> respond;          // invoked exactly once, from any thread
  bool string_answers = false;  // a success value that is one string is answered as that string (is_string)
  // When set, gives the arguments (replacing `args`) on the thread that runs the body, so that the shell need not
  // read them on its UI thread; an error is the call's answer and the body never runs. Flag commands skip it.
  std::function<base::Result<model::JsonValue>()> read_args;
};

// Takes the call and answers it exactly once through its responder, whatever happens:
// - caller not the application's own top-level page: answers "Command {} not allowed by ACL", returns false;
// - name not registered (also a command the interface knows that is not built yet): answers
//   "Command {} not found", returns false;
// - flag command: sets the flag, answers "null", returns true;
// - synchronous command: queues it on the command thread and returns true at once;
// - asynchronous command: starts it on the pool and returns true at once.
// Never runs a body on the calling thread and never waits for one.
bool invoke_handler(CommandCall call);

}  // namespace core
