// Reading yt-dlp's output while an online import runs. Each output pipe has a reader thread that handles every
// line as it arrives: the line keeps the attempt's last-activity time fresh for the watchdog, may raise the
// import stage, may carry one of the values that the import asks yt-dlp to print ("reelvane_..." markers), and
// "[download]" progress lines become progress events for the interface. At the end of its pipe a reader hands
// the whole text it read to the driver, which classifies failures with it.
//
// Threads: the two readers and the driver share the cells below; each cell has its own lock and no code holds
// two of them at once. Events are emitted outside every lock. The parsing functions are pure; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace media {

// Marker prefixes of the values that the import's "--print" arguments make yt-dlp print.
inline constexpr std::string_view kMarkerPrefix = "reelvane_";
inline constexpr std::string_view kFilePathMarker = "reelvane_filepath=";
inline constexpr std::string_view kTitleMarker = "reelvane_title=";
inline constexpr std::string_view kDurationMarker = "reelvane_duration=";
inline constexpr std::string_view kAudioLanguageMarker = "reelvane_audio_language=";

// Import stages; they only ever rise within one attempt.
enum ImportStage : std::uint8_t { kStageNone = 0, kStageMetadata = 1, kStageDownloading = 2, kStageMerging = 3 };
// "metadata", "downloading", "merging" (the event values); "" for kStageNone.
std::string_view import_stage_text(std::uint8_t stage);
// The stage a trimmed line shows: none for an empty line, merging for "[Merger]", "[VideoRemuxer]" and
// "[ffmpeg]", downloading for "[download]", metadata for anything else.
std::uint8_t stage_of_line(std::string_view trimmed);

// One "[download]" progress line. Texts are empty when yt-dlp did not know them.
struct DownloadProgress {
  double percent = 0.0;  // may be non-finite; the event carries null then
  std::string total;     // "120.50MiB", "~300.00MiB"
  std::string speed;     // "2.31MiB/s"
  std::string eta;       // "00:29"
};
// The progress of a trimmed line that starts with "[download]" and holds a percentage, else none.
std::optional<DownloadProgress> parse_download_progress(std::string_view trimmed);

// The audio language as it may be logged: ASCII letters, digits and "-" only, at most 16, else "unknown".
std::string audio_language_value(std::string_view raw);

// The trimmed line when it belongs in the error tail shown to the user; none for blank lines, markers,
// destination and local-path lines, and progress lines.
std::optional<std::string> is_ytdlp_tail_line(std::string_view line);

// One value behind its own lock.
template <class T>
class LockedCell {
 public:
  explicit LockedCell(T value = T()) : value_(std::move(value)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Stores `candidate` when it is greater; true when it did.
  bool raise_to(const T& candidate) {
    std::lock_guard lock(mutex_);
    if (!(value_ < candidate)) return false;
    value_ = candidate;
    return true;
  }

 private:
  mutable std::mutex mutex_;
  T value_;  // guarded by mutex_
};

// The cells that the readers write and the driver reads. The path, title and duration cells live for the whole
// import; the activity and stage cells are new for every attempt.
struct ImportCells {
  std::shared_ptr<LockedCell<std::optional<std::string>>> reported_path;
  std::shared_ptr<LockedCell<std::string>> title;
  std::shared_ptr<LockedCell<double>> duration;
  std::shared_ptr<LockedCell<std::chrono::steady_clock::time_point>> last_activity;
  std::shared_ptr<LockedCell<std::uint8_t>> stage;
};

// Interprets one line (without its line feed): stage, activity, marker values and progress events, in this
// order. Blank lines change nothing.
void handle_ytdlp_output_line(std::string_view line, const ImportCells& cells);

// Reads `pipe` to its end in 8 KiB steps, handling each line as soon as its line feed arrives; returns every line
// read (blank ones too), each followed by "\n", with invalid UTF-8 replaced by U+FFFD. Closes the pipe.
std::string read_ytdlp_pipe(platform::UniqueFd pipe, const ImportCells& cells);

}  // namespace media
