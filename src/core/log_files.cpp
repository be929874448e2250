/*
 * Builds the log paths afresh on each call; reading the tail prefers the path set for the session
 * over the computed one.
 */
#include "core/log_files.h"

#include "base/log.h"
#include "platform/folders.h"

namespace core {

std::filesystem::path logs_dir() {
  const std::filesystem::path base = platform::roaming_data_dir().value_or(".");
  return base / "reelvane" / "logs";
}

std::filesystem::path log_file_path() { return logs_dir() / base::kLogFileName; }

std::string read_log_tail() { return base::read_log_tail(base::session_log_path().value_or(log_file_path())); }

}  // namespace core
