#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <unordered_map>

#include "base/text.h"
#include "platform/guardian.h"
#include "platform/proc_scan.h"

namespace platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

std::atomic<std::uint64_t> g_spawn_count{0};

// ---- The spawner thread -------------------------------------------------------------------------------

// Everything the forked child needs, prepared before the fork: after it only async-signal-safe calls run.
struct ForkRequest {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int child_fds[3] = {-1, -1, -1};  // become 0, 1, 2; -1 keeps the application's own
  int error_fd = -1;                // write end of the exec-failure pipe (close-on-exec)
  pid_t parent = 0;
  // Results, written by the spawner thread.
  pid_t pid = -1;
  int fork_errno = 0;
  bool done = false;
};

[[noreturn]] void child_after_fork(const ForkRequest& request) {
  // Signal dispositions that the application ignores would survive exec; the mask always does.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(sig, &action, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  int err = 0;
  if (::getppid() != request.parent) {
    // The application ended between fork and prctl: follow it.
    ::_exit(127);
  }
  for (int target = 0; target < 3; ++target) {
    if (request.child_fds[target] >= 0 && ::dup2(request.child_fds[target], target) < 0) {
      err = errno;
      goto fail;
    }
  }
  // Descriptors the application opened without close-on-exec must not leak into workers.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(request.path, request.argv, request.envp);
  err = errno;
fail:
  while (::write(request.error_fd, &err, sizeof err) < 0 && errno == EINTR) {}
  ::_exit(127);
}

class Spawner {
 public:
  static Spawner& instance() {
    // Never destroyed: the thread must outlive every child, up to the end of the process.
    static Spawner* spawner = new Spawner();
    return *spawner;
  }

  void run(ForkRequest& request) {
    std::unique_lock lock(mutex_);
    queue_.push_back(&request);
    wake_.notify_all();
    done_.wait(lock, [&] { return request.done; });
  }

 private:
  Spawner() {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      ForkRequest* request = queue_.front();
      queue_.pop_front();
      const pid_t pid = ::fork();
      if (pid == 0) child_after_fork(*request);
      // Before anything else: from here on the guardian ends the new group should the application crash.
      if (pid > 0) guardian_watch_group(static_cast<std::uint32_t>(pid));
      request->pid = pid;
      request->fork_errno = pid < 0 ? errno : 0;
      request->done = true;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<ForkRequest*> queue_;  // guarded by mutex_
};

// ---- Children this process holds ----------------------------------------------------------------------

std::mutex g_children_mutex;
std::unordered_map<std::uint32_t, std::weak_ptr<ChildProcess>> g_children;  // guarded by g_children_mutex

ExitStatus status_from(const siginfo_t& info) {
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
  }
  return status;
}

// Reaps a child that has ended (blocking until it has). Closes the pidfd.
void reap(int pidfd) {
  siginfo_t info{};
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED) < 0 && errno == EINTR) {}
  ::close(pidfd);
}

// Moves a descriptor to 3 or above, so that placing it on 0..2 in the child cannot clobber another one.
int above_stdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

std::string_view env_value(const std::vector<std::string>& environment, std::string_view name) {
  for (const auto& entry : environment) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      return std::string_view(entry).substr(name.size() + 1);
    }
  }
  return {};
}

}  // namespace

// ---- ChildProcess ------------------------------------------------------------------------------------

ChildProcess::ChildProcess(std::uint32_t pid, UniqueFd pidfd, UniqueFd stdout_pipe, UniqueFd stderr_pipe,
                           UniqueFd stdin_pipe)
    : pid_(pid),
      pidfd_(std::move(pidfd)),
      stdout_(std::move(stdout_pipe)),
      stderr_(std::move(stderr_pipe)),
      stdin_(std::move(stdin_pipe)) {}

