// The arguments of one command call and the exact texts of the interface when they cannot be read.
//
// A command declares its arguments once, as a record whose keys are the interface's (camelCase) names:
//
//   struct CopyFileArgs {
//     std::string from;
//     std::string to;
//     static constexpr std::string_view kRecordName = "CopyFileArgs";
//     static constexpr auto json_fields() {
//       return std::tuple{model::field("from", &CopyFileArgs::from), model::field("to", &CopyFileArgs::to)};
//     }
//   };
//
// and `args.as<CopyFileArgs>()` reads it through the JSON engine, field by field in declared order. The first
// field that cannot be read throws ArgumentError with "invalid args `{key}` for command `{command}`: {cause}",
// the cause being
//   "command {command} missing required key {key}" for an absent required field,
//   "command {command} expected a value for key {key} but the IPC call used a bytes payload" for a raw payload,
//   the engine's own text for a value of the wrong kind or range ("invalid type: {found}, expected {kind}",
//   "invalid value: {found}, expected {kind}"; null included where the kind does not accept it), or a nested
//   record's text ("missing field `{}`", ...).
// A std::optional field takes an absent key and JSON null alike as no value; a defaulted_field keeps its
// default when the key is absent. Keys that are not fields are ignored.
//
// Threads: a CommandArgs is used by the one thread that runs the body; it borrows the call's JSON value.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "model/json.h"
#include "model/record.h"

namespace core {

// The application handle: the shell's object that bodies use to reach the window (events, resources).
// Defined by the shell; opaque here. May be null in tests.
struct AppHandle;

// The exact interface texts.
std::string command_not_found_text(std::string_view command);    // "Command {} not found"
std::string command_not_allowed_text(std::string_view command);  // "Command {} not allowed by ACL"
// "invalid args `{key}` for command `{command}`: {cause}"
std::string argument_error_text(std::string_view key, std::string_view command, std::string_view cause);

// Thrown when an argument cannot be read. what() is the whole text the interface receives.
class ArgumentError : public std::exception {
 public:
  explicit ArgumentError(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

class CommandArgs {
 public:
  // `args` may be any JSON value (a non-object has no keys); `raw_payload` marks a call that carried bytes.
  CommandArgs(std::string_view command, const model::JsonValue& args, bool raw_payload, AppHandle* app);

  std::string_view command() const { return command_; }
  AppHandle* app() const { return app_; }  // supplied by the shell; null in tests

  // The whole argument record (see above).
  template <model::JsonRecord R>
  R as() const {
    R out{};
    model::for_each_field<R>([&](const auto& field) { read_field(out, field); });
    return out;
  }

  // For kinds the engine has no reader for: the value under a required key (absent: missing-key error), or
  // nullptr for an absent or null optional one. Both check for a raw payload first.
  const model::JsonValue& required(std::string_view key) const;
  const model::JsonValue* optional(std::string_view key) const;
  // The raw value under `key` without any check but the raw payload one; nullptr when absent.
  const model::JsonValue* raw(std::string_view key) const;

  // Throws ArgumentError for `key` with `cause`.
  [[noreturn]] void fail(std::string_view key, std::string_view cause) const;
  // Throws the wrong-kind error for `found` under `key`, `expected` naming the kind ("a string", "u32").
  [[noreturn]] void fail_kind(std::string_view key, const model::JsonValue& found, std::string_view expected) const;

 private:
  [[noreturn]] void fail_missing(std::string_view key) const;

  template <class R, class T>
  void read_field(R& out, const model::Field<R, T>& field) const {
    const model::JsonValue* value = raw(field.key);
    if (value == nullptr) {
      if (field.sort == model::FieldSort::Required) fail_missing(field.key);
      return;
    }
    try {
      model::JsonKind<T>::read_value(*value, out.*(field.member));
    } catch (const model::JsonFailure& failure) {
      fail(field.key, failure.message);
    }
  }

  std::string command_;
  const model::JsonValue& args_;
  bool raw_payload_;
  AppHandle* app_;
};

// The argument record of a command that takes none.
struct NoArgs {
  static constexpr std::string_view kRecordName = "NoArgs";
  static constexpr auto json_fields() { return std::tuple{}; }
};

// The argument record of a command that takes one path, `path`.
struct PathArgs {
  std::string path;

  static constexpr std::string_view kRecordName = "PathArgs";
  static constexpr auto json_fields() { return std::tuple{model::field("path", &PathArgs::path)}; }
};

}  // namespace core
