// The two JSON services the dispatcher needs from the JSON engine: the description of a found value in
// "invalid type: {}, expected {}" texts, and the compact form of a reply. Any thread; pure functions.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "model/json.h"

namespace core::detail {

// "invalid type: {found}, expected {expected}" for `found`.
std::string invalid_type_text(const model::JsonValue& found, std::string_view expected);
// "invalid value: {found}, expected {expected}" for `found` (an integer out of range).
std::string invalid_value_text(const model::JsonValue& found, std::string_view expected);
// The compact JSON text of a reply, or the writer's error text.
Result<std::string> compact_json(const model::JsonValue& value);

}  // namespace core::detail
