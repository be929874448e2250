// Pure helpers for what the shell serves to the web view: content types by file extension, the local-media
// address form (one percent-encoded path segment) and HTTP byte ranges. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace core {

// "text/html; charset=utf-8", "application/javascript", "video/mp4", ... by the extension of `path`
// (case-insensitive); "application/octet-stream" when unknown.
std::string_view content_type_for_path(std::string_view path);

// Percent-encodes everything except A-Z a-z 0-9 - _ . ! ~ * ' ( ) (so "/", "\" and ":" are encoded too).
std::string encode_media_path(std::string_view path);
// Reverses encode_media_path for the path part of a local-media address ("/%2Fhome%2Fa.mp4"): one leading
// "/" is dropped, every %XX decoded. Fails on a malformed escape, an empty or relative path or a NUL byte.
Result<std::string> decode_media_path(std::string_view url_path);

// One satisfiable byte range [first, last] (inclusive) of a resource of `size` bytes.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t length() const { return last - first + 1; }
};
enum class RangeOutcome { Whole, Partial, Unsatisfiable };
struct RangeAnswer {
  RangeOutcome outcome = RangeOutcome::Whole;
  ByteRange range;  // Partial only
};
// Interprets a Range header ("bytes=0-99", "bytes=100-", "bytes=-500") against `size`. No header, another
// unit, a malformed value or several ranges give Whole (the whole resource, status 200), as HTTP allows.
RangeAnswer resolve_range(std::optional<std::string_view> header, std::uint64_t size);

}  // namespace core
