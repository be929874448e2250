/*
 * Holds the throwing helpers behind the JSON kinds, and the check that stops a path with invalid
 * UTF-8 before it is written.
 */
#include "model/record.h"

#include "base/text.h"

namespace model {
namespace detail {

void throw_invalid_utf8_path() { throw_json_failure("path contains invalid UTF-8 characters"); }

void throw_value_type(const JsonValue& found, std::string_view expected) {
  throw_json_failure(invalid_type_text(found, expected));
}

}  // namespace detail

const std::string& JsonKind<std::filesystem::path>::checked(const std::filesystem::path& v) {
  if (!base::is_valid_utf8(v.native())) detail::throw_invalid_utf8_path();
  // Refers into `v`; no copy is made.
  return v.native();
}

}  // namespace model
