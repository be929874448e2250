/*
 * Works out a project's progress by looking at the files in its folder, without relying on any
 * stored phase. inspect_project_state reads clips.json, pairs each entry with its rendered video
 * and thumbnail by number, and derives last_phase from what it found; to_json then turns that
 * state into the reply. dev_find_rendered_project instead gathers candidate folders from the
 * recent list, the recoverable sessions, the recovery root and the fallback folder, and picks one
 * by the time of its clips.json.
 */
#include "projects/project_state.h"

#include <sys/stat.h>

#include "base/base64.h"
#include "base/file_read.h"
#include "base/text.h"
#include "model/json_store.h"
#include "platform/folders.h"
#include "projects/markers.h"
#include "projects/recents.h"
#include "projects/recovery.h"
#include "projects/roots.h"

namespace projects {
namespace {

namespace fs = std::filesystem;

base::Result<std::string> read_bytes(const fs::path& path) {
  return base::read_regular_file(path, base::kImageFileSizeLimit);
}

// substr stops at the end of the text, so a text shorter than the prefix just compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
// The size check must come first: for a shorter text the subtraction would wrap round and substr
// would throw.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The underscore after the number keeps clip 1 apart from clip 10: "clip_1_" does not match
// "clip_10_intro.mp4". Names that are not valid UTF-8 are passed over, and a missing or unlistable
// folder means the clip counts as not rendered.
std::optional<fs::path> rendered_file(const fs::path& clips_folder, size_t number) {
  std::error_code ec;
  if (!fs::is_directory(clips_folder, ec)) return std::nullopt;
  const std::string prefix = "clip_" + std::to_string(number) + "_";
  fs::directory_iterator it(clips_folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (base::is_valid_utf8(name) && starts_with(name, prefix) && ends_with(name, ".mp4")) return it->path();
  }
  return std::nullopt;
}

// The picture travels inside the reply itself. A missing or unreadable one leaves the clip without
// a thumbnail and does not fail the inspection.
std::optional<std::string> thumbnail_url(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  auto bytes = read_bytes(file);
  if (!bytes) return std::nullopt;
  return "data:image/jpeg;base64," + base::base64_encode(*bytes);
}

model::JsonValue optional_text(const std::optional<std::string>& text) {
  return text ? model::JsonValue(*text) : model::JsonValue();
}

model::JsonValue optional_path(const std::optional<fs::path>& path) {
  return path ? model::JsonValue(path_text(*path)) : model::JsonValue();
}

}  // namespace

// Absent values are written as null, so every key is present in each clip whatever was found.
model::JsonValue to_json(const ProjectState& state) {
  model::JsonValue clips = model::JsonValue::array();
  for (const auto& clip : state.rendered_clips) {
    model::JsonValue item = model::JsonValue::object();
    item.set("title", clip.entry.title);
    item.set("hook", optional_text(clip.entry.hook));
    item.set("post_caption", optional_text(clip.entry.post_caption));
    item.set("start", clip.entry.start);
    item.set("end", clip.entry.end);
    item.set("duration", clip.entry.duration);
    item.set("path", optional_path(clip.path));
    item.set("thumbnail", optional_text(clip.thumbnail));
    if (clip.entry.segments) {
      model::JsonValue segments = model::JsonValue::array();
      for (const auto& segment : *clip.entry.segments) segments.push_back(segment_to_json(segment));
      item.set("segments", std::move(segments));
    } else {
      item.set("segments", nullptr);
    }
    clips.push_back(std::move(item));
  }
  model::JsonValue value = model::JsonValue::object();
  value.set("last_phase", state.last_phase);
  value.set("source_video_path", optional_path(state.source_video_path));
  value.set("rendered_clips", std::move(clips));
  return value;
}

base::Result<ProjectState> inspect_project_state(const fs::path& cache_folder) {
  std::error_code ec;
  if (!fs::is_directory(cache_folder, ec)) return base::fail("cache folder missing: " + path_text(cache_folder));
  ProjectState state;
  // The record only supplies the source video here; if it cannot be read, that path stays empty
  // and the inspection goes on.
  if (auto record = read_project_file(cache_folder / std::string(kProjectFileName))) {
    state.source_video_path = record->source_video_path;
  }
  std::vector<ClipsJsonEntry> entries;
  const fs::path clips_file = cache_folder / "clips.json";
  // No clips.json is a normal early state and gives an empty list, while one that exists but
  // cannot be read or parsed is an error.
  if (fs::exists(clips_file, ec)) {
    auto text = model::read_text_file(clips_file);
    if (!text) return std::move(text).take_error();
    auto parsed = parse_clips_json(*text);
    if (!parsed) return base::fail("parse clips.json: " + parsed.error());
    entries = std::move(*parsed);
  }
  const fs::path clips_folder = cache_folder / "clips";
  bool any_rendered = false;
  for (size_t index = 0; index < entries.size(); ++index) {
    // File names count from 1, so entries[0] belongs to clip_1_*.mp4 and thumb_1.jpg. Reordering
    // the entries before this loop would pair clips with the wrong files.
    const size_t number = index + 1;
    RenderedClip clip{std::move(entries[index]), rendered_file(clips_folder, number),
                      thumbnail_url(clips_folder / ("thumb_" + std::to_string(number) + ".jpg"))};
    any_rendered = any_rendered || clip.path.has_value();
    state.rendered_clips.push_back(std::move(clip));
  }
  // One rendered clip is enough for the editor: of three clips with only the second rendered, the
  // phase is still "editor". Clips without any video, or a transcription alone, mean "processing".
  if (any_rendered)
    state.last_phase = "editor";
  else if (!state.rendered_clips.empty() || fs::exists(cache_folder / "transcription.json", ec))
    state.last_phase = "processing";
  else
    state.last_phase = "import";
  return state;
}

base::Result<fs::path> dev_find_rendered_project() {
  std::vector<fs::path> candidates;
  std::error_code ec;
  for (const auto& entry : read_recent_projects_file()) {
    // Recent entries can be saved files as well as folders; only folders can hold a clips.json.
    if (fs::is_directory(entry.path, ec)) candidates.push_back(entry.path);
  }
  if (auto sessions = list_recoverable_sessions()) {
    for (const auto& session : *sessions) candidates.push_back(session.folder);
  }
  if (auto root = recovery_root()) {
    fs::directory_iterator it(*root, ec);
    if (!ec) {
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_directory(ec) && !is_set_aside_for_discard(it->path())) candidates.push_back(it->path());
      }
    }
  }
  if (fs::exists(fallback_cache_dir(), ec)) candidates.push_back(fallback_cache_dir());

  struct Choice {
    fs::path folder;
    fs::file_time_type written;
  };
  std::optional<Choice> with_captions, without_captions;
  for (const auto& folder : candidates) {
    const fs::path clips_file = folder / "clips.json";
    if (!fs::exists(clips_file, ec)) continue;
    const auto written = fs::last_write_time(clips_file, ec);
    if (ec) continue;
    // Captions outrank age, because each group keeps its own newest folder and the one with
    // captions is taken first. A captioned folder from Monday wins over an uncaptioned one from
    // Friday. On equal times the later candidate replaces the earlier, and a folder listed twice
    // changes nothing.
    auto& group = fs::is_directory(folder / "captions", ec) ? with_captions : without_captions;
    if (!group || written >= group->written) group = Choice{folder, written};
  }
  const auto& chosen = with_captions ? with_captions : without_captions;
  if (!chosen) return base::fail("No project with rendered clips found. Run the pipeline once first.");
  const fs::path record_file = chosen->folder / std::string(kProjectFileName);
  struct stat info {};
  // Only a failed stat leads to a write, so a record that is there but unreadable is not replaced.
  // The folder is returned even if the new record could not be written.
  if (::stat(record_file.c_str(), &info) != 0) (void)write_project_file(record_file, new_project());
  return chosen->folder;
}

}  // namespace projects
