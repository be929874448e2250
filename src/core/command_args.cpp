#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "core/commands.h"
#include "model/json_reader.h"

namespace core {
namespace {

struct IntegerRange {
  std::string_view kind;
  bool is_signed;
  std::int64_t min_signed;  // for signed kinds
  std::uint64_t max;        // largest accepted value
};

constexpr IntegerRange kIntegerRanges[] = {
    {"u8", false, 0, std::numeric_limits<std::uint8_t>::max()},
    {"u16", false, 0, std::numeric_limits<std::uint16_t>::max()},
    {"u32", false, 0, std::numeric_limits<std::uint32_t>::max()},
    {"u64", false, 0, std::numeric_limits<std::uint64_t>::max()},
    {"usize", false, 0, std::numeric_limits<std::uint64_t>::max()},
    {"i8", true, std::numeric_limits<std::int8_t>::min(), std::numeric_limits<std::int8_t>::max()},
    {"i16", true, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()},
    {"i32", true, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
    {"i64", true, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()},
    {"isize", true, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()},
};

const IntegerRange& integer_range(std::string_view kind) {
  for (const auto& range : kIntegerRanges) {
    if (range.kind == kind) return range;
  }
  throw std::logic_error(fmt::format("unknown integer kind {}", kind));
}

}  // namespace

std::string command_not_found_text(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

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

const model::JsonValue* CommandArgs::raw(std::string_view key) const {
  if (raw_payload_) {
    fail(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_,
                          key));
  }
  return args_.find(key);
}

const model::JsonValue& CommandArgs::required(std::string_view key) const {
  const model::JsonValue* value = raw(key);
  if (value == nullptr) fail(key, fmt::format("command {} missing required key {}", command_, key));
  return *value;
}

const model::JsonValue* CommandArgs::optional(std::string_view key) const {
  const model::JsonValue* value = raw(key);
  return value == nullptr || value->is_null() ? nullptr : value;
}

std::string CommandArgs::text(std::string_view key) const {
  const auto& value = required(key);
  if (!value.is_string()) fail_kind(key, value, "a string");
  return value.as_string();
}

std::optional<std::string> CommandArgs::optional_text(std::string_view key) const {
  const auto* value = optional(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) fail_kind(key, *value, "a string");
  return value->as_string();
}

bool CommandArgs::flag(std::string_view key) const {
  const auto& value = required(key);
  if (!value.is_bool()) fail_kind(key, value, "a boolean");
  return value.as_bool();
}

std::optional<bool> CommandArgs::optional_flag(std::string_view key) const {
  const auto* value = optional(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_bool()) fail_kind(key, *value, "a boolean");
  return value->as_bool();
}

double CommandArgs::number(std::string_view key) const {
  const auto& value = required(key);
  if (!value.is_number()) fail_kind(key, value, "f64");
  return value.as_double();
}

std::optional<double> CommandArgs::optional_number(std::string_view key) const {
  const auto* value = optional(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_number()) fail_kind(key, *value, "f64");
  return value->as_double();
}

std::uint64_t CommandArgs::count(std::string_view key, std::string_view kind) const {
  const IntegerRange& range = integer_range(kind);
  const auto& value = required(key);
  if (range.is_signed) throw std::logic_error(fmt::format("{} is a signed kind", kind));
  if (!value.is_integer()) fail_kind(key, value, kind);
  if (value.kind() == model::JsonValue::Kind::Signed || value.as_unsigned() > range.max) {
    fail(key, model::invalid_value_text(value, kind));
  }
  return value.as_unsigned();
}

std::optional<std::uint64_t> CommandArgs::optional_count(std::string_view key, std::string_view kind) const {
  if (optional(key) == nullptr) return std::nullopt;
  return count(key, kind);
}

std::int64_t CommandArgs::integer(std::string_view key, std::string_view kind) const {
  const IntegerRange& range = integer_range(kind);
  const auto& value = required(key);
  if (!range.is_signed) throw std::logic_error(fmt::format("{} is an unsigned kind", kind));
  if (!value.is_integer()) fail_kind(key, value, kind);
  const bool too_large = value.kind() == model::JsonValue::Kind::Unsigned && value.as_unsigned() > range.max;
  if (too_large || value.as_signed() < range.min_signed) fail(key, model::invalid_value_text(value, kind));
  return value.as_signed();
}

std::optional<std::int64_t> CommandArgs::optional_integer(std::string_view key, std::string_view kind) const {
  if (optional(key) == nullptr) return std::nullopt;
  return integer(key, kind);
}

std::vector<std::string> CommandArgs::text_list(std::string_view key) const {
  const auto& value = required(key);
  if (!value.is_array()) fail_kind(key, value, "a sequence");
  std::vector<std::string> items;
  items.reserve(value.as_array().size());
  for (const auto& item : value.as_array()) {
    if (!item.is_string()) fail_kind(key, item, "a string");
    items.push_back(item.as_string());
  }
  return items;
}

}  // namespace core
