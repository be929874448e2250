// What the Import page's reading of a local file shares between the probe and the thumbnail: the stage event
// that says which of them runs now, and the answers kept for files that have not changed since.
//
// The page reads the video's details (`detect_source`) and its thumbnail (`extract_thumbnail`) each time it is
// shown; on a busy machine ffprobe and ffmpeg take many seconds to start. The commands announce each tool run
// with "local-video-import-stage", and an answer is kept under the path text as the page sent it together with
// the file's version (device, inode, size and modification time): a later call for the same unchanged file is
// answered from it without running the tool or sending a stage; a file rewritten, touched or replaced is read
// anew. Only successful reads of regular files are kept.
//
// Threads: every function and member may be called from any thread; a memo holds one mutex, only while it looks
// up or stores. The process-wide memos live as long as the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "model/records_reply.h"

namespace media {

// The payload of core::kLocalImportStageEvent: {"file_path": the path as the page sent it, "stage": one of these}.
inline constexpr std::string_view kLocalStageProbing = "probing";      // ffprobe reads the video's details
inline constexpr std::string_view kLocalStageThumbnail = "thumbnail";  // ffmpeg takes the card's picture

// Sends the stage event for `file_path`.
void emit_local_import_stage(std::string_view file_path, std::string_view stage);

// One version of a regular file, as stat (following links) reports it.
struct FileVersion {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};
// None for a path that is missing or not a regular file (a folder, a pipe, a device).
std::optional<FileVersion> regular_file_version(const std::string& path);

// "Failed to open video: {}" with the reason a video file could not be had.
inline constexpr std::string_view kVideoOpenFailed = "Failed to open video: {}";
// The answer for a video path that names a device, FIFO or socket ("Failed to open video: not a regular file
// (FIFO)"): ffprobe and ffmpeg would wait on one without end, so it is refused before any tool runs. None for
// anything else (a missing file or a folder is left to the command's own texts).
std::optional<std::string> special_file_refusal(const std::string& file_path);

// Answers for unchanged files, at most `capacity` of them; storing one more drops the oldest.
template <typename Answer>
class UnchangedFileMemo {
 public:
  explicit UnchangedFileMemo(std::size_t capacity) : capacity_(capacity) {}

  std::optional<Answer> find(const std::string& path, const FileVersion& version) const {
    std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_) {
      if (entry.path == path && entry.version == version) return entry.answer;
    }
    return std::nullopt;
  }

  // Replaces what was kept for `path` (of any version).
  void keep(const std::string& path, const FileVersion& version, Answer answer) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&path](const Entry& entry) { return entry.path == path; });
    entries_.push_back(Entry{path, version, std::move(answer)});
    while (entries_.size() > capacity_) entries_.pop_front();
  }

 private:
  struct Entry {
    std::string path;
    FileVersion version;
    Answer answer;
  };
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // guarded by mutex_; oldest first
};

using ProbeMemo = UnchangedFileMemo<model::VideoInfo>;
using ThumbnailMemo = UnchangedFileMemo<std::string>;  // the data URLs

// The memos of the import commands.
ProbeMemo& import_probe_memo();
ThumbnailMemo& import_thumbnail_memo();

}  // namespace media
