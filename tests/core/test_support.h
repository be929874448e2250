// Helpers shared by the worker-runtime tests: scripts, fixtures and the session log (temporary folders and files
// come from support/temp_dir.h, processes' states from support/proc_stat.h).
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
#include "support/checkout.h"
#include "support/eventually.h"
#include "support/proc_stat.h"
#include "support/temp_dir.h"

namespace testing_support {

namespace fs = std::filesystem;

inline void write_script(const fs::path& path, std::string_view body) {
  write_file(path, std::string("#!/bin/sh\n") + std::string(body), fs::perms(0755));
}

inline fs::path fixture(std::string_view name) {
  return fs::path(source_dir()) / "tests" / "core" / "fixtures" / std::string(name);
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

}  // namespace testing_support
