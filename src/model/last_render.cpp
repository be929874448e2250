/*
 * Rebuilds the reply about the last render from the files in a cache folder. load_last_render
 * finds the clip list in clips.json, indexes the clips folder once, and turns each entry into a
 * clip together with its video path and thumbnail. Only a missing, unreadable or unrecognised
 * clips.json fails the call; a missing video, thumbnail or source file leaves its optional field
 * empty.
 */
#include "model/last_render.h"

#include <optional>
#include <string>
#include <system_error>

#include "base/base64.h"
#include "base/file_read.h"
#include "base/text.h"
#include "model/json_reader.h"
#include "model/json_store.h"
#include "model/render_index.h"

namespace model {
namespace {

// The whole file's bytes (a thumbnail), or the error text.
base::Result<std::string> read_whole_file(const std::filesystem::path& path) {
  return base::read_regular_file(path, base::kImageFileSizeLimit);
}

// Treats a member of the wrong kind like an absent one, which lets the callers below fall back to
// a default instead of failing.
const JsonValue* member_of_kind(const JsonValue& object, std::string_view key, bool (JsonValue::*is_kind)() const) {
  const JsonValue* member = object.find(key);
  return member != nullptr && (member->*is_kind)() ? member : nullptr;
}

std::optional<std::string> text_member(const JsonValue& object, std::string_view key) {
  const JsonValue* member = member_of_kind(object, key, &JsonValue::is_string);
  if (member == nullptr) return std::nullopt;
  return member->as_string();
}

double number_or_zero(const JsonValue& object, std::string_view key) {
  const JsonValue* member = member_of_kind(object, key, &JsonValue::is_number);
  return member != nullptr ? member->as_double() : 0.0;
}

// The moments of an entry that can be read; none when "segments" is absent or not an array.
std::optional<std::vector<ClipSegment>> read_segments(const JsonValue& entry) {
  const JsonValue* segments = member_of_kind(entry, "segments", &JsonValue::is_array);
  if (segments == nullptr) return std::nullopt;
  std::vector<ClipSegment> out;
  for (const JsonValue& moment : segments->as_array()) {
    const JsonValue* start = member_of_kind(moment, "start", &JsonValue::is_number);
    const JsonValue* end = member_of_kind(moment, "end", &JsonValue::is_number);
    // Drops just this moment. If none can be read the result is an empty list, which is distinct
    // from no list at all.
    if (start == nullptr || end == nullptr) continue;
    out.push_back(ClipSegment{start->as_double(), end->as_double(), text_member(moment, "reason")});
  }
  return out;
}

std::optional<std::string> thumbnail_of(const std::filesystem::path& clips_folder, size_t number) {
  // Numbers start at 1, so the first entry looks for thumb_1.jpg.
  const auto bytes = read_whole_file(clips_folder / ("thumb_" + std::to_string(number) + ".jpg"));
  if (!bytes.ok()) return std::nullopt;
  return "data:image/jpeg;base64," + base::base64_encode(*bytes);
}

LastRenderClip last_render_clip(const JsonValue& entry, size_t number, const RenderIndex& index,
                                const std::filesystem::path& clips_folder) {
  LastRenderClip clip;
  clip.title = text_member(entry, "title").value_or("Untitled");
  // Looks up by the title after its default is applied, so an entry without one is searched for as
  // "Untitled".
  if (const RenderIndex::Entry* video = index.find(clip.title, number)) {
    // A file name need not be valid UTF-8, but the reply carries the path as text.
    clip.path = base::utf8_lossy(video->path.native());
  }
  clip.thumbnail = thumbnail_of(clips_folder, number);
  clip.hook = text_member(entry, "hook");
  clip.post_caption = text_member(entry, "post_caption");
  clip.duration = number_or_zero(entry, "duration");
  clip.start = number_or_zero(entry, "start");
  clip.end = number_or_zero(entry, "end");
  clip.segments = read_segments(entry);
  return clip;
}

// A file that can't be read or parsed counts the same as one without a "source" text.
std::optional<std::string> source_file_of(const std::filesystem::path& cache_root) {
  const auto text = read_text_file(cache_root / "clips_to_render.json");
  if (!text.ok()) return std::nullopt;
  const auto value = parse_json(*text);
  if (!value.ok()) return std::nullopt;
  return text_member(*value, "source");
}

}  // namespace

base::Result<LastRender> load_last_render(const std::filesystem::path& cache_root) {
  const std::filesystem::path clips_json = cache_root / "clips.json";
  std::error_code ec;
  // The error_code overload doesn't throw; a failed check is reported like a missing file.
  if (!std::filesystem::exists(clips_json, ec) || ec) return base::fail(std::string(kNoClipsJson));

  const auto text = read_text_file(clips_json);
  if (!text.ok()) return base::fail("Can't read clips.json: " + text.error());
  auto parsed = parse_json(*text);
  if (!parsed.ok()) return base::fail("clips.json isn't valid JSON: " + parsed.error());

  // Points into `parsed`, which must stay alive and unchanged until the loop below is done.
  const JsonValue* list = nullptr;
  if (parsed->is_array()) {
    list = &*parsed;
  } else if (const JsonValue* clips = parsed->find("clips"); clips != nullptr && clips->is_array()) {
    list = clips;
  } else {
    return base::fail(std::string(kClipsJsonShape));
  }

  const std::filesystem::path clips_folder = cache_root / "clips";
  const RenderIndex index = RenderIndex::from_folder(clips_folder);
  LastRender reply;
  reply.clips.reserve(list->as_array().size());
  size_t number = 0;
  for (const JsonValue& entry : list->as_array()) {
    // Counts every entry, even one with nothing readable in it, so that the numbers keep matching
    // the positions in the list.
    reply.clips.push_back(last_render_clip(entry, ++number, index, clips_folder));
  }
  reply.source_file = source_file_of(cache_root);
  return reply;
}

}  // namespace model
