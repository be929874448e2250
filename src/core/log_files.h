// Where the session log lives: the log folder under the roaming data folder and the log file in it.
// Any thread; nothing is created here.
#pragma once

#include <filesystem>
#include <string>

namespace core {

// The log folder: roaming data / reelvane / logs, or ./reelvane/logs when no roaming folder can be named.
std::filesystem::path logs_dir();
// `logs_dir()/reelvane.log`.
std::filesystem::path log_file_path();

// The last 2000 lines of the session log (or, before one was set, of `log_file_path()`), joined with line
// feeds and without a final one; "" when unreadable.
std::string read_log_tail();

}  // namespace core
