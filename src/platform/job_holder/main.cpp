// reelvane-job-holder: the holder of one job (process.h says what it is for, job_holder/protocol.h how the
// application starts it and talks to it). A program of its own, linked with the C library alone, so that a job
// costs a small process rather than a copy of the application.
//
// The holder makes itself the subreaper of what it starts, starts the worker, and stays until it is told to end:
// whatever the worker starts, and whatever those start, stays below the holder however it changes its groups,
// sessions, environment or dumpability, and a process whose parent ends is handed back to the holder. Ending the
// job is therefore ending the holder's descendants, found by parentage alone. It allocates only the command it
// reads at its start.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "platform/job_holder/protocol.h"

namespace {

using platform::job_holder::kCommandFd;
using platform::job_holder::kExecErrorFd;
using platform::job_holder::kNotesFd;
using platform::job_holder::kOrderEnd;
using platform::job_holder::kOrderFinish;
using platform::job_holder::kRevision;
using platform::job_holder::Message;
using platform::job_holder::Note;

void note(Note kind, int first, int second = 0) {
  const Message message{kind, first, second};
  while (::write(kNotesFd, &message, sizeof message) < 0 && errno == EINTR) {}
}

// A whole decimal number (no sign, no other character, below 2^31); -1 when `text` is not one.
int parse_count(const char* text) {
  if (*text == '\0') return -1;
  long value = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return -1;
    value = value * 10 + (*text - '0');
    if (value > 0x7fffffffL) return -1;
  }
  return static_cast<int>(value);
}

// The worker's command, as the command pipe gave it (protocol.h).
struct Command {
  const char* program = nullptr;
  char** environment = nullptr;  // ends with a null pointer
  char** argv = nullptr;         // ends with a null pointer
};

// Reads the command pipe to its end and parts what it read into `command`; the system's error number when the
// pipe cannot be read or does not hold a whole command (EINVAL), else 0.
int read_command(Command& command) {
  size_t size = 0;
  size_t capacity = 0;
  char* text = nullptr;
  for (;;) {
    if (size == capacity) {
      capacity = capacity == 0 ? 16384 : capacity * 2;
      auto* grown = static_cast<char*>(std::realloc(text, capacity));
      if (grown == nullptr) return ENOMEM;
      text = grown;
    }
    const ssize_t got = ::read(kCommandFd, text + size, capacity - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    size += static_cast<size_t>(got);
  }
  ::close(kCommandFd);
  if (size == 0 || text[size - 1] != '\0') return EINVAL;
  size_t strings = 0;
  for (size_t at = 0; at < size; ++at) strings += text[at] == '\0' ? 1 : 0;
  // Every string, and a null pointer after the environment and after the argv.
  auto* pointers = static_cast<char**>(std::calloc(strings + 2, sizeof(char*)));
  if (pointers == nullptr) return ENOMEM;
  size_t count = 0;
  for (size_t at = 0; at < size; ++count) {
    pointers[count] = text + at;
    while (text[at] != '\0') ++at;
    ++at;
  }
  const int environment_size = strings >= 2 ? parse_count(pointers[1]) : -1;
  // The program, N, the environment and at least the worker's argv[0].
  if (environment_size < 0 || static_cast<size_t>(environment_size) + 3 > strings) return EINVAL;
  command.program = pointers[0];
  // The environment's entries move two places down, to make room for the null pointer that ends them.
  command.environment = pointers;
  for (int i = 0; i < environment_size; ++i) pointers[i] = pointers[i + 2];
  pointers[environment_size] = nullptr;
  command.argv = pointers + environment_size + 2;
  return 0;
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

// The parent of process `pid` as /proc/{pid}/stat says now; 0 when it cannot be read.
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

// Calls `visit(pid)` for each child of `parent` that /proc lists now.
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

[[noreturn]] void worker_after_fork(pid_t holder, const char* program, char* const* argv, char* const* envp) {
  // The holder's ignored signals would survive exec; so would its mask.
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
  // The holder's notes and the exec-failure pipe stay out of the worker.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(program, argv, envp);
  int err = errno;
  while (::write(kExecErrorFd, &err, sizeof err) < 0 && errno == EINTR) {}
  ::_exit(127);
}

// Ends every descendant of the holder, the worker first, and returns once they have all ended. Each child is
// killed and reaped; a child's own children come to the holder before the child can be reaped, so a listing that
// finds no child but the worker's zombie means that nothing is left.
void end_job(pid_t self, pid_t worker) {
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

}  // namespace

int main(int argc, char** argv) {
  // A terminal's signals are the application's to act on; the holder acts once the application has ended.
  for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(sig, SIG_IGN);
  sigset_t orders;
  ::sigemptyset(&orders);
  for (int sig : {SIGCHLD, kOrderEnd, kOrderFinish}) ::sigaddset(&orders, sig);
  ::sigprocmask(SIG_SETMASK, &orders, nullptr);

  const int parent = argc > 1 ? parse_count(argv[1]) : -1;
  if (parent <= 0) {
    note(Note::StartFailed, EINVAL);
    return 127;
  }
  if (argc < 3 || parse_count(argv[2]) != kRevision) {
    note(Note::OtherRevision, kRevision);
    return 127;
  }
  ::prctl(PR_SET_PDEATHSIG, kOrderFinish);
  if (::getppid() != parent) return 127;  // the application ended before the holder could hear of it
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::prctl(PR_SET_NAME, "reelvane-job");
  for (const int fd : {kExecErrorFd, kNotesFd, kCommandFd}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  Command command;
  if (const int failure = read_command(command); failure != 0) {
    note(Note::StartFailed, failure);
    return 127;
  }

  const pid_t self = ::getpid();
  const pid_t worker = ::fork();
  if (worker == 0) worker_after_fork(self, command.program, command.argv, command.environment);
  if (worker < 0) {
    note(Note::StartFailed, errno);
    return 127;
  }
  ::setpgid(worker, worker);  // also from here: the group exists before anyone hears of the worker
  note(Note::Started, worker);
  ::close(kExecErrorFd);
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
    note(Note::Exited, info.si_code, info.si_status);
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
    } else if (sig == kOrderEnd || sig == kOrderFinish) {
      end_job(self, worker);
      tell_exit(true);
      note(Note::Ended, 0);
      if (sig == kOrderFinish) {
        siginfo_t reaped{};
        while (::waitid(P_PID, static_cast<id_t>(worker), &reaped, WEXITED) < 0 && errno == EINTR) {}
        return 0;
      }
    }
  }
}
