/*
 * Works out what is needed to serve local files over web addresses: the content type from a path's
 * extension, the path's escaped form and back, and the bytes a Range header asks for.
 * encode_media_path and decode_media_path undo each other for absolute paths without a zero byte.
 * resolve_range keeps a header to be passed over apart from one that cannot be met. No function
 * keeps state between calls.
 */
#include "core/web_resources.h"

#include <array>
#include <cctype>
#include <charconv>
#include <utility>

namespace core {
namespace {

// tolower is undefined for negative values other than EOF, hence the step through unsigned char
// for bytes above 127.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Keys are lower case and without the dot, as content_type_for_path looks them up. The count must
// follow the rows: one too large adds an empty key, which a name ending in a dot would match.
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

// The set that JavaScript's encodeURIComponent leaves alone. The slash is not in it, so "/a b"
// becomes "%2Fa%20b".
bool is_unreserved(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '-': case '_': case '.': case '!': case '~': case '*': case '\'': case '(': case ')':
      return true;
    default:
      return false;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The whole text must be a number: "12x", a sign and a value beyond 64 bits all give none.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view content_type_for_path(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Only the name behind the last slash is searched, so "/a.b/file" has no extension, while
  // "a.min.JS" has "js".
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string extension = lower(name.substr(dot + 1));
  for (const auto& [ext, type] : kTypes) {
    if (ext == extension) return type;
  }
  return "application/octet-stream";
}

std::string encode_media_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size() * 3);
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Result<std::string> decode_media_path(std::string_view url_path) {
  // One leading slash belongs to the address, not to the path: "/%2Fa" gives "/a".
  if (!url_path.empty() && url_path.front() == '/') url_path.remove_prefix(1);
  std::string out;
  out.reserve(url_path.size());
  for (size_t i = 0; i < url_path.size(); ++i) {
    const char c = url_path[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // Two digits must follow the sign: "%41" passes with i + 2 = 2 below the size 3, "%4" is
    // refused.
    if (i + 2 >= url_path.size()) return fail("malformed media address");
    const int high = hex_value(url_path[i + 1]);
    const int low = hex_value(url_path[i + 2]);
    if (high < 0 || low < 0) return fail("malformed media address");
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // Tested after decoding, because the path's first slash may arrive as "%2F".
  if (out.empty() || out.front() != '/') return fail("media address does not name an absolute path");
  if (out.find('\0') != std::string::npos) return fail("malformed media address");
  return out;
}

RangeAnswer resolve_range(std::optional<std::string_view> header, std::uint64_t size) {
  if (!header) return {};
  std::string_view value = trim(*header);
  constexpr std::string_view kUnit = "bytes=";
  if (value.size() < kUnit.size() || lower(value.substr(0, kUnit.size())) != kUnit) return {};
  value = trim(value.substr(kUnit.size()));
  if (value.find(',') != std::string_view::npos) return {};
  const size_t dash = value.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view first_text = trim(value.substr(0, dash));
  const std::string_view last_text = trim(value.substr(dash + 1));
  if (first_text.empty()) {
    // Suffix form: the last N bytes.
    const auto suffix = parse_number(last_text);
    if (!suffix) return {};
    // Also keeps size - 1 below from wrapping around for an empty file.
    if (*suffix == 0 || size == 0) return {RangeOutcome::Unsatisfiable, {}};
    // With size 1000, "-200" gives bytes 800 to 999, and "-5000" is cut to the whole file, 0 to
    // 999.
    const std::uint64_t length = *suffix < size ? *suffix : size;
    return {RangeOutcome::Partial, {size - length, size - 1}};
  }
  const auto first = parse_number(first_text);
  if (!first) return {};
  // An open end ("500-") runs to the last byte. The 0 for an empty file only avoids wrapping; the
  // test of `first` against the size then refuses it.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    const auto parsed_last = parse_number(last_text);
    // "9-5" is malformed and gets the default answer, not the unsatisfiable one.
    if (!parsed_last || *parsed_last < *first) return {};
    // An end past the file is cut: "900-2000" of 1000 bytes gives 900 to 999.
    if (*parsed_last < last) last = *parsed_last;
  }
  if (*first >= size) return {RangeOutcome::Unsatisfiable, {}};
  return {RangeOutcome::Partial, {*first, last}};
}

}  // namespace core
