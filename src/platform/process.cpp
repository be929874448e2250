#include "platform/process.h"

#include <dirent.h>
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
#include <unordered_set>

#include "platform/text.h"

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

// Direct system calls: the C library's declarations here lack C linkage for C++.
int pidfd_open(pid_t pid, unsigned int flags) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags)); }
int pidfd_send_signal(int pidfd, int sig, siginfo_t* info, unsigned int flags) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, info, flags));
}

// ---- The spawner thread -------------------------------------------------------------------------------

// Everything the forked child needs, prepared before the fork: after it only async-signal-safe calls run.
struct ForkRequest {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* working_dir = nullptr;
  int child_fds[3] = {-1, -1, -1};  // become 0, 1, 2; -1 keeps the application's own
  int error_fd = -1;                 // write end of the exec-failure pipe (close-on-exec)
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
  if (request.working_dir != nullptr && ::chdir(request.working_dir) != 0) {
    err = errno;
    goto fail;
  }
  ::execve(request.path, request.argv, request.envp);
  err = errno;
fail:
  while (::write(request.error_fd, &err, sizeof err) < 0 && errno == EINTR) {
  }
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
  Spawner() { std::thread([this] { loop(); }).detach(); }

  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      ForkRequest* request = queue_.front();
      queue_.pop_front();
      const pid_t pid = ::fork();
      if (pid == 0) child_after_fork(*request);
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

// ---- /proc -------------------------------------------------------------------------------------------

struct ProcEntry {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::uint32_t pgid = 0;
  unsigned long long start_time = 0;  // clock ticks after boot
};

std::optional<ProcEntry> read_proc_stat(std::uint32_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  const ssize_t size = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (size <= 0) return std::nullopt;
  buffer[size] = '\0';
  // The command name is in parentheses and may itself contain ") ": the fields start after the last ')'.
  const char* end_of_name = std::strrchr(buffer, ')');
  if (end_of_name == nullptr) return std::nullopt;
  ProcEntry entry;
  entry.pid = pid;
  char state = 0;
  int ppid = 0;
  int pgid = 0;
  // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime cutime cstime
  // priority nice num_threads itrealvalue starttime
  if (std::sscanf(end_of_name + 1,
                  " %c %d %d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state, &ppid,
                  &pgid, &entry.start_time) != 4) {
    return std::nullopt;
  }
  entry.ppid = static_cast<std::uint32_t>(ppid);
  entry.pgid = static_cast<std::uint32_t>(pgid);
  return entry;
}

std::vector<ProcEntry> list_processes() {
  std::vector<ProcEntry> entries;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return entries;
  while (const dirent* item = ::readdir(dir)) {
    char* end = nullptr;
    const unsigned long pid = std::strtoul(item->d_name, &end, 10);
    if (end == item->d_name || *end != '\0' || pid == 0) continue;
    if (auto entry = read_proc_stat(static_cast<std::uint32_t>(pid))) entries.push_back(*entry);
  }
  ::closedir(dir);
  return entries;
}

// Descendants of `root` and of every member of group `root`, outside that group: the processes a group
// signal does not reach.
std::vector<ProcEntry> descendants_outside_group(std::uint32_t root, const std::vector<ProcEntry>& all) {
  std::unordered_set<std::uint32_t> reached{root};
  for (const auto& entry : all) {
    if (entry.pgid == root) reached.insert(entry.pid);
  }
  std::vector<ProcEntry> found;
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& entry : all) {
      if (reached.count(entry.ppid) != 0 && reached.insert(entry.pid).second) {
        found.push_back(entry);
        grew = true;
      }
    }
  }
  return found;
}

// Signals the process only when the pidfd opened now still names the process seen in the listing.
void signal_checked(const ProcEntry& entry, int sig) {
  const int fd = pidfd_open(static_cast<pid_t>(entry.pid), 0);
  if (fd < 0) return;
  const auto now = read_proc_stat(entry.pid);
  if (now && now->start_time == entry.start_time) pidfd_send_signal(fd, sig, nullptr, 0);
  ::close(fd);
}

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
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED) < 0 &&
         errno == EINTR) {
  }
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

ChildProcess::ChildProcess(std::uint32_t pid, UniqueFd pidfd, UniqueFd stdout_pipe, UniqueFd stderr_pipe)
    : pid_(pid), pidfd_(std::move(pidfd)), stdout_(std::move(stdout_pipe)), stderr_(std::move(stderr_pipe)) {}

