// Standard Base64 (RFC 4648: A-Z a-z 0-9 + /, "=" padding, no line breaks). Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace base {

std::string base64_encode(std::string_view bytes);

}  // namespace base
