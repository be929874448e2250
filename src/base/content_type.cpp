/*
 * Maps a path to a content type by isolating the file name, then its last extension, and searching
 * a fixed table in order.
 */
#include "base/content_type.h"

#include "base/text.h"

#include <array>
#include <string>
#include <utility>

namespace base {
namespace {

// Extensions must be lower case, since the lookup lowers only the path's side. The size is spelled
// out: raise it with each added row, or the table won't compile.
constexpr std::array<std::pair<std::string_view, std::string_view>, 34> kTypes = {{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "application/javascript"},
    {"mjs", "application/javascript"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"webm", "video/webm"},
    {"mov", "video/quicktime"},
    {"mkv", "video/x-matroska"},
    {"ogv", "video/ogg"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"aac", "audio/aac"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"flac", "audio/flac"},
}};

}  // namespace

std::string_view content_type_for_path(std::string_view path) {
  // The folder part goes first, so that a dot in it isn't taken for an extension: "v1.2/readme"
  // has none.
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string extension = ascii_lower(name.substr(dot + 1));
  for (const auto& [ext, type] : kTypes) {
    // The view returned points into a string literal, so it stays valid after `path` is gone.
    if (ext == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace base
