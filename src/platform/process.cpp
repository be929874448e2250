#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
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

// ---- Starting a child ----------------------------------------------------------------------------------

// Everything the holder and the worker need, prepared before the fork: after it only system calls run.
struct ForkRequest {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int child_fds[3] = {-1, -1, -1};  // become 0, 1, 2; -1 keeps the application's own
  int error_fd = -1;                // write end of the exec-failure pipe (close-on-exec)
  int notes_fd = -1;                // write end of the holder's notes pipe (close-on-exec)
  pid_t parent = 0;
  // Results, written by the spawner thread.
  pid_t pid = -1;  // the holder
  int fork_errno = 0;
  bool done = false;
};

// ---- A job's holder ----------------------------------------------------------------------------------
//
// Every child is started through a holder of its own: a forked copy of this process that never runs anything but
// system calls. The holder makes itself the subreaper of what it starts, starts the child (the worker), and stays
// until the child's handle goes: whatever the worker starts, and whatever those start, stays below the holder
// however it changes its groups, sessions, environment or dumpability, and a process whose parent ends is handed
// back to the holder. Ending the job is therefore ending the holder's descendants, found by parentage alone.
// The holder tells the application the worker's id, its exit and each end of the job through a pipe of notes; it
// takes orders by signal: SIGUSR1 ends the job, SIGTERM ends the job and the holder (the handle has gone, or, as
// its parent-death signal, the application has ended).

// What the holder tells the application; each note is written whole (shorter than PIPE_BUF).
enum class HolderNote : std::int32_t { Started = 1, StartFailed = 2, Exited = 3, Ended = 4 };
struct HolderMessage {
  HolderNote note;
  std::int32_t first;   // Started: the worker's id; StartFailed: the system's error number; Exited: si_code
  std::int32_t second;  // Exited: si_status
};

// The holder's descriptors once it has set itself up: 0..2 the worker's, then these two.
constexpr int kHolderExecErrorFd = 3;  // the exec-failure pipe, until the worker has started
constexpr int kHolderNotesFd = 4;      // the notes pipe

constexpr int kHolderOrderEnd = SIGUSR1;
constexpr int kHolderOrderFinish = SIGTERM;

void holder_note(HolderNote note, int first, int second = 0) {
  const HolderMessage message{note, first, second};
  while (::write(kHolderNotesFd, &message, sizeof message) < 0 && errno == EINTR) {}
}

struct LinuxDirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

// "/proc/{pid}/stat" into `path` (at least 32 bytes).
void stat_path(pid_t pid, char* path) {
  char digits[16];
  int count = 0;
  for (auto value = static_cast<unsigned>(pid); value != 0 || count == 0; value /= 10) {
    digits[count++] = static_cast<char>('0' + value % 10);
  }
  int at = 0;
  for (const char c : {'/', 'p', 'r', 'o', 'c', '/'}) path[at++] = c;
  while (count > 0) path[at++] = digits[--count];
  for (const char c : {'/', 's', 't', 'a', 't', '\0'}) path[at++] = c;
}

// The parent of process `pid` as /proc/{pid}/stat says now; 0 when it cannot be read. System calls only.
pid_t parent_of(pid_t pid) {
  char path[32];
  stat_path(pid, path);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[1024];
  ssize_t size;
  while ((size = ::read(fd, text, sizeof text - 1)) < 0 && errno == EINTR) {}
  ::close(fd);
  if (size <= 0) return 0;
  // The command name is in parentheses and may itself hold ") ": the fields start after the last ')'.
  ssize_t at = size - 1;
  while (at >= 0 && text[at] != ')') --at;
  if (at < 0 || at + 4 >= size) return 0;
  at += 4;  // ") S " before the parent's id
  pid_t parent = 0;
  for (; at < size && text[at] >= '0' && text[at] <= '9'; ++at) parent = parent * 10 + (text[at] - '0');
  return parent;
}

// Calls `visit(pid)` for each child of `parent` that /proc lists now. System calls only, nothing allocated.
template <typename Visit>
void for_each_child_of(pid_t parent, Visit&& visit) {
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) char entries[8192];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* item = reinterpret_cast<const LinuxDirent64*>(entries + at);
      at += item->d_reclen;
      pid_t pid = 0;
      const char* name = item->d_name;
      for (; *name >= '0' && *name <= '9'; ++name) pid = pid * 10 + (*name - '0');
      if (*name != '\0' || pid == 0) continue;
      if (parent_of(pid) == parent) visit(pid);
    }
  }
  ::close(dir);
}

