/*
 * Hands a command to the timed or the untimed capture and moves either result into one ToolOutput,
 * so that callers read the same fields with or without a limit.
 */
#include "media/tool_run.h"

#include <utility>

#include "core/timed_capture.h"

namespace media {

base::Result<ToolOutput> run_tool(core::Command command, std::optional<std::chrono::milliseconds> limit) {
  ToolOutput output;
  if (limit) {
    auto ran = core::run_captured_within(std::move(command), *limit);
    if (!ran) return std::move(ran).take_error();
    output.status = ran->status;
    output.stdout_text = std::move(ran->stdout_text);
    output.stderr_text = std::move(ran->stderr_text);
    output.timed_out = ran->timed_out;
    return output;
  }
  // Without a limit nothing can time out, so `timed_out` keeps its default of false.
  auto ran = core::run_captured(std::move(command));
  if (!ran) return std::move(ran).take_error();
  output.status = ran->status;
  output.stdout_text = std::move(ran->stdout_text);
  output.stderr_text = std::move(ran->stderr_text);
  return output;
}

std::string tool_input_path(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  return "file:" + path;
}

}  // namespace media
