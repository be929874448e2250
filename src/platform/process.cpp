#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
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
#include "platform/folders.h"
#include "platform/job_holder/protocol.h"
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

// ---- Starting a child's holder --------------------------------------------------------------------------
//
// Every child is started through a holder of its own, the program reelvane-job-holder (job_holder/main.cpp and
// job_holder/protocol.h, which says how it is started and what it says).

namespace holder = job_holder;

// Never destroyed, as the registry of children below: a child may be started while the process ends.
struct HolderOverride {
  std::mutex mutex;
  std::optional<std::filesystem::path> path;  // guarded by mutex
};
HolderOverride& holder_override() {
  static auto* instance = new HolderOverride();
  return *instance;
}

// Everything posix_spawn needs, prepared by the caller.
struct SpawnRequest {
  const char* path = nullptr;
  char* const* argv = nullptr;
  const posix_spawn_file_actions_t* actions = nullptr;
  const posix_spawnattr_t* attributes = nullptr;
  // Results, written by the spawner thread.
  pid_t pid = -1;
  int error = 0;
  bool done = false;
};

// The one thread that starts holders. PR_SET_PDEATHSIG, the holder's parent-death signal, fires when the *thread*
// that started the process ends: this one lives as long as the application.
class Spawner {
 public:
  static Spawner& instance() {
    // Never destroyed: the thread must outlive every child, up to the end of the process.
    static Spawner* spawner = new Spawner();
    return *spawner;
  }

  void run(SpawnRequest& request) {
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
    static char* const kNoEnvironment[] = {nullptr};
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      SpawnRequest* request = queue_.front();
      queue_.pop_front();
      pid_t pid = -1;
      request->error =
          ::posix_spawn(&pid, request->path, request->actions, request->attributes, request->argv, kNoEnvironment);
      request->pid = request->error == 0 ? pid : -1;
      request->done = true;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<SpawnRequest*> queue_;  // guarded by mutex_
};

// Owns the spawn attributes and descriptor actions of one holder.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
};

// ---- Children this process holds ----------------------------------------------------------------------

// Never destroyed: a command still running while the process ends starts, ends and reaps its children through it.
struct Children {
  std::mutex mutex;
  std::unordered_map<std::uint32_t, std::weak_ptr<ChildProcess>> by_pid;  // guarded by mutex
};
Children& children() {
  static auto* instance = new Children();
  return *instance;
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
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED) < 0 && errno == EINTR) {}
  ::close(pidfd);
}

// Moves a descriptor to `lowest` or above (close-on-exec), so that placing another one below in the holder
// cannot clobber it.
int at_or_above(int fd, int lowest) {
  if (fd < 0 || fd >= lowest) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, lowest);
  ::close(fd);
  return moved;
}

// Moves a descriptor to 3 or above, so that placing it on 0..2 in the holder cannot clobber another one.
int above_stdio(int fd) { return at_or_above(fd, 3); }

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
    pidfd_send_signal(holder_pidfd, holder::kOrderFinish);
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
    Children& all = children();
    std::lock_guard lock(all.mutex);
    auto found = all.by_pid.find(pid_);
    if (found != all.by_pid.end() && found->second.expired()) all.by_pid.erase(found);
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
    holder::Message message{};
    const ssize_t got = ::read(notes_.get(), &message, sizeof message);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) holder_gone_ = true;
    took = took || got > 0;
    if (got != static_cast<ssize_t>(sizeof message)) break;
    if (message.note == holder::Note::Exited) {
      siginfo_t info{};
      info.si_code = message.first;
      info.si_status = message.second;
      status_ = status_from(info);
    } else if (message.note == holder::Note::Ended) {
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
  // The holder tells the exit as soon as it runs. One that has not told it within the bounded wait of a job's end
  // and is stopped by a signal (from elsewhere: it never stops itself) is continued, since it must run to tell the
  // exit and later to end the job, and has the same wait again; one stopped by a tracer is given up on. A holder
  // that the fallback stopped is left stopped: it is killed next.
  while (!await_notes([this] { return status_.has_value(); }, std::chrono::steady_clock::now() + kJobEndWait)) {
    {
      std::lock_guard lock(mutex_);
      if (holder_gone_) break;
      if (ending_without_holder_) continue;
    }
    const auto holder = read_proc_stat(trace_.holder);  // our unreaped child: the id is its own
    if (!holder || holder->state == 'Z' || holder->state == 't') break;
    if (holder->state == 'T') pidfd_send_signal(holder_pidfd_.get(), SIGCONT);
  }
  std::lock_guard lock(mutex_);
  read_notes_locked();
  // A holder that is gone without a word went with the worker (both killed from elsewhere); one given up on
  // leaves the exit untold, and the worker is taken as killed.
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
      pidfd_send_signal(holder_pidfd_.get(), holder::kOrderEnd) == 0 &&
      await_notes([&] { return jobs_ended_ > before; }, std::chrono::steady_clock::now() + kJobEndWait)) {
    return;
  }
  end_without_holder();
}

