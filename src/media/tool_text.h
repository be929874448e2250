// Reading tool output and links the strict way: numbers whose whole text must be the number, and ASCII-only
// letter case, which leaves every other character as it is. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace media {

// A decimal floating-point number: optional sign, digits with an optional point, optional exponent; also
// "inf", "infinity" and "nan" in any letter case. No white space, no hexadecimal.
std::optional<double> parse_decimal_float(std::string_view text);

// An unsigned 32-bit decimal integer: an optional "+", then digits only, within range.
std::optional<std::uint32_t> parse_u32(std::string_view text);

}  // namespace media
