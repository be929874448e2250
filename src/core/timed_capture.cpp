/*
 * Starts a program with both outputs piped, reads them on two tasks of their own and takes the end
 * of both outputs, before a deadline, as the sign that the program is finishing. A late program is
 * ended first and its text collected afterwards. Probes wrap this in a single retry.
 */
#include "core/timed_capture.h"

#include <future>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace core {

base::Result<LimitedCapture> run_captured_within(Command command, std::chrono::milliseconds limit) {
  return run_captured_within(std::move(command), limit, {});
}

base::Result<LimitedCapture> run_captured_within(Command command, std::chrono::milliseconds limit,
                                                 const std::function<void(const ChildHandle&)>& on_started) {
  command.stdout_to(ChildStdio::Pipe).stderr_to(ChildStdio::Pipe);
  auto started = command.spawn();
  if (!started.ok()) return std::move(started).take_error();
  const ChildHandle child = std::move(started).value();
  if (on_started) on_started(child);
  // Both pipes are drained at once: a program that fills one while only the other is read would
  // block until the limit.
  auto out = std::async(std::launch::async, drain_pipe_to_string, child->take_stdout());
  auto err = std::async(std::launch::async, drain_pipe_to_string, child->take_stderr());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The program closes its output when it ends (waiting on that needs no polling); one that closed its output
  // early is then waited for until the same deadline.
  bool ended =
      out.wait_until(deadline) == std::future_status::ready && err.wait_until(deadline) == std::future_status::ready;
  while (ended && !child->try_wait()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ended = false;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  LimitedCapture capture;
  if (!ended) {
    capture.timed_out = true;
    child->kill_tree();
  }
  // These waits have no limit of their own. The readers finish when the pipes close, and a child
  // of the program may hold them open, so the whole tree is ended first.
  capture.stdout_text = out.get();
  capture.stderr_text = err.get();
  capture.status = child->wait();
  return capture;
}

base::Result<LimitedCapture> run_probe_within(const Command& command, ProbeLimits limits, const ProbeTry& try_once) {
  const ProbeTry run = try_once ? try_once : ProbeTry([](Command command, std::chrono::milliseconds limit) {
    return run_captured_within(std::move(command), limit);
  });
  auto first = run(command, limits.first);
  // Only a time-out earns the second try; a failed start or a failing exit status is returned as
  // it is.
  if (!first.ok() || !first->timed_out) return first;
  return run(command, limits.second);
}

namespace {

std::string seconds_text(std::chrono::milliseconds limit) {
  // 10000 ms gives "10 s", 2500 ms gives "2.5 s".
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{:.1f} s", static_cast<double>(limit.count()) / 1000.0);
}

}  // namespace

std::string probe_limits_text(ProbeLimits limits) {
  return fmt::format("after {}, then {}", seconds_text(limits.first), seconds_text(limits.second));
}

}  // namespace core
