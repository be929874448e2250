/*
 * Reads and writes the per-clip JSON files of a project's cache folder, and stamps the project
 * after a change. Headlines and post copy are validated on the way in and on the way out. Plain
 * writes go through store; apply_headline_style_to_all and write_clip_settings, which read a
 * clip's record before changing it, hold the file's lock themselves from the read to the write.
 * The lock of an edit file is released before mark_project_modified takes the one of project.json,
 * so these functions do not hold both at once.
 */
#include "model/edit_data.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "base/text.h"
#include "base/unicode.h"
#include "model/json_store.h"
#include "model/records_project.h"

namespace model {
namespace {

std::filesystem::path clip_file(const std::filesystem::path& cache_folder, const char* folder, std::uint32_t clip) {
  return cache_folder / folder / ("clip_" + std::to_string(clip) + ".json");
}

// Any error from status answers false, so a file that cannot be looked at counts as missing; the
// error_code overload keeps this from throwing a filesystem error.
bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  return !ec;
}

base::Result<void> check_cache_folder(const std::filesystem::path& cache_folder) {
  if (cache_folder.empty()) return base::fail(std::string(kEmptyCacheFolder));
  return base::ok();
}

std::string missing_text(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " file missing: " + base::utf8_lossy(path.native());
}

// Reads a stored record; a missing file is `missing` (an error text) unless the caller handles it first.
template <class T>
base::Result<T> read_stored(const std::filesystem::path& path, std::string_view what) {
  // Checked first so that a missing file gets the message naming its kind and path; a file that is
  // there but cannot be read answers read_json_file's own error.
  if (!path_exists(path)) return base::fail(missing_text(what, path));
  return read_json_file<T>(path);
}

// Writes one edit file under its lock, then marks the project as changed.
template <class T>
base::Result<void> store(const std::filesystem::path& cache_folder, const std::filesystem::path& path,
                         const T& record) {
  {
    // The block ends the lock before the project is marked, and a failed write returns early, so
    // modified_at is not moved for a change that was not stored.
    const PathLock lock = lock_path(path);
    auto written = write_json_atomic(path, record);
    if (!written.ok()) return written;
  }
  mark_project_modified(cache_folder);
  return base::ok();
}

}  // namespace

std::filesystem::path clip_trim_path(const std::filesystem::path& cache_folder, std::uint32_t clip) {
  return clip_file(cache_folder, "trims", clip);
}
std::filesystem::path clip_captions_path(const std::filesystem::path& cache_folder, std::uint32_t clip) {
  return clip_file(cache_folder, "captions", clip);
}
std::filesystem::path clip_headline_path(const std::filesystem::path& cache_folder, std::uint32_t clip) {
  return clip_file(cache_folder, "headlines", clip);
}
std::filesystem::path clip_copy_path(const std::filesystem::path& cache_folder, std::uint32_t clip) {
  return clip_file(cache_folder, "copy", clip);
}
std::filesystem::path clip_settings_path(const std::filesystem::path& cache_folder, std::uint32_t clip) {
  return clip_file(cache_folder, "settings", clip);
}

base::Result<ClipTrim> read_clip_trim(const std::filesystem::path& cache_folder, std::uint32_t clip) {
  if (auto checked = check_cache_folder(cache_folder); !checked.ok()) return std::move(checked).take_error();
  const auto path = clip_trim_path(cache_folder, clip);
  if (!path_exists(path)) return ClipTrim{};
  return read_json_file<ClipTrim>(path);
}

base::Result<void> update_clip_trim(const std::filesystem::path& cache_folder, std::uint32_t clip,
                                    const ClipTrim& trim) {
  if (auto checked = check_cache_folder(cache_folder); !checked.ok()) return checked;
  return store(cache_folder, clip_trim_path(cache_folder, clip), trim);
}

base::Result<ClipCaptions> read_clip_captions(const std::filesystem::path& cache_folder, std::uint32_t clip) {
  if (auto checked = check_cache_folder(cache_folder); !checked.ok()) return std::move(checked).take_error();
  return read_stored<ClipCaptions>(clip_captions_path(cache_folder, clip), "captions");
}

