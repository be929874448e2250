// The command dispatcher: the interface's named commands, their argument kinds and error texts, and the one
// entry through which the shell hands over every call.
//
// Threads:
// - `register_command` / `declare_commands`: any thread; normally once at start-up (app::register_all_commands).
// - `invoke_handler`: called by the shell, normally on the GTK thread; it never runs a command body there and
//   never blocks on one. Synchronous commands run one at a time, in call order, on one dedicated command
//   thread. Asynchronous commands run on an elastic pool of threads (any number at once, answers in any
//   order); their bodies may block for minutes. Flag commands set their atomic flag at once on the calling
//   thread and answer "null".
// - The responder of a call is invoked exactly once, from whichever thread finished the call (the command
//   thread, a pool thread or the calling thread itself); the shell marshals it to its UI thread.
//
// A body reads its arguments through CommandArgs, which throws ArgumentError with the exact interface text on
// the first argument that cannot be read; the dispatcher answers that text. A body reports its own failure by
// returning a Result error (answered unchanged). Any other exception a body lets out is answered with its
// message and logged; nothing is dropped silently.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "model/json.h"

namespace core {

// The application handle: the shell's object that bodies use to reach the window (events, resources).
// Defined by the shell; opaque here. May be null in tests.
struct AppHandle;

// The exact interface texts.
std::string command_not_found_text(std::string_view command);    // "Command {} not found"
std::string command_not_allowed_text(std::string_view command);  // "Command {} not allowed by ACL"
// "invalid args `{key}` for command `{command}`: {cause}"
std::string argument_error_text(std::string_view key, std::string_view command, std::string_view cause);

// Thrown by CommandArgs (and by bodies through CommandArgs::fail) when an argument cannot be read. what() is
// the whole text the interface receives.
class ArgumentError : public std::exception {
 public:
  explicit ArgumentError(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The top-level arguments of one call, read by kind. Every reader throws ArgumentError with
// "invalid args `{key}` for command `{command}`: {cause}", the cause being
//   "command {command} missing required key {key}" for an absent key of a required kind,
//   "command {command} expected a value for key {key} but the IPC call used a bytes payload" for a raw payload,
//   "invalid type: {found}, expected {kind}" for a value of the wrong JSON kind (null included where the kind
//   does not accept it), "invalid value: {found}, expected {kind}" for an integer out of its range.
// Optional kinds treat an absent key and JSON null alike (no value). Records inside arguments keep their own
// snake_case fields; read them with `record` and the record's reader.
class CommandArgs {
 public:
  // `args` may be any JSON value (a non-object has no keys); `raw_payload` marks a call that carried bytes.
  CommandArgs(std::string_view command, const model::JsonValue& args, bool raw_payload, AppHandle* app);

  std::string_view command() const { return command_; }
  AppHandle* app() const { return app_; }  // supplied by the shell; null in tests

  std::string text(std::string_view key) const;                                 // "a string"
  std::optional<std::string> optional_text(std::string_view key) const;         // "a string"
  bool flag(std::string_view key) const;                                        // "a boolean"
  std::optional<bool> optional_flag(std::string_view key) const;                // "a boolean"
  double number(std::string_view key) const;                                    // any number, "f64"
  std::optional<double> optional_number(std::string_view key) const;            // any number, "f64"
  // Whole numbers: a JSON integer (no fraction, no exponent) within the range of `kind`.
  std::uint64_t count(std::string_view key, std::string_view kind = "usize") const;  // "usize", "u32", "u64"...
  std::optional<std::uint64_t> optional_count(std::string_view key, std::string_view kind = "usize") const;
  std::int64_t integer(std::string_view key, std::string_view kind = "i64") const;   // "i64", "i32"...
  std::optional<std::int64_t> optional_integer(std::string_view key, std::string_view kind = "i64") const;
  std::vector<std::string> text_list(std::string_view key) const;               // "a sequence" of "a string"

  // A record argument: the key must be present (JSON null is handed to the reader, which decides); the
  // reader's error text becomes the cause.
  // `reader` is callable as Result<R>(const model::JsonValue&); returns the R.
  template <class Reader>
  auto record(std::string_view key, Reader&& reader) const {
    auto read = std::forward<Reader>(reader)(required(key));
    if (!read.ok()) fail(key, read.error());
    return std::move(read).value();
  }

  // Custom kinds: the value under a required key (absent: missing-key error), or nullptr for an absent or null
  // optional one. Both check for a raw payload first.
  const model::JsonValue& required(std::string_view key) const;
  const model::JsonValue* optional(std::string_view key) const;
  // The raw value under `key` without any check but the raw payload one; nullptr when absent.
  const model::JsonValue* raw(std::string_view key) const;

  // Throws ArgumentError for `key` with `cause`.
  [[noreturn]] void fail(std::string_view key, std::string_view cause) const;
  // Throws the wrong-kind error for `found` under `key`, `expected` naming the kind ("a string", "u32").
  [[noreturn]] void fail_kind(std::string_view key, const model::JsonValue& found, std::string_view expected) const;

 private:
  std::string command_;
  const model::JsonValue& args_;
  bool raw_payload_;
  AppHandle* app_;
};

enum class CommandMode { Sync, Async };

// A body returns its reply (serialised as compact JSON; null for "nothing") or one error text.
using CommandBody = std::function<Result<model::JsonValue>(const CommandArgs&)>;

// Registers (or replaces) the body of `name`. Throws std::logic_error when the command table declares `name`
// with the other mode. Names that the table does not declare may be registered too (tests do).
void register_command(std::string_view name, CommandMode mode, CommandBody body);

// A synchronous command with no body: sets `flag` to true with one sequentially consistent exchange and
// answers null at once. The flag is owned by the caller and must outlive the program's calls.
void register_flag_command(std::string_view name, std::atomic<bool>& flag);

// --- the command table ---------------------------------------------------------------------------------
// Argument kinds of the synchronous commands, read in declared order before the body runs: at the first
// argument that cannot be read the call is answered with its error and the body does not run.
enum class ArgKind { Text, OptionalText, OptionalNumber, Flag, Record };
// Names and keys are views: give string literals (the table keeps them for the whole run).
struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};
struct CommandSpec {
  std::string_view name;
  CommandMode mode;
  std::vector<ArgSpec> args;  // synchronous commands only; asynchronous bodies read their own arguments
  bool takes_app = false;     // the body uses the application handle
};
// Adds the table's entries (a later entry of the same name replaces an earlier one). Declared commands that
// nobody registered answer "Command {} not found".
void declare_commands(const std::vector<CommandSpec>& table);

// --- the entry for the shell ---------------------------------------------------------------------------
// One answer: a success value as compact JSON text, or one error text (the shell sends it as a JSON string).
struct CommandAnswer {
  bool ok = false;
  std::string text;
};

// Who made the call, as the shell establishes it from the calling frame and its origin. Only the top-level
// page of the application's own origin may run commands; any other caller is refused without running
// anything.
enum class CallerKind { OtherFrameOrOrigin, AppTopLevelPage };

struct CommandCall {
  std::string name;                                   // compared byte for byte with the registered names
  model::JsonValue args = model::JsonValue::object();  // the JSON object of arguments
  bool raw_payload = false;                           // the call carried a bytes payload instead of JSON
  CallerKind caller = CallerKind::OtherFrameOrOrigin;  // refused unless AppTopLevelPage
  AppHandle* app = nullptr;                           // handed to bodies that use it
  std::function<void(CommandAnswer)> respond;         // invoked exactly once, from any thread
};

// Takes the call and answers it exactly once through its responder, whatever happens:
// - caller not the application's own top-level page: answers "Command {} not allowed by ACL", returns false;
// - name not registered (also when declared but not built yet): answers "Command {} not found", returns false;
// - flag command: sets the flag, answers "null", returns true;
// - synchronous command: queues it on the command thread and returns true at once;
// - asynchronous command: starts it on the pool and returns true at once.
// Never runs a body on the calling thread and never waits for one.
bool invoke_handler(CommandCall call);

}  // namespace core
