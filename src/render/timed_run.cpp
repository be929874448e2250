/*
 * Waits for a child by polling while two threads empty its pipes, so a child with much output
 * cannot stall on a full pipe. A failed start returns the error; a timeout returns a TimedRun
 * without status but with the text read so far. os_error_code() reads the number back out of an
 * error text.
 */
#include "render/timed_run.h"

#include <charconv>
#include <future>
#include <thread>

namespace render {

namespace {
constexpr std::chrono::milliseconds kPollInterval{10};
}

base::Result<TimedRun> run_with_time_limit(core::Command command, std::chrono::milliseconds limit, Capture capture) {
  const auto mode = capture == Capture::Both ? core::ChildStdio::Pipe : core::ChildStdio::Null;
  command.stdout_to(mode).stderr_to(mode);
  auto started = command.spawn();
  if (!started.ok()) return std::move(started).take_error();
  const core::ChildHandle child = started.value();
  std::future<std::string> out;
  std::future<std::string> err;
  if (capture == Capture::Both) {
    // A deferred launch would read only at get(), after the wait loop.
    out = std::async(std::launch::async, core::drain_pipe_to_string, child->take_stdout());
    err = std::async(std::launch::async, core::drain_pipe_to_string, child->take_stderr());
  }
  TimedRun run;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!(run.status = child->try_wait())) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // Descendants holding the pipes open would keep the get() calls below waiting, so the whole
      // tree is killed.
      child->kill_tree();
      child->wait();
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  if (capture == Capture::Both) {
    run.stdout_text = out.get();
    run.stderr_text = err.get();
  }
  return run;
}

std::optional<int> os_error_code(std::string_view text) {
  constexpr std::string_view marker = "(os error ";
  // The last marker counts; a number that overflows int or lacks its closing bracket gives none.
  const auto at = text.rfind(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const char* first = text.data() + at + marker.size();
  const char* last = text.data() + text.size();
  int code = 0;
  const auto [end, error] = std::from_chars(first, last, code);
  if (error != std::errc() || end == last || *end != ')') return std::nullopt;
  return code;
}

}  // namespace render