base::Result<void> write_clip_captions(const std::filesystem::path& cache_folder, std::uint32_t clip,
                                       const ClipCaptions& captions) {
  if (auto checked = check_cache_folder(cache_folder); !checked.ok()) return checked;
  return store(cache_folder, clip_captions_path(cache_folder, clip), captions);
}

base::Result<ClipHeadline> read_clip_headline(const std::filesystem::path& cache_folder, std::uint32_t clip) {
  if (auto checked = check_cache_folder(cache_folder); !checked.ok()) return std::move(checked).take_error();
  auto stored = read_stored<ClipHeadline>(clip_headline_path(cache_folder, clip), "headline");
  if (!stored.ok()) return stored;
  return validate_clip_headline(std::move(stored).value());
}

base::Result<void> write_clip_headline(const std::filesystem::path& cache_folder, std::uint32_t clip,
                                       ClipHeadline headline) {
  if (auto checked = check_cache_folder(cache_folder); !checked.ok()) return checked;
  auto valid = validate_clip_headline(std::move(headline));
  if (!valid.ok()) return std::move(valid).take_error();
  // Stores what validation returned, not what the caller passed, so the file holds the text as
  // trimmed and cut.
  return store(cache_folder, clip_headline_path(cache_folder, clip), *valid);
}

// Any failure of read_clip_headline ends in the default, an empty cache folder included, so a
// caller cannot tell a stored headline from a fallback.
ClipHeadline read_clip_headline_or_default(const std::filesystem::path& cache_folder, std::uint32_t clip) {
  auto headline = read_clip_headline(cache_folder, clip);
  return headline.ok() ? std::move(headline).value() : default_clip_headline();
}

base::Result<void> apply_headline_style_to_all(const std::filesystem::path& cache_folder, std::uint32_t source_clip,
                                               std::uint32_t clip_count) {
  if (auto checked = check_cache_folder(cache_folder); !checked.ok()) return checked;
  // Read once, before the loop and without taking the lock here, so all clips get the same
  // styling. A source without a usable headline hands out the default styling.
  const ClipHeadline source = read_clip_headline_or_default(cache_folder, source_clip);
  // A clip_count of 50 styles clips 1 to 20; with 0 the loop does not run, yet the project is
  // still marked.
  const std::uint32_t count = std::min(clip_count, kMaxHeadlineStyleClips);
  for (std::uint32_t clip = 1; clip <= count; ++clip) {
    const auto path = clip_headline_path(cache_folder, clip);
    // The clip's own text and `enabled` are read and written back under its lock, so an edit of the same
    // headline made meanwhile is never overwritten with an older text.
    const PathLock lock = lock_path(path);
    // A clip without a usable headline starts from the default one, so the write below creates or
    // replaces its file with the default text in the source's styling.
    ClipHeadline target = read_clip_headline_or_default(cache_folder, clip);
    target.style = source.style;
    target.position = source.position;
    target.font_size = source.font_size;
    target.text_color = source.text_color;
    target.accent_color = source.accent_color;
    auto valid = validate_clip_headline(std::move(target));
    if (!valid.ok()) return std::move(valid).take_error();
    // Written directly rather than through store, which would take this path's lock again and mark
    // the project once for each clip.
    auto written = write_json_atomic(path, *valid);
    if (!written.ok()) return written;
  }
  mark_project_modified(cache_folder);
  return base::ok();
}

base::Result<ClipCopy> read_clip_copy(const std::filesystem::path& cache_folder, std::uint32_t clip) {
  if (auto checked = check_cache_folder(cache_folder); !checked.ok()) return std::move(checked).take_error();
  auto stored = read_stored<ClipCopy>(clip_copy_path(cache_folder, clip), "clip copy");
  if (!stored.ok()) return stored;
  return validate_clip_copy(std::move(stored).value());
}

base::Result<void> write_clip_copy(const std::filesystem::path& cache_folder, std::uint32_t clip, ClipCopy copy) {
  if (auto checked = check_cache_folder(cache_folder); !checked.ok()) return checked;
  auto valid = validate_clip_copy(std::move(copy));
  if (!valid.ok()) return std::move(valid).take_error();
  return store(cache_folder, clip_copy_path(cache_folder, clip), *valid);
}

