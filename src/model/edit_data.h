// Per-clip edit data: each clip's trim, captions, headline, post copy and settings, one file per clip and kind in
// the project's cache folder F:
//   F/trims/clip_N.json      ClipTrim       F/captions/clip_N.json   ClipCaptions
//   F/headlines/clip_N.json  ClipHeadline   F/copy/clip_N.json       ClipCopy
//   F/settings/clip_N.json   ClipSettings
// N is the clip's number (from 1, as the interface sends it; 0 simply names clip_0.json). F is used as given,
// except that an empty F is refused (kEmptyCacheFolder).
// Files are pretty JSON written atomically; nothing is cached between calls. Every successful write then sets
// `modified_at` of F/project.json to now (mark_project_modified).
//
// Threads: any thread (the commands run on the dispatcher's pool). Writes of one edit file, and every
// read-modify-write of project.json, go through the per-path lock of model/json_store.h, so concurrent editors
// never lose each other's fields and a reader only ever sees whole records.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/records_caption.h"
#include "model/records_clip_settings.h"
#include "model/records_copy.h"

namespace model {

// The folders of a cache folder that hold per-clip edit files, one file per clip. Every writer of these files
// replaces a file whole, by a rename (never in place), so a hard link to one keeps what it held when linked.
inline constexpr std::array<std::string_view, 5> kEditFolderNames = {"trims", "captions", "headlines", "copy",
                                                                     "settings"};

// Headlines are copied to at most this many clips by apply_headline_style_to_all.
inline constexpr std::uint32_t kMaxHeadlineStyleClips = 20;

// An empty cache folder is refused by every function below that returns a result (it would put the files in
// the process's current folder, away from any project); the two that never fail treat it as having nothing.
inline constexpr std::string_view kEmptyCacheFolder =
    "cache folder is empty: a clip's edit data is kept in its project's cache folder";

std::filesystem::path clip_trim_path(const std::filesystem::path& cache_folder, std::uint32_t clip);
std::filesystem::path clip_captions_path(const std::filesystem::path& cache_folder, std::uint32_t clip);
std::filesystem::path clip_headline_path(const std::filesystem::path& cache_folder, std::uint32_t clip);
std::filesystem::path clip_copy_path(const std::filesystem::path& cache_folder, std::uint32_t clip);
std::filesystem::path clip_settings_path(const std::filesystem::path& cache_folder, std::uint32_t clip);

// A clip never trimmed has both offsets 0. Stored values are returned unchecked.
base::Result<ClipTrim> read_clip_trim(const std::filesystem::path& cache_folder, std::uint32_t clip);
base::Result<void> update_clip_trim(const std::filesystem::path& cache_folder, std::uint32_t clip,
                                    const ClipTrim& trim);

// Missing file: "captions file missing: {path}".
base::Result<ClipCaptions> read_clip_captions(const std::filesystem::path& cache_folder, std::uint32_t clip);
base::Result<void> write_clip_captions(const std::filesystem::path& cache_folder, std::uint32_t clip,
                                       const ClipCaptions& captions);

// Missing file: "headline file missing: {path}". The reply is validated (text trimmed and cut, size clamped);
// the file is not rewritten.
base::Result<ClipHeadline> read_clip_headline(const std::filesystem::path& cache_folder, std::uint32_t clip);
// Validates first; a headline that breaks a rule writes nothing and answers the rule's message.
base::Result<void> write_clip_headline(const std::filesystem::path& cache_folder, std::uint32_t clip,
                                       ClipHeadline headline);
// The stored, validated headline, or the default one when the file is missing, unreadable or invalid.
ClipHeadline read_clip_headline_or_default(const std::filesystem::path& cache_folder, std::uint32_t clip);
// Copies the style, position, font size and colours of clip `source_clip`'s headline to clips
// 1..min(clip_count, 20), each keeping its own text and `enabled`. A failure stops at that clip; clips before
// it keep their new headline and project.json is left alone.
base::Result<void> apply_headline_style_to_all(const std::filesystem::path& cache_folder, std::uint32_t source_clip,
                                               std::uint32_t clip_count);

// Missing file: "clip copy file missing: {path}". Read and write both validate (at most three alternatives).
base::Result<ClipCopy> read_clip_copy(const std::filesystem::path& cache_folder, std::uint32_t clip);
base::Result<void> write_clip_copy(const std::filesystem::path& cache_folder, std::uint32_t clip, ClipCopy copy);

// The most clips read_clip_settings answers for at once.
inline constexpr std::uint32_t kMaxClipSettingsCount = 1000;

// The settings of clips 1..`clip_count` in order, as the editor takes them: what each clip's settings file holds
// (every field null for a clip without one), except that a clip with a captions file has that file's style and words
// per phrase, which are what its renders and exports use. An unreadable file of a clip reads as nothing stored.
// Error: "too many clips: {count} (at most 1000)".
base::Result<std::vector<ClipSettings>> read_clip_settings(const std::filesystem::path& cache_folder,
                                                           std::uint32_t clip_count);
// Merges `settings` into the clip's stored ones: each field given replaces the stored one, the others stay.
// Refused, writing nothing: "invalid reframe mode: {}", "invalid caption style", "words per phrase must be 1 to
// 5"; a title is trimmed and cut to 200 characters.
base::Result<void> write_clip_settings(const std::filesystem::path& cache_folder, std::uint32_t clip,
                                       const ClipSettings& settings);

// Sets `modified_at` of cache_folder/project.json to now, keeping its other fields, under that file's lock.
// A missing or unreadable project.json, or a failed write, is left as it is without a report.
void mark_project_modified(const std::filesystem::path& cache_folder);

}  // namespace model
