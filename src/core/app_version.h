// The application's version as the interface and the diagnostics show it. Header-only.
#pragma once

#include <string_view>

namespace core {

inline constexpr std::string_view kAppVersion = "1.0.56";

}  // namespace core