base::Result<std::vector<ClipSettings>> read_clip_settings(const std::filesystem::path& cache_folder,
                                                           std::uint32_t clip_count) {
  if (auto checked = check_cache_folder(cache_folder); !checked.ok()) return std::move(checked).take_error();
  // Refused before the list is reserved and files are opened, which bounds the work of one call:
  // 1000 passes, 1001 does not.
  if (clip_count > kMaxClipSettingsCount) {
    return base::fail("too many clips: " + std::to_string(clip_count) + " (at most " +
                      std::to_string(kMaxClipSettingsCount) + ")");
  }
  std::vector<ClipSettings> all;
  all.reserve(clip_count);
  for (std::uint32_t clip = 1; clip <= clip_count; ++clip) {
    const auto path = clip_settings_path(cache_folder, clip);
    // Each clip adds one entry whatever its files hold, so clip N is at index N - 1; an unreadable
    // file must not shorten the list.
    auto stored = path_exists(path) ? read_json_file<ClipSettings>(path) : base::Result<ClipSettings>(ClipSettings{});
    ClipSettings settings = stored.ok() ? std::move(stored).value() : ClipSettings{};
    // What renders and exports take: the captions file's style, when the clip has captions.
    const auto captions_path = clip_captions_path(cache_folder, clip);
    if (path_exists(captions_path)) {
      // Overrides the settings file in the reply only; nothing is written back. A style saved by
      // write_clip_settings therefore does not show here while the clip has a readable captions
      // file.
      if (auto captions = read_json_file<ClipCaptions>(captions_path); captions.ok()) {
        settings.caption_style = captions->style_preset;
        settings.max_words = captions->max_words;
      }
    }
    all.push_back(std::move(settings));
  }
  return all;
}

base::Result<void> write_clip_settings(const std::filesystem::path& cache_folder, std::uint32_t clip,
                                       const ClipSettings& settings) {
  if (auto checked = check_cache_folder(cache_folder); !checked.ok()) return checked;
  // The checks come before the lock and the read, so a refused call stores nothing, not even its
  // valid fields. Fields not given are skipped, and the mode is compared exactly: "Auto" is
  // refused.
  if (settings.reframe_mode && *settings.reframe_mode != "auto" && *settings.reframe_mode != "full") {
    return base::fail("invalid reframe mode: " + *settings.reframe_mode);
  }
  if (settings.caption_style && settings.caption_style->empty()) return base::fail("invalid caption style");
  if (settings.max_words &&
      (*settings.max_words < kMinCaptionPhraseWords || *settings.max_words > kMaxCaptionPhraseWords)) {
    return base::fail("words per phrase must be 1 to 5");
  }
  const auto path = clip_settings_path(cache_folder, clip);
  {
    // Read, merged and written under the file's lock, so two settings written at once both stay.
    const PathLock lock = lock_path(path);
    ClipSettings merged;
    if (path_exists(path)) {
      // An unreadable file counts as empty, and the write then replaces it with just the fields
      // given.
      if (auto stored = read_json_file<ClipSettings>(path); stored.ok()) merged = std::move(stored).value();
    }
    // Trimmed before the cut, so leading blanks do not use up the limit. A given title of blanks
    // alone is stored as empty text, replacing the old one.
    if (settings.title)
      merged.title =
          std::string(base::first_code_points(base::trim_unicode_whitespace(*settings.title), kClipTitleLimit));
    if (settings.reframe_mode) merged.reframe_mode = settings.reframe_mode;
    if (settings.caption_style) merged.caption_style = settings.caption_style;
    if (settings.max_words) merged.max_words = settings.max_words;
    // The test is whether the field was given, not its value, so selected = false is stored too.
    if (settings.selected) merged.selected = settings.selected;
    auto written = write_json_atomic(path, merged);
    if (!written.ok()) return written;
  }
  mark_project_modified(cache_folder);
  return base::ok();
}

void mark_project_modified(const std::filesystem::path& cache_folder) {
  if (cache_folder.empty()) return;
  const auto path = cache_folder / std::string(kProjectFileName);
  const PathLock lock = lock_path(path);
  auto project = read_json_file<Project>(path);
  // Stops rather than write a fresh record, so a project.json that cannot be read is not replaced
  // by one holding just a time.
  if (!project.ok()) return;
  project->modified_at = DateTime::now();
  (void)write_json_atomic(path, *project);
}

}  // namespace model
