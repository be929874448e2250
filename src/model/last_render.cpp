#include "model/last_render.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "core/base64.h"
#include "model/json_reader.h"
#include "model/render_index.h"
#include "platform/text.h"
#include "projects/roots.h"

namespace model {
namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// The whole file's bytes, or the system's error text.
core::Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::fail(platform::os_error_text(errno));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return core::fail(platform::os_error_text(error));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return bytes;
}

core::Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (bytes.ok() && !platform::is_valid_utf8(*bytes)) return core::fail(std::string(kNotUtf8));
  return bytes;
}

const JsonValue* member_of_kind(const JsonValue& object, std::string_view key, bool (JsonValue::*is_kind)() const) {
  const JsonValue* member = object.find(key);
  return member != nullptr && (member->*is_kind)() ? member : nullptr;
}

double number_or_zero(const JsonValue& object, std::string_view key) {
  const JsonValue* member = member_of_kind(object, key, &JsonValue::is_number);
  return member != nullptr ? member->as_double() : 0.0;
}

// The moments of an entry that can be read; none when "segments" is absent or not an array.
std::optional<JsonValue> read_segments(const JsonValue& entry) {
  const JsonValue* segments = member_of_kind(entry, "segments", &JsonValue::is_array);
  if (segments == nullptr) return std::nullopt;
  JsonValue out = JsonValue::array();
  for (const JsonValue& moment : segments->as_array()) {
    const JsonValue* start = member_of_kind(moment, "start", &JsonValue::is_number);
    const JsonValue* end = member_of_kind(moment, "end", &JsonValue::is_number);
    if (start == nullptr || end == nullptr) continue;
    JsonValue segment = JsonValue::object();
    segment.set("start", start->as_double());
    segment.set("end", end->as_double());
    if (const JsonValue* reason = member_of_kind(moment, "reason", &JsonValue::is_string)) {
      segment.set("reason", *reason);
    }
    out.push_back(std::move(segment));
  }
  return out;
}

JsonValue thumbnail_of(const std::filesystem::path& clips_folder, size_t number) {
  const auto bytes = read_whole_file(clips_folder / ("thumb_" + std::to_string(number) + ".jpg"));
  if (!bytes.ok()) return JsonValue();
  return JsonValue("data:image/jpeg;base64," + core::base64_encode(*bytes));
}

JsonValue last_render_clip(const JsonValue& entry, size_t number, const RenderIndex& index,
                           const std::filesystem::path& clips_folder) {
  const JsonValue* title = member_of_kind(entry, "title", &JsonValue::is_string);
  const std::string title_text = title != nullptr ? title->as_string() : "Untitled";
  const RenderIndex::Entry* video = index.find(title_text, number);

  JsonValue clip = JsonValue::object();
  clip.set("title", title_text);
  if (const JsonValue* hook = member_of_kind(entry, "hook", &JsonValue::is_string)) clip.set("hook", *hook);
  if (const JsonValue* caption = member_of_kind(entry, "post_caption", &JsonValue::is_string)) {
    clip.set("post_caption", *caption);
  }
  clip.set("path", video != nullptr ? JsonValue(platform::utf8_lossy(video->path.native())) : JsonValue());
  clip.set("thumbnail", thumbnail_of(clips_folder, number));
  clip.set("duration", number_or_zero(entry, "duration"));
  clip.set("start", number_or_zero(entry, "start"));
  clip.set("end", number_or_zero(entry, "end"));
  if (auto segments = read_segments(entry)) clip.set("segments", std::move(*segments));
  return clip;
}

JsonValue source_file_of(const std::filesystem::path& cache_root) {
  const auto text = read_utf8_file(cache_root / "clips_to_render.json");
  if (!text.ok()) return JsonValue();
  const auto value = parse_json(*text);
  if (!value.ok()) return JsonValue();
  const JsonValue* source = member_of_kind(*value, "source", &JsonValue::is_string);
  return source != nullptr ? *source : JsonValue();
}

}  // namespace

core::Result<JsonValue> load_last_render(const std::filesystem::path& cache_root) {
  const std::filesystem::path clips_json = cache_root / "clips.json";
  std::error_code ec;
  if (!std::filesystem::exists(clips_json, ec) || ec) return core::fail(std::string(kNoClipsJson));

  const auto text = read_utf8_file(clips_json);
  if (!text.ok()) return core::fail("Can't read clips.json: " + text.error());
  auto parsed = parse_json(*text);
  if (!parsed.ok()) return core::fail("clips.json isn't valid JSON: " + parsed.error());

  const JsonValue* list = nullptr;
  if (parsed->is_array()) {
    list = &*parsed;
  } else if (const JsonValue* clips = parsed->find("clips"); clips != nullptr && clips->is_array()) {
    list = clips;
  } else {
    return core::fail(std::string(kClipsJsonShape));
  }

  const std::filesystem::path clips_folder = cache_root / "clips";
  const RenderIndex index = RenderIndex::from_folder(clips_folder);
  JsonValue clips = JsonValue::array();
  size_t number = 0;
  for (const JsonValue& entry : list->as_array()) {
    clips.push_back(last_render_clip(entry, ++number, index, clips_folder));
  }

  JsonValue reply = JsonValue::object();
  reply.set("clips", std::move(clips));
  reply.set("source_file", source_file_of(cache_root));
  return reply;
}

core::Result<JsonValue> load_last_render() { return load_last_render(projects::project_cache_root()); }

}  // namespace model