ChildProcess::~ChildProcess() {
  {
    std::lock_guard lock(g_children_mutex);
    auto found = g_children.find(pid_);
    if (found != g_children.end() && found->second.expired()) g_children.erase(found);
  }
  const int fd = pidfd_.release();
  const std::uint32_t pid = pid_;
  pollfd item{fd, POLLIN, 0};
  if (::poll(&item, 1, 0) == 1) {
    guardian_forget_group(pid);
    reap(fd);
    return;
  }
  try {
    std::thread([fd, pid] {
      pollfd waiting{fd, POLLIN, 0};
      while (::poll(&waiting, 1, -1) < 0 && errno == EINTR) {}
      guardian_forget_group(pid);
      reap(fd);
    }).detach();
  } catch (...) {
    // No thread: the zombie stays until the application ends; the descriptor keeps it identifiable.
  }
}

UniqueFd ChildProcess::take_stdout() {
  std::lock_guard lock(mutex_);
  return std::move(stdout_);
}

UniqueFd ChildProcess::take_stderr() {
  std::lock_guard lock(mutex_);
  return std::move(stderr_);
}

UniqueFd ChildProcess::take_stdin() {
  std::lock_guard lock(mutex_);
  return std::move(stdin_);
}

std::optional<ExitStatus> ChildProcess::collect_locked(bool block) {
  if (status_) return status_;
  if (!block) {
    pollfd item{pidfd_.get(), POLLIN, 0};
    if (::poll(&item, 1, 0) != 1) return std::nullopt;
  }
  siginfo_t info{};
  int flags = WEXITED | WNOWAIT;
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info, flags) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  status_ = status_from(info);
  return status_;
}

ExitStatus ChildProcess::wait() {
  pollfd item{pidfd_.get(), POLLIN, 0};
  while (::poll(&item, 1, -1) < 0 && errno == EINTR) {}
  std::lock_guard lock(mutex_);
  return collect_locked(true).value_or(ExitStatus{});
}

std::optional<ExitStatus> ChildProcess::try_wait() {
  std::lock_guard lock(mutex_);
  return collect_locked(false);
}

void ChildProcess::kill_group() {
  // The child is not reaped before this object goes away, so its number still names our group.
  ::kill(-static_cast<pid_t>(pid_), SIGKILL);
}

void ChildProcess::kill_tree() {
  // The child is not reaped before this object goes away, so its number still names our group.
  kill_group_and_descendants(pid_, pidfd_.get());
}

// ---- Functions ---------------------------------------------------------------------------------------

