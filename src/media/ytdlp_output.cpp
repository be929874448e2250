/*
 * Reads a yt-dlp pipe to its end and acts on the output line by line. read_ytdlp_pipe rebuilds
 * lines from raw chunks and passes each to handle_ytdlp_output_line, which updates the shared
 * cells, writes the audio language to the log and emits stage and progress events. The reader also
 * returns the collected text, from which failure messages can be made; is_ytdlp_tail_line decides
 * which of its lines a user may see. The parsing helpers hold no state, so what lasts between
 * lines is in the cells and the reader's own buffers.
 */
#include "media/ytdlp_output.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "base/unicode.h"
#include "core/events.h"
#include "core/native_events.h"
#include "media/tool_text.h"

namespace media {
namespace {

// substr clamps the length, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// `text` without `prefix` at its start, removed as often as it repeats there.
std::string_view strip_repeated_prefix(std::string_view text, std::string_view prefix) {
  while (!prefix.empty() && starts_with(text, prefix)) text.remove_prefix(prefix.size());
  // For "reelvane_title=reelvane_title=X" this is "X". The loop tests for an empty prefix because
  // every text starts with one and the loop would never end.
  return text;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The words are views into `text`, which must outlive them. None is empty, which value_after
// relies on when it reads word.front().
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// The words after the first `keyword`, up to the first stop word or word that begins with "(", joined.
std::string value_after(const std::vector<std::string_view>& words, std::string_view keyword,
                        std::initializer_list<std::string_view> stops) {
  size_t i = 0;
  while (i < words.size() && words[i] != keyword) ++i;
  std::string value;
  // The first ++i steps over the keyword. If the keyword was not found, i is already past the end,
  // the loop does not run and the value stays empty.
  for (++i; i < words.size(); ++i) {
    const auto word = words[i];
    bool stop = word.front() == '(';
    for (const auto s : stops) stop = stop || word == s;
    if (stop) break;
    // Joining without spaces turns "~ 300.00MiB" into "~300.00MiB", and "Unknown B/s" into
    // "UnknownB/s", which the test below clears.
    value += word;
  }
  if (contains(value, "Unknown") || contains(value, "N/A") || value == "~") value.clear();
  return value;
}

void emit_stage(std::uint8_t stage) {
  model::JsonValue payload = model::JsonValue::object();
  payload.set("stage", import_stage_text(stage));
  core::emit_event(core::kOnlineImportStageEvent, payload);
}

void emit_progress(const DownloadProgress& progress) {
  model::JsonValue payload = model::JsonValue::object();
  // JSON has no NaN or infinity, so a percentage that is not finite is sent as null.
  payload.set("percent", std::isfinite(progress.percent) ? model::JsonValue(progress.percent) : model::JsonValue());
  payload.set("total", progress.total);
  payload.set("speed", progress.speed);
  payload.set("eta", progress.eta);
  core::emit_event(core::kOnlineDownloadProgressEvent, payload);
}

}  // namespace

std::string_view import_stage_text(std::uint8_t stage) {
  switch (stage) {
    case kStageMetadata: return "metadata";
    case kStageDownloading: return "downloading";
    case kStageMerging: return "merging";
    default: return "";
  }
}

std::uint8_t stage_of_line(std::string_view trimmed) {
  if (trimmed.empty()) return kStageNone;
  if (starts_with(trimmed, "[Merger]") || starts_with(trimmed, "[VideoRemuxer]") || starts_with(trimmed, "[ffmpeg]")) {
    return kStageMerging;
  }
  if (starts_with(trimmed, "[download]")) return kStageDownloading;
  // Marker lines and lines printed after a merge land here too. That does no harm, because the
  // stage cell ignores a level that is not higher than its own.
  return kStageMetadata;
}

// "[download] 42.5% of ~ 300.00MiB at 2.31MiB/s ETA 00:29 (frag 3/10)" gives 42.5, "~300.00MiB",
// "2.31MiB/s" and "00:29"; the word "(frag" ends the last value. "[download] 100% of 10.00MiB in
// 00:05" gives only the percentage and the total, since "in" is a stop word.
std::optional<DownloadProgress> parse_download_progress(std::string_view trimmed) {
  if (!starts_with(trimmed, "[download]")) return std::nullopt;
  // 10 is the length of "[download]".
  const std::string_view rest = base::trim_unicode_whitespace(trimmed.substr(10));
  const size_t percent_at = rest.find('%');
  if (percent_at == std::string_view::npos) return std::nullopt;
  const auto percent = parse_decimal_float(base::trim_unicode_whitespace(rest.substr(0, percent_at)));
  if (!percent) return std::nullopt;
  const auto words = split_words(rest.substr(percent_at + 1));
  DownloadProgress progress;
  progress.percent = *percent;
  progress.total = value_after(words, "of", {"at", "in", "ETA"});
  progress.speed = value_after(words, "at", {"ETA", "in"});
  progress.eta = value_after(words, "ETA", {"at", "in"});
  return progress;
}

std::string audio_language_value(std::string_view raw) {
  std::string kept;
  for (const char c : raw) {
    // The limit counts kept characters, not those read, so dropped ones use up no room: "en_US"
    // becomes "enUS".
    if (kept.size() == 16) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') kept.push_back(c);
  }
  return kept.empty() ? "unknown" : kept;
}

std::optional<std::string> is_ytdlp_tail_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::string_view trimmed = base::trim_unicode_whitespace(line);
  // One hit drops the whole line; paths are not cut out of it. ":\\" is a colon and one backslash,
  // as in "C:\". A "[download]" line without "%" can still pass, so download errors stay in the
  // tail.
  if (trimmed.empty() || starts_with(trimmed, kMarkerPrefix) || contains(trimmed, "Destination:") ||
      contains(trimmed, ":\\") || contains(trimmed, "/Users/") || contains(trimmed, "/home/") ||
      (starts_with(trimmed, "[download]") && contains(trimmed, "%"))) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

void handle_ytdlp_output_line(std::string_view line, const ImportCells& cells) {
  const std::string_view trimmed = base::trim_unicode_whitespace(line);

  const std::uint8_t level = stage_of_line(trimmed);
  // raise_to compares and stores under one lock, so when both readers see the same new stage only
  // one gets true and the event goes out once. Without a stage cell no event is sent.
  if (level != kStageNone && cells.stage && cells.stage->raise_to(level)) emit_stage(level);
  if (trimmed.empty()) return;

  // Any line with text counts as activity, even one that no branch below recognises. The steady
  // clock keeps changes of the system time out of the measured silence.
  if (cells.last_activity) cells.last_activity->set(std::chrono::steady_clock::now());

  if (starts_with(trimmed, kFilePathMarker)) {
    if (cells.reported_path) cells.reported_path->set(std::string(strip_repeated_prefix(trimmed, kFilePathMarker)));
  } else if (starts_with(trimmed, kTitleMarker)) {
    if (cells.title) cells.title->set(std::string(strip_repeated_prefix(trimmed, kTitleMarker)));
  } else if (starts_with(trimmed, kAudioLanguageMarker)) {
    base::append_log(base::kLogInfo,
                     fmt::format("Link import audio language: {}",
                                 audio_language_value(strip_repeated_prefix(trimmed, kAudioLanguageMarker))));
  } else if (starts_with(trimmed, kDurationMarker)) {
    if (cells.duration) {
      // A duration that cannot be parsed is stored as 0.0, replacing an earlier value.
      cells.duration->set(parse_decimal_float(strip_repeated_prefix(trimmed, kDurationMarker)).value_or(0.0));
    }
  } else if (starts_with(trimmed, "[download]")) {
    if (auto progress = parse_download_progress(trimmed)) emit_progress(*progress);
  }
}

std::string read_ytdlp_pipe(platform::UniqueFd pipe, const ImportCells& cells) {
  std::string collected;
  std::string pending;  // bytes of the line not yet ended
  auto finish_line = [&](std::string_view bytes) {
    // Decoding waits for the complete line, so a UTF-8 character split between two reads is whole
    // again and is not replaced.
    const std::string line = base::utf8_lossy(bytes);
    handle_ytdlp_output_line(line, cells);
    collected += line;
    collected.push_back('\n');
  };
  char buffer[8192];
  while (true) {
    const ssize_t count = ::read(pipe.get(), buffer, sizeof buffer);
    // A signal can interrupt read before any data arrives; that is not the end of the pipe.
    if (count < 0 && errno == EINTR) continue;
    // Zero is the end of the pipe. Any other error also ends the loop, and the text read so far is
    // still returned.
    if (count <= 0) break;
    std::string_view chunk(buffer, static_cast<size_t>(count));
    while (!chunk.empty()) {
      const size_t feed = chunk.find('\n');
      // If the reads bring "ab\ncd" and then "ef\n", the first finishes "ab" and leaves "cd"
      // pending, and the second finishes "cdef".
      if (feed == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      pending.append(chunk.substr(0, feed));
      finish_line(pending);
      pending.clear();
      chunk.remove_prefix(feed + 1);
    }
  }
  // Handles a last line that came without a line feed; it gets one in the returned text like the
  // others.
  if (!pending.empty()) finish_line(pending);
  pipe.reset();
  return collected;
}

}  // namespace media
