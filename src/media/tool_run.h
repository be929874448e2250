// Runs a media tool (ffprobe, ffmpeg, a version probe) to its end with both outputs captured, optionally under
// a time limit after which its whole process tree is ended. Call from a command or pool thread; blocks.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/result.h"
#include "core/process.h"

namespace media {

struct ToolOutput {
  core::ExitStatus status;
  std::string stdout_text;  // invalid UTF-8 replaced by U+FFFD
  std::string stderr_text;
  bool timed_out = false;  // the limit passed; the tool was ended and `status` is that of the killed tool
};

// Error: the tool could not be started (the system's text). No limit: waits as long as the tool runs.
base::Result<ToolOutput> run_tool(core::Command command, std::optional<std::chrono::milliseconds> limit);

// How a local path is handed to ffmpeg and ffprobe as an input: an absolute path as it stands, anything else
// behind "file:", so that a name starting with "-" is never read as an option and "a:b" never as a protocol.
std::string tool_input_path(const std::string& path);

}  // namespace media