ChildProcess::~ChildProcess() {
  {
    std::lock_guard lock(g_children_mutex);
    auto found = g_children.find(pid_);
    if (found != g_children.end() && found->second.expired()) g_children.erase(found);
  }
  const int fd = pidfd_.release();
  pollfd item{fd, POLLIN, 0};
  if (::poll(&item, 1, 0) == 1) {
    reap(fd);
    return;
  }
  try {
    std::thread([fd] {
      pollfd waiting{fd, POLLIN, 0};
      while (::poll(&waiting, 1, -1) < 0 && errno == EINTR) {
      }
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
  while (::poll(&item, 1, -1) < 0 && errno == EINTR) {
  }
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
  // Freeze first: a stopped process neither forks nor exits, so no descendant is re-parented away from us
  // while we look for the ones that left the group.
  ::kill(-static_cast<pid_t>(pid_), SIGSTOP);
  pidfd_send_signal(pidfd_.get(), SIGSTOP, nullptr, 0);
  std::vector<ProcEntry> frozen;
  std::unordered_set<std::uint32_t> seen;
  for (int round = 0; round < 8; ++round) {
    bool found_new = false;
    for (const auto& entry : descendants_outside_group(pid_, list_processes())) {
      if (!seen.insert(entry.pid).second) continue;
      signal_checked(entry, SIGSTOP);
      frozen.push_back(entry);
      found_new = true;
    }
    if (!found_new) break;
  }
  for (const auto& entry : frozen) signal_checked(entry, SIGKILL);
  kill_group();
  pidfd_send_signal(pidfd_.get(), SIGKILL, nullptr, 0);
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

core::Result<std::shared_ptr<ChildProcess>> spawn_process(const SpawnOptions& options) {
  // Resolve the program here: after the fork nothing may allocate.
  std::filesystem::path program = options.program;
  if (program.empty()) return core::fail(os_error_text(ENOENT));
  if (program.native().find('/') == std::string::npos) {
    std::string_view path_list = env_value(options.environment, "PATH");
    if (path_list.empty()) path_list = "/usr/local/bin:/usr/bin:/bin";
    auto found = find_in_path(program.native(), path_list);
    if (!found) return core::fail(os_error_text(ENOENT));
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
  const std::string working_dir = options.working_dir ? options.working_dir->native() : std::string();

  UniqueFd null_fd(above_stdio(::open("/dev/null", O_RDWR | O_CLOEXEC)));
  if (!null_fd) return core::fail(os_error_text(errno));
  UniqueFd out_read, out_write, err_read, err_write;
  auto make_pipe = [](UniqueFd& read_end, UniqueFd& write_end) -> bool {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.reset(above_stdio(fds[0]));
    write_end.reset(above_stdio(fds[1]));
    return read_end && write_end;
  };
  if (options.stdout_mode == ChildStdio::Pipe && !make_pipe(out_read, out_write)) {
    return core::fail(os_error_text(errno));
  }
  if (options.stderr_mode == ChildStdio::Pipe && !make_pipe(err_read, err_write)) {
    return core::fail(os_error_text(errno));
  }
  UniqueFd exec_read, exec_write;
  if (!make_pipe(exec_read, exec_write)) return core::fail(os_error_text(errno));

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
  request.working_dir = working_dir.empty() ? nullptr : working_dir.c_str();
  request.child_fds[0] = null_fd.get();
  request.child_fds[1] = target_fd(options.stdout_mode, out_write);
  request.child_fds[2] = target_fd(options.stderr_mode, err_write);
  request.error_fd = exec_write.get();
  request.parent = ::getpid();
  Spawner::instance().run(request);
  if (request.pid < 0) return core::fail(os_error_text(request.fork_errno));
  const auto pid = static_cast<std::uint32_t>(request.pid);
  // Also set from here, so that the group exists before anyone signals it.
  ::setpgid(request.pid, request.pid);
  UniqueFd pidfd(pidfd_open(request.pid, 0));
  const int pidfd_errno = errno;
  exec_write.reset();
  out_write.reset();
  err_write.reset();

  int exec_errno = 0;
  ssize_t got;
  while ((got = ::read(exec_read.get(), &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
  }
  if (got > 0 || !pidfd) {
    if (got <= 0) {
      // Started, but without a pidfd it cannot be controlled safely: end it while its number is still ours.
      exec_errno = pidfd_errno;
      ::kill(request.pid, SIGKILL);
    }
    int ignored = 0;
    while (::waitpid(request.pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return core::fail(os_error_text(exec_errno));
  }

  g_spawn_count.fetch_add(1);
  auto child = std::make_shared<ChildProcess>(pid, std::move(pidfd), std::move(out_read), std::move(err_read));
  std::lock_guard lock(g_children_mutex);
  g_children[pid] = child;
  return child;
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
