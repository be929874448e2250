#include "base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "base/text.h"
#include "base/unicode.h"

namespace base {
namespace {

constexpr size_t kTailLines = 2000;

std::mutex g_path_mutex;
std::optional<std::filesystem::path> g_log_path;  // guarded by g_path_mutex

std::optional<std::filesystem::path> current_log_path() {
  std::lock_guard lock(g_path_mutex);
  return g_log_path;
}

}  // namespace

void set_session_log_path(const std::filesystem::path& path) {
  std::lock_guard lock(g_path_mutex);
  g_log_path = path;
}

void clear_session_log_path() {
  std::lock_guard lock(g_path_mutex);
  g_log_path.reset();
}

void rotate_log_if_large(const std::filesystem::path& log_file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(log_file, ec);
  if (ec || size <= kLogRotateBytes) return;
  auto old = log_file;
  old += ".old";
  std::filesystem::remove(old, ec);
  std::filesystem::rename(log_file, old, ec);
}

void append_log(std::string_view level, std::string_view message) {
  const auto path = current_log_path();
  if (!path) return;
  std::string line = "[" + base::local_time_ms_text() + "] [";
  line.append(level);
  line.append("] ");
  if (message.size() > kLogMessageMaxBytes) {
    size_t cut = kLogMessageMaxBytes - kLogCutMark.size();
    while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    line.append(message.substr(0, cut));
    line.append(kLogCutMark);
  } else {
    line.append(message);
  }
  line.push_back('\n');
  const int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // O_APPEND makes each write land whole at the end of the file, so concurrent writers never interleave.
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

std::vector<std::string_view> split_log_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

void log_child_stderr(std::string_view tag, std::string_view output) {
  const std::string_view trimmed = trim_unicode_whitespace(output);
  if (trimmed.empty()) return;
  for (std::string_view line : split_log_lines(trimmed)) {
    std::string message = "[";
    message.append(tag);
    message.append("] ");
    message.append(line);
    append_log(kLogStderr, message);
  }
}

std::optional<std::filesystem::path> session_log_path() { return current_log_path(); }

std::string read_log_tail(const std::filesystem::path& log_file) {
  std::ifstream in(log_file, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  if (size < 0) return {};
  std::string content(static_cast<size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(content.data(), size)) return {};
  // The tail starts after the line feed that precedes its first line; a final line feed ends the last line and
  // begins no other. Line feeds never stand inside a UTF-8 sequence, so the tail is converted alone.
  std::string_view text = content;
  if (!text.empty() && text.back() == '\n') {
    text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  }
  size_t first = 0;
  size_t lines = 1;
  for (size_t end = text.size(); end > 0;) {
    const void* found = memrchr(text.data(), '\n', end);
    if (found == nullptr) break;
    end = static_cast<size_t>(static_cast<const char*>(found) - text.data());
    if (lines == kTailLines) {
      first = end + 1;
      break;
    }
    ++lines;
  }
  text.remove_prefix(first);
  // Bad bytes become U+FFFD; they never empty the whole tail. A valid tail is cut out of the read buffer in place,
  // so that a long log is not copied again.
  std::string out;
  if (base::is_valid_utf8(text)) {
    content.resize(first + text.size());
    content.erase(0, first);
    out = std::move(content);
  } else {
    out = base::utf8_lossy(text);
  }
  if (out.find("\r\n") != std::string::npos) {
    size_t kept = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
      out[kept++] = out[i];
    }
    out.resize(kept);
  }
  return out;
}

}  // namespace base
