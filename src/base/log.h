// The session log writer: one timestamped line per entry in the session log file, opened and closed for every
// line so the file is complete up to the last line even when the process is killed. Where the file lives is
// decided above (core/log_files.h); this layer only writes, rotates and reads the file it is given.
// Any thread may log. Writing never fails to the caller: a line that cannot be written is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

inline constexpr std::string_view kLogInfo = "INFO";
inline constexpr std::string_view kLogWarn = "WARN";
inline constexpr std::string_view kLogError = "ERROR";
inline constexpr std::string_view kLogStderr = "STDERR";
inline constexpr std::uintmax_t kLogRotateBytes = 5 * 1024 * 1024;

// The name of the session log file inside the log folder.
inline constexpr std::string_view kLogFileName = "reelvane.log";

// Sets the session-log path once at start-up; before that every entry is dropped (never queued).
void set_session_log_path(const std::filesystem::path& path);
// Clears the session-log path again (tests only).
void clear_session_log_path();
// The session-log path, when one was set.
std::optional<std::filesystem::path> session_log_path();

// Start-up rotation: when `log_file` is larger than 5 MiB, replaces `{log_file}.old` with it. Failures ignored.
void rotate_log_if_large(const std::filesystem::path& log_file);

// Longest message a log line keeps. Messages carry values that arrive from the interface (paths, names), which
// can be of any size: a longer message is cut at a character boundary and ends in kLogCutMark.
inline constexpr std::size_t kLogMessageMaxBytes = 2048;
inline constexpr std::string_view kLogCutMark = " [...]";

// "[{local time with ms}] [{level}] {message}\n", appended with one write; the message cut to
// kLogMessageMaxBytes.
void append_log(std::string_view level, std::string_view message);

// Forwards a worker's error output: one STDERR entry "[{tag}] {line}" per line of the trimmed output.
void log_child_stderr(std::string_view tag, std::string_view output);

// The last 2000 lines of `log_file`, joined with line feeds and without a final one; "" when unreadable.
std::string read_log_tail(const std::filesystem::path& log_file);

// Splits at line feeds, dropping one carriage return before each; a final line feed adds no empty line.
std::vector<std::string_view> split_log_lines(std::string_view text);

}  // namespace base
