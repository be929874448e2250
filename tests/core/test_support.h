// Helpers shared by the worker-runtime tests: scripts, fixtures, the session log and /proc (temporary
// folders and files come from support/temp_dir.h).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace testing_support {

namespace fs = std::filesystem;

inline void write_script(const fs::path& path, std::string_view body) {
  write_file(path, std::string("#!/bin/sh\n") + std::string(body), fs::perms(0755));
}

inline fs::path fixture(std::string_view name) {
  return fs::path(RV_SOURCE_DIR) / "tests" / "core" / "fixtures" / std::string(name);
}

// Points the session log at a file of `dir` for the rest of the test.
class LogCapture {
 public:
  explicit LogCapture(const fs::path& dir) : path_(dir / "session.log") { base::set_session_log_path(path_); }
  ~LogCapture() { base::clear_session_log_path(); }
  std::string text() const { return read_file(path_); }

 private:
  fs::path path_;
};

struct ProcInfo {
  char state = 0;
  std::uint32_t ppid = 0;
  std::uint32_t pgid = 0;
};

inline std::optional<ProcInfo> proc_info(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  ProcInfo info;
  fields >> info.state >> info.ppid >> info.pgid;
  return info;
}

// Running (a zombie counts as ended).
inline bool alive(std::uint32_t pid) {
  auto info = proc_info(pid);
  return info && info->state != 'Z' && info->state != 'X';
}

// Live processes of process group `pgid`.
inline std::vector<std::uint32_t> group_members(std::uint32_t pgid) {
  std::vector<std::uint32_t> members;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<std::uint32_t>(std::stoul(name));
    auto info = proc_info(pid);
    if (info && info->pgid == pgid && info->state != 'Z' && info->state != 'X') members.push_back(pid);
  }
  return members;
}

}  // namespace testing_support
