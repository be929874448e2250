// What /proc says of a process, for tests that check which processes run: its state, parent and group.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct ProcInfo {
  char state = 0;
  std::uint32_t ppid = 0;
  std::uint32_t pgid = 0;
};

// The whole of a file of /proc; "" when it cannot be read. A process can end between the opening of its file and the
// read, which then fails (where a stream would throw): to whoever looks, it has ended.
inline std::string read_proc_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) text.clear();
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return text;
}

inline std::optional<ProcInfo> proc_info(std::uint32_t pid) {
  const std::string text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  ProcInfo info;
  fields >> info.state >> info.ppid >> info.pgid;
  return info;
}

// The anonymous memory of `pid` in kB (the Anonymous line of /proc/<pid>/smaps_rollup); none when unreadable.
inline std::optional<long> anonymous_kb(std::uint32_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  constexpr std::string_view kField = "Anonymous:";
  for (std::string line; std::getline(rollup, line);) {
    if (line.starts_with(kField)) return std::stol(line.substr(kField.size()));
  }
  return std::nullopt;
}

// Running (a zombie counts as ended).
inline bool alive(std::uint32_t pid) {
  auto info = proc_info(pid);
  return info && info->state != 'Z' && info->state != 'X';
}

// Live processes of process group `pgid`.
inline std::vector<std::uint32_t> group_members(std::uint32_t pgid) {
  std::vector<std::uint32_t> members;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<std::uint32_t>(std::stoul(name));
    auto info = proc_info(pid);
    if (info && info->pgid == pgid && info->state != 'Z' && info->state != 'X') members.push_back(pid);
  }
  return members;
}

// The live processes whose command line holds `marker`.
inline std::vector<std::uint32_t> processes_marked(const std::string& marker) {
  std::vector<std::uint32_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string command_line = read_proc_file(entry.path() / "cmdline");
    const auto pid = static_cast<std::uint32_t>(std::stoul(name));
    if (command_line.find(marker) != std::string::npos && alive(pid)) found.push_back(pid);
  }
  return found;
}

}  // namespace testing_support
