// Content types of what the shell serves to the web view, by file extension. Pure; any thread.
#pragma once

#include <string_view>

namespace base {

// "text/html; charset=utf-8", "application/javascript", "video/mp4", ... by the extension of `path`
// (case-insensitive); "application/octet-stream" when unknown.
std::string_view content_type_for_path(std::string_view path);

}  // namespace base