[[noreturn]] void worker_after_fork(const ForkRequest& request, pid_t holder) {
  // Dispositions that the holder set would survive exec; the mask always does.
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
  if (::getppid() != holder) ::_exit(127);  // the holder ended between fork and prctl
  // Descriptors the holder kept (the notes pipe) are close-on-exec; so is the exec-failure pipe.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(request.path, request.argv, request.envp);
  int err = errno;
  while (::write(kHolderExecErrorFd, &err, sizeof err) < 0 && errno == EINTR) {}
  ::_exit(127);
}

// Ends every descendant of the holder, the worker first, and returns once they have all ended. Each child is
// killed and reaped; a child's own children come to the holder before the child can be reaped, so a listing that
// finds no child but the worker's zombie means that nothing is left. Nothing is allocated.
void holder_end_job(pid_t self, pid_t worker) {
  ::kill(worker, SIGKILL);  // still our child, reaped only when the holder ends
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(worker), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
  for (;;) {
    constexpr int kBatch = 256;
    pid_t killed[kBatch];
    int count = 0;
    bool any = false;
    for_each_child_of(self, [&](pid_t child) {
      if (child == worker) return;
      ::kill(child, SIGKILL);  // our unreaped child: its number names no one else
      any = true;
      if (count < kBatch) killed[count++] = child;
    });
    if (!any) break;
    for (int i = 0; i < count; ++i) {
      siginfo_t ended{};
      while (::waitid(P_PID, static_cast<id_t>(killed[i]), &ended, WEXITED) < 0 && errno == EINTR) {}
    }
  }
}

[[noreturn]] void holder_after_fork(const ForkRequest& request) {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(sig, &action, nullptr);
  }
  // A terminal's signals are the application's to act on; the holder acts once the application has ended.
  for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(sig, SIG_IGN);
  sigset_t orders;
  ::sigemptyset(&orders);
  for (int sig : {SIGCHLD, kHolderOrderEnd, kHolderOrderFinish}) ::sigaddset(&orders, sig);
  ::sigprocmask(SIG_SETMASK, &orders, nullptr);

  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, kHolderOrderFinish);
  if (::getppid() != request.parent) ::_exit(127);  // the application ended between fork and prctl
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::prctl(PR_SET_NAME, "reelvane-job");

  for (int target = 0; target < 3; ++target) {
    if (request.child_fds[target] >= 0 && ::dup2(request.child_fds[target], target) < 0) {
      int err = errno;
      while (::write(request.error_fd, &err, sizeof err) < 0 && errno == EINTR) {}
      ::_exit(127);
    }
  }
  // Nothing else of the application stays open here: its other descriptors would outlive it in the holder.
  const int error_copy = ::fcntl(request.error_fd, F_DUPFD_CLOEXEC, kHolderNotesFd + 1);
  const int notes_copy = ::fcntl(request.notes_fd, F_DUPFD_CLOEXEC, kHolderNotesFd + 1);
  if (error_copy < 0 || notes_copy < 0 || ::dup3(error_copy, kHolderExecErrorFd, O_CLOEXEC) < 0 ||
      ::dup3(notes_copy, kHolderNotesFd, O_CLOEXEC) < 0) {
    ::_exit(127);
  }
  ::syscall(SYS_close_range, static_cast<unsigned>(kHolderNotesFd + 1), ~0U, 0U);

  const pid_t self = ::getpid();
  const pid_t worker = ::fork();
  if (worker == 0) worker_after_fork(request, self);
  if (worker < 0) {
    holder_note(HolderNote::StartFailed, errno);
    ::_exit(127);
  }
  ::setpgid(worker, worker);  // also from here: the group exists before anyone hears of the worker
  holder_note(HolderNote::Started, worker);
  ::close(kHolderExecErrorFd);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    for (int target = 0; target < 3; ++target) ::dup2(null_fd, target);  // the worker's pipes are its own
    if (null_fd > 2) ::close(null_fd);
  }

  bool exit_told = false;
  const auto tell_exit = [&](bool block) {
    if (exit_told) return;
    siginfo_t info{};
    const int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    while (::waitid(P_PID, static_cast<id_t>(worker), &info, flags) < 0) {
      if (errno != EINTR) return;
    }
    if (info.si_pid != worker) return;
    holder_note(HolderNote::Exited, info.si_code, info.si_status);
    exit_told = true;
  };
  for (;;) {
    siginfo_t order{};
    const int sig = ::sigwaitinfo(&orders, &order);
    if (sig == SIGCHLD) {
      // Processes handed to the holder that have ended since; the worker's zombie stays until the end.
      for_each_child_of(self, [&](pid_t child) {
        if (child == worker) return;
        siginfo_t ended{};
        ::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG);
      });
      tell_exit(false);
    } else if (sig == kHolderOrderEnd || sig == kHolderOrderFinish) {
      holder_end_job(self, worker);
      tell_exit(true);
      holder_note(HolderNote::Ended, 0);
      if (sig == kHolderOrderFinish) {
        siginfo_t reaped{};
        while (::waitid(P_PID, static_cast<id_t>(worker), &reaped, WEXITED) < 0 && errno == EINTR) {}
        ::_exit(0);
      }
    }
  }
}