std::optional<std::filesystem::path> find_in_path(std::string_view name, std::string_view path_list) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  size_t start = 0;
  while (start <= path_list.size()) {
    size_t end = path_list.find(':', start);
    if (end == std::string_view::npos) end = path_list.size();
    std::string_view folder = path_list.substr(start, end - start);
    if (folder.empty()) folder = ".";
    std::filesystem::path candidate = std::filesystem::path(std::string(folder)) / std::string(name);
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

base::Result<std::shared_ptr<ChildProcess>> spawn_process(const SpawnOptions& options) {
  // Resolve the program here: after the fork nothing may allocate.
  std::filesystem::path program = options.program;
  if (program.empty()) return base::fail(base::os_error_text(ENOENT));
  if (program.native().find('/') == std::string::npos) {
    std::string_view path_list = env_value(options.environment, "PATH");
    if (path_list.empty()) path_list = "/usr/local/bin:/usr/bin:/bin";
    auto found = find_in_path(program.native(), path_list);
    if (!found) return base::fail(base::os_error_text(ENOENT));
    program = *found;
  }

  std::vector<std::string> argv_text;
  argv_text.push_back(options.program.native());
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = options.environment;
  std::vector<char*> envp;
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);

  UniqueFd null_fd(above_stdio(::open("/dev/null", O_RDWR | O_CLOEXEC)));
  if (!null_fd) return base::fail(base::os_error_text(errno));
  UniqueFd out_read, out_write, err_read, err_write, in_read, in_write;
  auto make_pipe = [](UniqueFd& read_end, UniqueFd& write_end) -> bool {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.reset(above_stdio(fds[0]));
    write_end.reset(above_stdio(fds[1]));
    return read_end && write_end;
  };
  if (options.stdout_mode == ChildStdio::Pipe && !make_pipe(out_read, out_write)) {
    return base::fail(base::os_error_text(errno));
  }
  if (options.stderr_mode == ChildStdio::Pipe && !make_pipe(err_read, err_write)) {
    return base::fail(base::os_error_text(errno));
  }
  if (options.stdin_mode == ChildStdio::Pipe && !make_pipe(in_read, in_write)) {
    return base::fail(base::os_error_text(errno));
  }
  UniqueFd exec_read, exec_write;
  if (!make_pipe(exec_read, exec_write)) return base::fail(base::os_error_text(errno));

  auto target_fd = [&](ChildStdio mode, const UniqueFd& write_end) {
    switch (mode) {
      case ChildStdio::Null: return null_fd.get();
      case ChildStdio::Pipe: return write_end.get();
      case ChildStdio::Inherit: break;
    }
    return -1;
  };

  ForkRequest request;
  request.path = program.c_str();
  request.argv = argv.data();
  request.envp = envp.data();
  request.child_fds[0] = options.stdin_mode == ChildStdio::Pipe   ? in_read.get()
                         : options.stdin_mode == ChildStdio::Null ? null_fd.get()
                                                                  : -1;
  request.child_fds[1] = target_fd(options.stdout_mode, out_write);
  request.child_fds[2] = target_fd(options.stderr_mode, err_write);
  request.error_fd = exec_write.get();
  request.parent = ::getpid();
  Spawner::instance().run(request);
  if (request.pid < 0) return base::fail(base::os_error_text(request.fork_errno));
  const auto pid = static_cast<std::uint32_t>(request.pid);
  // Also set from here, so that the group exists before anyone signals it.
  ::setpgid(request.pid, request.pid);
  UniqueFd pidfd(pidfd_open(request.pid, 0));
  const int pidfd_errno = errno;
  exec_write.reset();
  out_write.reset();
  err_write.reset();
  in_read.reset();

  int exec_errno = 0;
  ssize_t got;
  while ((got = ::read(exec_read.get(), &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {}
  if (got > 0 || !pidfd) {
    if (got <= 0) {
      // Started, but without a pidfd it cannot be controlled safely: end it while its number is still ours.
      exec_errno = pidfd_errno;
      ::kill(request.pid, SIGKILL);
    }
    int ignored = 0;
    guardian_forget_group(static_cast<std::uint32_t>(request.pid));
    while (::waitpid(request.pid, &ignored, 0) < 0 && errno == EINTR) {}
    return base::fail(base::os_error_text(exec_errno));
  }

  g_spawn_count.fetch_add(1);
  auto child = std::make_shared<ChildProcess>(pid, std::move(pidfd), std::move(out_read), std::move(err_read),
                                              std::move(in_write));
  std::lock_guard lock(g_children_mutex);
  g_children[pid] = child;
  return child;
}

bool write_to_pipe(const UniqueFd& pipe, std::string_view bytes) {
  // SIGPIPE is blocked on this thread for the write; one that the write raises is taken back from the pending
  // set (unless one was pending before), so it never reaches the application.
  sigset_t pipe_only, previous, pending;
  ::sigemptyset(&pipe_only);
  ::sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  ::sigpending(&pending);
  const bool was_pending = ::sigismember(&pending, SIGPIPE) == 1;
  int failure = 0;
  while (!bytes.empty()) {
    const ssize_t written = ::write(pipe.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  if (failure == EPIPE && !was_pending) {
    const timespec now{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {}
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return failure == 0;
}

void kill_process_tree(std::uint32_t pid) {
  std::shared_ptr<ChildProcess> child;
  {
    std::lock_guard lock(g_children_mutex);
    auto found = g_children.find(pid);
    if (found != g_children.end()) child = found->second.lock();
  }
  if (child) child->kill_tree();
}

std::uint64_t spawn_count() { return g_spawn_count.load(); }

std::optional<unsigned long long> process_start_time(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  auto entry = read_proc_stat(pid);
  if (!entry) return std::nullopt;
  return entry->start_time;
}

}  // namespace platform
