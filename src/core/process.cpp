/*
 * Assembles the options of a child process, starts it through the platform layer and collects what
 * it prints. A Command owns its SpawnOptions, which chained setters edit until spawn passes them
 * on. The run_captured overloads all go through capture, which forces both outputs to pipes, lets
 * read_both_pipes empty them, and then settles the exit status. That order matters: waiting first
 * could hang, since a child that fills a pipe nobody reads never exits.
 */
#include "core/process.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "base/text.h"
#include "core/cuda_env.h"
#include "core/project_work.h"
#include "platform/env_store.h"

namespace core {
namespace {

constexpr size_t kReadChunk = 8192;

// The strict size test keeps the index of '=' in range. For "PATH", the entry "PATH=/bin" matches,
// while "PATHEXT=x" does not, since its character at index 4 is 'E'.
bool has_name(const std::string& entry, std::string_view name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

// Reads one chunk into `sink`; false at the end of the pipe or on a read error.
bool read_chunk(int fd, std::string& sink) {
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      sink.append(buffer, static_cast<size_t>(got));
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

Command::Command(std::filesystem::path program) {
  options_.program = std::move(program);
  // Snapshot taken at construction: env and env_remove edit this command's own list and leave the
  // store alone.
  options_.environment = platform::env_snapshot();
}

Command& Command::arg(std::string value) {
  options_.args.push_back(std::move(value));
  return *this;
}

Command& Command::args(std::initializer_list<std::string_view> values) {
  for (auto value : values) options_.args.emplace_back(value);
  return *this;
}

Command& Command::args(const std::vector<std::string>& values) {
  options_.args.insert(options_.args.end(), values.begin(), values.end());
  return *this;
}

Command& Command::env(std::string_view name, std::string_view value) {
  std::string entry = std::string(name) + "=" + std::string(value);
  // Replacing in place and returning at once means `entry` is moved from only once; an unknown
  // name falls through to the append.
  for (auto& existing : options_.environment) {
    if (has_name(existing, name)) {
      existing = std::move(entry);
      return *this;
    }
  }
  options_.environment.push_back(std::move(entry));
  return *this;
}

Command& Command::env_remove(std::string_view name) {
  std::erase_if(options_.environment, [&](const std::string& entry) { return has_name(entry, name); });
  return *this;
}

Command& Command::stdout_to(ChildStdio mode) {
  options_.stdout_mode = mode;
  return *this;
}

Command& Command::stderr_to(ChildStdio mode) {
  options_.stderr_mode = mode;
  return *this;
}

Command& Command::stdin_to(ChildStdio mode) {
  options_.stdin_mode = mode;
  return *this;
}

Command& Command::mark_job_by(std::string_view variable) {
  options_.job_mark_variable = std::string(variable);
  return *this;
}

std::optional<std::string> Command::env_value(std::string_view name) const {
  for (const auto& entry : options_.environment) {
    // Skips the name and its '='. An entry "A=" gives an empty string, which differs from the
    // nullopt of a variable that is not set.
    if (has_name(entry, name)) return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

// Leaves the options unchanged, so one Command can be started more than once.
base::Result<ChildHandle> Command::spawn() const { return platform::spawn_process(options_); }

Command hidden_command(const std::filesystem::path& program) {
  Command command(program);  // the environment store
  command.env("PYTHONUTF8", "1");
  // No console window to suppress here; standard input is always /dev/null (platform::spawn_process).
  apply_cuda_env(command);
  return command;
}

namespace {

base::Result<CapturedOutput> capture(Command command, std::optional<std::chrono::milliseconds> limit,
                                     ProjectJob* job = nullptr) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kKilledGrace{500};
  // Without a limit the maximum is only a placeholder: both uses of `deadline` below depend on
  // `limit`.
  const auto deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
  // Overrides whatever modes the caller chose, because both pipes are taken from the child below.
  command.stdout_to(ChildStdio::Pipe).stderr_to(ChildStdio::Pipe);
  auto started = command.spawn();
  if (!started) return std::move(started).take_error();
  ChildHandle child = std::move(started).value();
  // Attached before the blocking read, so that end_project_work on another thread can end the
  // child and thereby the read. If the job has already ended, attach itself kills the child.
  if (job != nullptr) job->attach(child->pid());
  platform::UniqueFd out = child->take_stdout();
  platform::UniqueFd err = child->take_stderr();
  std::string out_bytes;
  std::string err_bytes;
  CapturedOutput output;
  const bool finished = read_both_pipes(
      out, err, [&](bool is_out, std::string_view bytes) { (is_out ? out_bytes : err_bytes).append(bytes); },
      limit ? std::optional<Clock::time_point>(deadline) : std::nullopt);
  output.timed_out = !finished;
  if (limit && finished) {
    // Output closed; the child may still run (it closed its pipes, or passed them on).
    pollfd item{child->pidfd(), POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A pidfd turns readable when its process exits, so a poll result of 0 means the time ran out.
    // With a limit of 2000 ms and output closed after 1500 ms, the child has about 500 ms left to
    // exit.
    if (left <= 0 || ::poll(&item, 1, static_cast<int>(left)) == 0) output.timed_out = true;
  }
  if (output.timed_out) {
    child->kill_tree();
    pollfd item{child->pidfd(), POLLIN, 0};
    // Waits for the killed child only as long as the grace lasts; wait() is called once the pidfd
    // reports the exit, so it does not block here.
    if (::poll(&item, 1, static_cast<int>(kKilledGrace.count())) == 1) {
      output.status = child->wait();
    } else {
      output.status.signal = SIGKILL;  // still on its way out: the handle's destructor reaps it later
    }
  } else {
    output.status = child->wait();
  }
  if (job != nullptr) job->detach(child->pid());  // still unreaped: the id cannot name another process yet
  // Decoded in one piece after the reading, since a chunk may end in the middle of a multi-byte
  // character.
  output.stdout_text = base::utf8_lossy(out_bytes);
  output.stderr_text = base::utf8_lossy(err_bytes);
  return output;
}

}  // namespace

base::Result<CapturedOutput> run_captured(Command command) { return capture(std::move(command), std::nullopt); }

base::Result<CapturedOutput> run_captured(Command command, std::chrono::milliseconds limit) {
  return capture(std::move(command), limit);
}

base::Result<CapturedOutput> run_captured(Command command, ProjectJob& job) {
  return capture(std::move(command), std::nullopt, &job);
}

base::Result<ExitStatus> run_for_status(const Command& command) {
  auto started = command.spawn();
  if (!started) return std::move(started).take_error();
  return (*started)->wait();
}

bool read_both_pipes(platform::UniqueFd& first_pipe, platform::UniqueFd& second_pipe,
                     const std::function<void(bool first, std::string_view bytes)>& sink,
                     std::optional<std::chrono::steady_clock::time_point> deadline) {
  char buffer[kReadChunk];
  while (first_pipe || second_pipe) {
    int wait_ms = -1;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // Poll takes an int, so long waits are cut into slices. With 90 s left it sleeps at most 60
      // s, finds nothing ready, and the next round computes the remaining 30 s.
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 60'000));
    }
    pollfd items[2];
    nfds_t count = 0;
    // Closed pipes are left out, so the second pipe may land in items[0]. That is why the loop
    // below tells the pipes apart by descriptor and not by index.
    if (first_pipe) items[count++] = {first_pipe.get(), POLLIN, 0};
    if (second_pipe) items[count++] = {second_pipe.get(), POLLIN, 0};
    if (::poll(items, count, wait_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // Hang-up and error events also count as ready: the read then returns the remaining bytes
      // first, and later the 0 or the error that closes the pipe.
      if (items[i].revents == 0) continue;
      const bool first = first_pipe && items[i].fd == first_pipe.get();
      const ssize_t got = ::read(items[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        (first ? first_pipe : second_pipe).reset();
        continue;
      }
      sink(first, std::string_view(buffer, static_cast<size_t>(got)));
    }
  }
  return true;
}

std::string drain_pipe_to_string(platform::UniqueFd pipe) {
  std::string bytes;
  if (pipe) {
    while (read_chunk(pipe.get(), bytes)) {}
  }
  pipe.reset();
  return base::utf8_lossy(bytes);
}

}  // namespace core