void ChildProcess::end_without_holder() {
  {
    std::lock_guard lock(mutex_);
    ending_without_holder_ = true;
  }
  end_job_without_holder(trace_, holder_pidfd_.get());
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
  // The program is resolved here, in the PATH of the job's environment: the holder takes the file it is given.
  std::filesystem::path program = options.program;
  if (program.empty()) return base::fail(base::os_error_text(ENOENT));
  if (program.native().find('/') == std::string::npos) {
    std::string_view path_list = env_value(options.environment, "PATH");
    if (path_list.empty()) path_list = "/usr/local/bin:/usr/bin:/bin";
    auto found = find_in_path(program.native(), path_list);
    if (!found) return base::fail(base::os_error_text(ENOENT));
    program = *found;
  }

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
  // The command pipe: the holder reads the worker's command from it (job_holder/protocol.h).
  UniqueFd command_read, command_write;
  if (!make_pipe(command_read, command_write)) return base::fail(base::os_error_text(errno));
  // Above the holder's own descriptors, so that placing those cannot clobber these three.
  exec_write.reset(at_or_above(exec_write.release(), holder::kFirstFreeFd));
  notes_write.reset(at_or_above(notes_write.release(), holder::kFirstFreeFd));
  command_read.reset(at_or_above(command_read.release(), holder::kFirstFreeFd));
  if (!exec_write || !notes_write || !command_read) return base::fail(base::os_error_text(errno));

  auto target_fd = [&](ChildStdio mode, const UniqueFd& write_end) {
    switch (mode) {
      case ChildStdio::Null: return null_fd.get();
      case ChildStdio::Pipe: return write_end.get();
      case ChildStdio::Inherit: break;
    }
    return -1;
  };

  const int child_fds[3] = {options.stdin_mode == ChildStdio::Pipe   ? in_read.get()
                            : options.stdin_mode == ChildStdio::Null ? null_fd.get()
                                                                     : -1,
                            target_fd(options.stdout_mode, out_write), target_fd(options.stderr_mode, err_write)};
  SpawnSetup setup;
  for (int target = 0; target < 3; ++target) {
    if (child_fds[target] >= 0) ::posix_spawn_file_actions_adddup2(&setup.actions, child_fds[target], target);
  }
  ::posix_spawn_file_actions_adddup2(&setup.actions, exec_write.get(), holder::kExecErrorFd);
  ::posix_spawn_file_actions_adddup2(&setup.actions, notes_write.get(), holder::kNotesFd);
  ::posix_spawn_file_actions_adddup2(&setup.actions, command_read.get(), holder::kCommandFd);
  // Nothing else of the application stays open in the holder: it would outlive the application there.
  ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, holder::kFirstFreeFd);
  sigset_t all, orders;
  ::sigfillset(&all);
  ::sigemptyset(&orders);
  for (int sig : {SIGCHLD, holder::kOrderEnd, holder::kOrderFinish}) ::sigaddset(&orders, sig);
  ::posix_spawnattr_setsigdefault(&setup.attributes, &all);
  ::posix_spawnattr_setsigmask(&setup.attributes, &orders);
  ::posix_spawnattr_setpgroup(&setup.attributes, 0);
  ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  // Each string as execve would take it: up to its first NUL byte.
  std::string command;
  const auto add = [&command](const std::string& text) {
    command.append(text, 0, text.find('\0'));
    command.push_back('\0');
  };
  add(program.native());
  add(std::to_string(options.environment.size()));
  for (const auto& entry : options.environment) add(entry);
  add(options.program.native());
  for (const auto& arg : options.args) add(arg);

  const std::filesystem::path holder_path = job_holder_path();
  std::string holder_path_text = holder_path.native();
  std::string parent_text = std::to_string(::getpid());
  std::string revision_text = std::to_string(holder::kRevision);
  char* const holder_argv[] = {holder_path_text.data(), parent_text.data(), revision_text.data(), nullptr};

  JobTrace trace;
  if (!options.job_mark_variable.empty()) {
    const std::string_view value = env_value(options.environment, options.job_mark_variable);
    if (!value.empty()) trace.mark = options.job_mark_variable + "=" + std::string(value);
  }
  // One tick earlier: a process started in the same tick as this reading may show the tick before it.
  const unsigned long long now = clock_ticks_since_boot();
  trace.started_after = now > 0 ? now - 1 : 0;
  SpawnRequest request;
  request.path = holder_path.c_str();
  request.argv = holder_argv;
  request.actions = &setup.actions;
  request.attributes = &setup.attributes;
  Spawner::instance().run(request);
  if (request.pid < 0) {
    if (request.error == ENOENT) return base::fail("the job holder " + holder_path.string() + " is missing");
    return base::fail("the job holder " + holder_path.string() +
                      " cannot start: " + base::os_error_text(request.error));
  }
  // The holder is our unreaped child: its number is its own until it is reaped below or by the handle.
  UniqueFd holder_pidfd(pidfd_open(request.pid, 0));
  int failure = holder_pidfd ? 0 : errno;
  exec_write.reset();
  notes_write.reset();
  out_write.reset();
  err_write.reset();
  in_read.reset();
  command_read.reset();
  // A holder that ended early leaves the pipe without a reader; its notes say why.
  write_to_pipe(command_write, command);
  command_write.reset();
  const auto end_holder = [&] {
    ::kill(request.pid, holder::kOrderFinish);
    int ignored = 0;
    while (::waitpid(request.pid, &ignored, 0) < 0 && errno == EINTR) {}
  };

  holder::Message started{};
  ssize_t got;
  while ((got = ::read(notes_read.get(), &started, sizeof started)) < 0 && errno == EINTR) {}
  if (got != static_cast<ssize_t>(sizeof started) || started.note != holder::Note::Started) {
    // The holder could not start the worker (or ended first, with the application on its way out).
    end_holder();
    if (got == static_cast<ssize_t>(sizeof started) && started.note == holder::Note::OtherRevision) {
      return base::fail("the job holder " + holder_path.string() +
                        " is from another build of the application; install the application again");
    }
    if (failure == 0) failure = started.note == holder::Note::StartFailed ? started.first : ECHILD;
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
  Children& known = children();
  std::lock_guard lock(known.mutex);
  known.by_pid[pid] = child;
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
    Children& all = children();
    std::lock_guard lock(all.mutex);
    auto found = all.by_pid.find(pid);
    if (found != all.by_pid.end()) child = found->second.lock();
  }
  if (child) child->kill_tree();
}

