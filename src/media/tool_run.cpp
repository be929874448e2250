#include "media/tool_run.h"

#include <future>
#include <utility>

namespace media {

base::Result<ToolOutput> run_tool(core::Command command, std::optional<std::chrono::milliseconds> limit) {
  command.stdout_to(core::ChildStdio::Pipe).stderr_to(core::ChildStdio::Pipe);
  auto child = command.spawn();
  if (!child) return std::move(child).take_error();
  const core::ChildHandle process = *child;
  auto out = std::async(std::launch::async, core::drain_pipe_to_string, process->take_stdout());
  auto err = std::async(std::launch::async, core::drain_pipe_to_string, process->take_stderr());

  ToolOutput output;
  if (limit) {
    // The tool closes its output when it ends; waiting on that avoids polling the process.
    const auto deadline = std::chrono::steady_clock::now() + *limit;
    if (out.wait_until(deadline) != std::future_status::ready ||
        err.wait_until(deadline) != std::future_status::ready) {
      output.timed_out = true;
      process->kill_tree();
    }
  }
  output.stdout_text = out.get();
  output.stderr_text = err.get();
  output.status = process->wait();
  return output;
}

std::string tool_input_path(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  return "file:" + path;
}

}  // namespace media