// ---- The spawner thread -------------------------------------------------------------------------------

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
      if (pid == 0) holder_after_fork(*request);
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

namespace {

constexpr std::chrono::milliseconds kJobEndWait{5000};

// True when the holder can no longer end its job: it has ended (it ends only when told to, once its handle goes,
// so before then it was killed) or it is stopped.
bool holder_cannot_answer(std::uint32_t holder, int holder_pidfd) {
  pollfd item{holder_pidfd, POLLIN, 0};
  if (::poll(&item, 1, 0) == 1) return true;
  const auto entry = read_proc_stat(holder);
  return !entry || entry->state == 'T' || entry->state == 't' || entry->state == 'Z';
}

void end_job_without_holder(const JobTrace& trace, int holder_pidfd) {
  kill_job_without_holder(trace.holder, holder_pidfd, trace.mark, trace.started_after, kJobEndWait);
}

// Once the worker has ended: the holder ends what is left of the job, reaps the worker and exits; or, when the
// holder is gone or stopped, the fallback ends the job and the holder. Then the holder is reaped here, at once
// when `block` (or when it has ended already), else on a thread of its own.
void finish_job(const JobTrace& trace, int holder_pidfd, bool block) {
  if (holder_cannot_answer(trace.holder, holder_pidfd)) {
    end_job_without_holder(trace, holder_pidfd);
  } else {
    pidfd_send_signal(holder_pidfd, kHolderOrderFinish);
  }
  pollfd holder{holder_pidfd, POLLIN, 0};
  if (block || ::poll(&holder, 1, 0) == 1) {
    reap(holder_pidfd);
    return;
  }
  try {
    std::thread([holder_pidfd] { reap(holder_pidfd); }).detach();
  } catch (...) {
    // No thread: the holder's zombie stays until the application ends.
  }
}

}  // namespace

ChildProcess::ChildProcess(std::uint32_t pid, JobTrace trace, UniqueFd pidfd, UniqueFd holder_pidfd,
                           UniqueFd holder_notes, UniqueFd wake, UniqueFd stdout_pipe, UniqueFd stderr_pipe,
                           UniqueFd stdin_pipe)
    : pid_(pid),
      trace_(std::move(trace)),
      pidfd_(std::move(pidfd)),
      holder_pidfd_(std::move(holder_pidfd)),
      notes_(std::move(holder_notes)),
      wake_(std::move(wake)),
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
  const int holder_fd = holder_pidfd_.release();
  pollfd item{fd, POLLIN, 0};
  if (::poll(&item, 1, 0) == 1) {
    ::close(fd);
    finish_job(trace_, holder_fd, false);
    return;
  }
  try {
    // The worker runs on without its handle; its job ends when it does.
    std::thread([fd, holder_fd, trace = trace_] {
      pollfd waiting{fd, POLLIN, 0};
      while (::poll(&waiting, 1, -1) < 0 && errno == EINTR) {}
      ::close(fd);
      finish_job(trace, holder_fd, true);
    }).detach();
  } catch (...) {
    // No thread: the holder stays until the application ends, and ends the job then.
    ::close(fd);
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

void ChildProcess::read_notes_locked() {
  bool took = false;
  while (!holder_gone_) {
    HolderMessage message{};
    const ssize_t got = ::read(notes_.get(), &message, sizeof message);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) holder_gone_ = true;
    took = took || got > 0;
    if (got != static_cast<ssize_t>(sizeof message)) break;
    if (message.note == HolderNote::Exited) {
      siginfo_t info{};
      info.si_code = message.first;
      info.si_status = message.second;
      status_ = status_from(info);
    } else if (message.note == HolderNote::Ended) {
      ++jobs_ended_;
    }
  }
  if (took && polling_) {
    const std::uint64_t one = 1;
    while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {}
  }
}