std::uint64_t spawn_count() { return g_spawn_count.load(); }

namespace {

// Where the holder lies, looked up once: the executable's folder does not move while it runs.
std::filesystem::path find_job_holder() {
  const std::filesystem::path own = executable_dir();
  std::filesystem::path beside = own / holder::kProgramName;
  std::error_code ec;
  if (std::filesystem::exists(beside, ec)) return beside;
  const std::filesystem::path build = own.parent_path();
  if (std::filesystem::is_regular_file(build / "CMakeCache.txt", ec) &&
      std::filesystem::exists(build / holder::kProgramName, ec)) {
    return build / holder::kProgramName;
  }
  return beside;
}

}  // namespace

std::filesystem::path job_holder_path() {
  {
    HolderOverride& override = holder_override();
    std::lock_guard lock(override.mutex);
    if (override.path) return *override.path;
  }
  static const auto* found = new std::filesystem::path(find_job_holder());  // never destroyed, as above
  return *found;
}

void set_job_holder_path_for_tests(std::optional<std::filesystem::path> path) {
  HolderOverride& override = holder_override();
  std::lock_guard lock(override.mutex);
  override.path = std::move(path);
}

std::optional<unsigned long long> process_start_time(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  auto entry = read_proc_stat(pid);
  if (!entry) return std::nullopt;
  return entry->start_time;
}

}  // namespace platform
