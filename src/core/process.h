// How the application builds and runs a child process: `hidden_command` is the one way to build one, and the
// small helpers below run it to its end. The long runners with progress use core/runner.h on top of this.
//
// Every child gets the application environment store (platform/env_store.h) plus PYTHONUTF8=1 and the GPU
// variables of apply_cuda_env, /dev/null as standard input (unless piped), a process group of its own and the
// parent-death signal, so it never outlives the application. No shell is involved: the argument vector is
// passed as is.
//
// Any thread may build and start commands. A started child is a shared platform::ChildProcess; whoever holds
// the last reference owns its reaping (the destructor does it).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/process.h"

namespace core {

class ProjectJob;

using platform::ChildStdio;
using platform::ExitStatus;
using ChildHandle = std::shared_ptr<platform::ChildProcess>;

// A process command, not yet started. Standard output and error are inherited unless set.
class Command {
 public:
  explicit Command(std::filesystem::path program);

  Command& arg(std::string value);
  Command& args(std::initializer_list<std::string_view> values);
  Command& args(const std::vector<std::string>& values);
  // Sets (or replaces) one variable of the child's environment; env_remove drops it.
  Command& env(std::string_view name, std::string_view value);
  Command& env_remove(std::string_view name);
  Command& stdout_to(ChildStdio mode);
  Command& stderr_to(ChildStdio mode);
  Command& stdin_to(ChildStdio mode);  // /dev/null unless set
  // Names the variable of the environment whose entry this job alone carries (a run's own TMPDIR): the job's
  // mark, by which its end finds what its holder cannot end (platform/process.h).
  Command& mark_job_by(std::string_view variable);

  const std::filesystem::path& program() const { return options_.program; }
  const std::vector<std::string>& arguments() const { return options_.args; }
  std::optional<std::string> env_value(std::string_view name) const;
  const platform::SpawnOptions& options() const { return options_; }

  // Starts the child. Error: the system's text, e.g. "No such file or directory (os error 2)".
  base::Result<ChildHandle> spawn() const;

 private:
  platform::SpawnOptions options_;
};

// A command for `program` (a path, or a bare name looked up in the store's PATH when started) with the
// environment store, PYTHONUTF8=1, null standard input and then apply_cuda_env, in this order.
Command hidden_command(const std::filesystem::path& program);

struct CapturedOutput {
  ExitStatus status;
  std::string stdout_text;  // decoded as UTF-8, invalid bytes replaced by U+FFFD
  std::string stderr_text;
  bool timed_out = false;  // the time limit passed: the child's tree was ended, `status` may be a stand-in
};

// Runs the command to its end with both outputs captured. Error: the command could not be started.
base::Result<CapturedOutput> run_captured(Command command);

// The same under a time limit: when it passes, the child and its descendants are killed and the call returns
// at once with what was read (timed_out set, status that of the killed child, or SIGKILL when the system has
// not ended it yet). A child stuck in the kernel never holds the caller past the limit and a short grace.
base::Result<CapturedOutput> run_captured(Command command, std::chrono::milliseconds limit);

// The same as work of `job`: the child is attached to the job while it runs, so leaving the job's project ends
// it (the call then returns with the status of the killed child).
base::Result<CapturedOutput> run_captured(Command command, ProjectJob& job);

// Runs the command to its end with its outputs as the command has them. Error: it could not be started.
base::Result<ExitStatus> run_for_status(const Command& command);

// Reads two pipes of one child to their ends in one poll loop, so neither can fill up while the other is read.
// Each chunk read goes to `sink` with `first` true for bytes of `first_pipe`. A pipe is closed (reset) at its
// end or on a read error; either pipe may already be closed. Returns true when both are closed, false when the
// deadline (if any) passed first, with the pipes left open.
bool read_both_pipes(platform::UniqueFd& first_pipe, platform::UniqueFd& second_pipe,
                     const std::function<void(bool first, std::string_view bytes)>& sink,
                     std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// A thread body that reads a pipe to its end and closes it. A read error ends the reading; what was read stays.
// Text that is not valid UTF-8 keeps its valid parts (bad bytes become U+FFFD).
std::string drain_pipe_to_string(platform::UniqueFd pipe);

}  // namespace core