template <typename Done>
bool ChildProcess::await_notes(Done done, std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  for (;;) {
    read_notes_locked();
    if (done() || holder_gone_) return done();
    if (polling_) {
      // Another thread waits on the pipe; it says when it stops, having read what came or given up.
      if (!deadline) {
        notes_read_.wait(lock);
      } else if (notes_read_.wait_until(lock, *deadline) == std::cv_status::timeout) {
        read_notes_locked();
        return done();
      }
      continue;
    }
    int wait_ms = -1;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      wait_ms = static_cast<int>(left);
    }
    // A wake-up from before is spent: notes read from now on by another thread wake this one.
    std::uint64_t spent = 0;
    while (::read(wake_.get(), &spent, sizeof spent) < 0 && errno == EINTR) {}
    polling_ = true;
    lock.unlock();
    pollfd items[2] = {{notes_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    const int polled = ::poll(items, 2, wait_ms);
    const int poll_errno = errno;
    lock.lock();
    polling_ = false;
    notes_read_.notify_all();
    if (polled < 0 && poll_errno != EINTR) return false;
  }
}

ExitStatus ChildProcess::wait() {
  pollfd item{pidfd_.get(), POLLIN, 0};
  while (::poll(&item, 1, -1) < 0 && errno == EINTR) {}
  await_notes([this] { return status_.has_value(); }, std::nullopt);
  std::lock_guard lock(mutex_);
  // A holder that is gone without a word went with the worker (both killed from elsewhere).
  return status_.value_or(ExitStatus{std::nullopt, SIGKILL});
}

std::optional<ExitStatus> ChildProcess::try_wait() {
  {
    std::lock_guard lock(mutex_);
    read_notes_locked();
    if (status_) return status_;
  }
  pollfd item{pidfd_.get(), POLLIN, 0};
  if (::poll(&item, 1, 0) != 1) return std::nullopt;
  return wait();  // ended: the holder's note is on its way
}

void ChildProcess::kill_tree() {
  unsigned before = 0;
  {
    std::lock_guard lock(mutex_);
    read_notes_locked();
    before = jobs_ended_;
  }
  if (!holder_cannot_answer(trace_.holder, holder_pidfd_.get()) &&
      pidfd_send_signal(holder_pidfd_.get(), kHolderOrderEnd) == 0 &&
      await_notes([&] { return jobs_ended_ > before; }, std::chrono::steady_clock::now() + kJobEndWait)) {
    return;
  }
  end_without_holder();
}

void ChildProcess::end_without_holder() { end_job_without_holder(trace_, holder_pidfd_.get()); }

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
  UniqueFd wake(above_stdio(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)));
  if (!wake) return base::fail(base::os_error_text(errno));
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
  UniqueFd notes_read, notes_write;
  if (!make_pipe(notes_read, notes_write)) return base::fail(base::os_error_text(errno));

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
  request.notes_fd = notes_write.get();
  request.parent = ::getpid();
  JobTrace trace;
  if (!options.job_mark_variable.empty()) {
    const std::string_view value = env_value(options.environment, options.job_mark_variable);
    if (!value.empty()) trace.mark = options.job_mark_variable + "=" + std::string(value);
  }
  // One tick earlier: a process started in the same tick as this reading may show the tick before it.
  const unsigned long long now = clock_ticks_since_boot();
  trace.started_after = now > 0 ? now - 1 : 0;
  Spawner::instance().run(request);
  if (request.pid < 0) return base::fail(base::os_error_text(request.fork_errno));
  // The holder is our unreaped child: its number is its own until it is reaped below or by the handle.
  UniqueFd holder_pidfd(pidfd_open(request.pid, 0));
  int failure = holder_pidfd ? 0 : errno;
  exec_write.reset();
  notes_write.reset();
  out_write.reset();
  err_write.reset();
  in_read.reset();
  const auto end_holder = [&] {
    ::kill(request.pid, kHolderOrderFinish);
    int ignored = 0;
    while (::waitpid(request.pid, &ignored, 0) < 0 && errno == EINTR) {}
  };

  HolderMessage started{};
  ssize_t got;
  while ((got = ::read(notes_read.get(), &started, sizeof started)) < 0 && errno == EINTR) {}
  if (got != static_cast<ssize_t>(sizeof started) || started.note != HolderNote::Started) {
    // The holder could not start the worker (or ended first, with the application on its way out).
    end_holder();
    if (failure == 0) failure = started.note == HolderNote::StartFailed ? started.first : ECHILD;
    return base::fail(base::os_error_text(failure));
  }
  const auto pid = static_cast<std::uint32_t>(started.first);
  trace.holder = static_cast<std::uint32_t>(request.pid);
  // The holder reaps the worker only when told to: until then its number is the worker's.
  UniqueFd pidfd(pidfd_open(static_cast<pid_t>(pid), 0));
  if (failure == 0 && !pidfd) failure = errno;

  int exec_errno = 0;
  while ((got = ::read(exec_read.get(), &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {}
  if (got > 0 || failure != 0) {
    // Not started, or started without the descriptors that control it safely: the holder ends it.
    if (got > 0) failure = exec_errno;
    end_holder();
    return base::fail(base::os_error_text(failure));
  }
  ::fcntl(notes_read.get(), F_SETFL, ::fcntl(notes_read.get(), F_GETFL) | O_NONBLOCK);

  g_spawn_count.fetch_add(1);
  auto child = std::make_shared<ChildProcess>(pid, std::move(trace), std::move(pidfd), std::move(holder_pidfd),
                                              std::move(notes_read), std::move(wake), std::move(out_read),
                                              std::move(err_read), std::move(in_write));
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
