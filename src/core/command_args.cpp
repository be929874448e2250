/*
 * Looks up a command's arguments by key and words the errors for those that cannot be used. Both
 * required and optional read through raw, which refuses a bytes payload before any lookup. Every
 * failure ends in fail, which throws ArgumentError with the key and command in its text.
 */
#include "core/command_args.h"

#include <fmt/format.h>

#include "model/json_reader.h"

namespace core {

std::string command_not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

std::string command_not_allowed_text(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

std::string argument_error_text(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

CommandArgs::CommandArgs(std::string_view command, const model::JsonValue& args, bool raw_payload, AppHandle* app)
    : command_(command), args_(args), raw_payload_(raw_payload), app_(app) {}

void CommandArgs::fail(std::string_view key, std::string_view cause) const {
  throw ArgumentError(argument_error_text(key, command_, cause));
}

void CommandArgs::fail_kind(std::string_view key, const model::JsonValue& found, std::string_view expected) const {
  fail(key, model::invalid_type_text(found, expected));
}

void CommandArgs::fail_missing(std::string_view key) const {
  fail(key, fmt::format("command {} missing required key {}", command_, key));
}

const model::JsonValue* CommandArgs::raw(std::string_view key) const {
  if (raw_payload_) {
    fail(key,
         fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key));
  }
  return args_.find(key);
}

const model::JsonValue& CommandArgs::required(std::string_view key) const {
  const model::JsonValue* value = raw(key);
  // fail_missing throws, so the dereference below never sees a null pointer. A key present with
  // JSON null passes here and is returned as that value.
  if (value == nullptr) fail_missing(key);
  return *value;
}

const model::JsonValue* CommandArgs::optional(std::string_view key) const {
  const model::JsonValue* value = raw(key);
  // An absent key and an explicit null look the same to the caller: both give nullptr.
  return value == nullptr || value->is_null() ? nullptr : value;
}

}  // namespace core
