#include "platform/proc_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_set>

#include "platform/process.h"

namespace platform {

int pidfd_open(int pid, unsigned int flags) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags)); }

int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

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
  int session = 0;
  // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime cutime cstime
  // priority nice num_threads itrealvalue starttime
  if (std::sscanf(end_of_name + 1, " %c %d %d %d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                  &state, &ppid, &pgid, &session, &entry.start_time) != 5) {
    return std::nullopt;
  }
  entry.state = state;
  entry.ppid = static_cast<std::uint32_t>(ppid);
  entry.pgid = static_cast<std::uint32_t>(pgid);
  entry.session = static_cast<std::uint32_t>(session);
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

void signal_checked(const ProcEntry& entry, int sig) {
  const int fd = pidfd_open(static_cast<int>(entry.pid), 0);
  if (fd < 0) return;
  const auto now = read_proc_stat(entry.pid);
  if (now && now->start_time == entry.start_time) pidfd_send_signal(fd, sig);
  ::close(fd);
}

namespace {

// Enough for a chain of processes that each hand themselves to a fresh child while they are looked for.
constexpr int kMaxFreezeRounds = 64;

// True when process `pid` runs as this user and `entry` is one whole entry of the environment it was started with.
bool started_with(std::uint32_t pid, std::string_view entry) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/environ", pid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  std::string text(1, '\0');  // each entry then lies between two NULs
  if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid()) {
    char buffer[8192];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
      if (got < 0) {
        if (errno == EINTR) continue;
        break;
      }
      text.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  if (text.back() != '\0') text.push_back('\0');
  std::string wanted(1, '\0');
  wanted.append(entry);
  wanted.push_back('\0');
  return text.find(wanted) != std::string::npos;
}

// A process found and stopped, with the pidfd that names it for good.
struct Held {
  ProcEntry entry;
  int pidfd = -1;
};

// Stops every process reached from the seeds (`is_seed`: a process of the job by itself) through parentage and
// through the groups and sessions that a seed leads, round after round until a round finds none it had not
// reached before and loses none it reached; then kills them all, and `also` (a pidfd, or -1) with them, and waits
// up to `wait` for their end. A stopped process neither starts another nor ends, so what it started cannot leave
// the tree meanwhile; one that ended before it could be stopped may have handed its children to another parent,
// so the search goes on. Processes that started before `not_started_before` and this process are never taken.
template <typename IsSeed>
void stop_then_kill(IsSeed is_seed, unsigned long long not_started_before, int also, std::chrono::milliseconds wait) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  std::vector<Held> held;
  std::unordered_set<std::uint32_t> seen;     // the ids in `held`, and those looked at and let go
  std::unordered_set<std::uint32_t> leaders;  // seeds: their groups and sessions count
  for (int round = 0; round < kMaxFreezeRounds; ++round) {
    std::vector<ProcEntry> all = list_processes();
    std::erase_if(all, [&](const ProcEntry& entry) { return entry.start_time < not_started_before; });
    bool changed = false;
    // Stops a process met for the first time: new, whether it is stopped now or has ended meanwhile.
    const auto take = [&](const ProcEntry& entry) {
      if (!seen.insert(entry.pid).second) return;
      changed = true;
      const int fd = pidfd_open(static_cast<int>(entry.pid), 0);
      if (fd < 0) return;
      const auto now = read_proc_stat(entry.pid);
      if (!now || now->start_time != entry.start_time) {
        ::close(fd);
        return;
      }
      pidfd_send_signal(fd, SIGSTOP);
      held.push_back({entry, fd});
    };
    std::unordered_set<std::uint32_t> reached;
    for (const auto& entry : all) {
      if (entry.pid == self) continue;
      if (leaders.count(entry.pid) != 0 || (seen.count(entry.pid) == 0 && is_seed(entry))) {
        leaders.insert(entry.pid);
        reached.insert(entry.pid);
        take(entry);  // at once: a process that hands itself on has little time to do it
      }
    }
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& entry : all) {
        if (entry.pid == self || reached.count(entry.pid) != 0) continue;
        if (reached.count(entry.ppid) != 0 || leaders.count(entry.pgid) != 0 || leaders.count(entry.session) != 0) {
          reached.insert(entry.pid);
          grew = true;
        }
      }
    }
    for (const auto& entry : all) {
      if (reached.count(entry.pid) != 0) take(entry);
    }
    if (!changed) break;
  }
  std::vector<pollfd> waiting;
  for (const auto& process : held) {
    pidfd_send_signal(process.pidfd, SIGKILL);
    waiting.push_back({process.pidfd, POLLIN, 0});
  }
  if (also >= 0) pidfd_send_signal(also, SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!waiting.empty()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    const int ready = ::poll(waiting.data(), waiting.size(), static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    std::erase_if(waiting, [](const pollfd& item) { return item.revents != 0; });
  }
  for (const auto& process : held) ::close(process.pidfd);
}

}  // namespace

void kill_group_and_descendants(std::uint32_t pgid, int leader_pidfd) {
  // The whole group at once first; then its members and all they reached, one by one.
  ::kill(-static_cast<pid_t>(pgid), SIGSTOP);
  if (leader_pidfd >= 0) pidfd_send_signal(leader_pidfd, SIGSTOP);
  stop_then_kill([pgid](const ProcEntry& entry) { return entry.pgid == pgid; }, 0, leader_pidfd,
                 std::chrono::milliseconds(0));
  ::kill(-static_cast<pid_t>(pgid), SIGKILL);
}

void kill_job_without_holder(std::uint32_t holder, int holder_pidfd, std::string_view mark,
                             unsigned long long not_started_before, std::chrono::milliseconds wait) {
  // A holder that runs on must not reap what the search has found: its children keep it as their parent.
  pidfd_send_signal(holder_pidfd, SIGSTOP);
  stop_then_kill(
      [holder, mark](const ProcEntry& entry) {
        return entry.ppid == holder || (!mark.empty() && started_with(entry.pid, mark));
      },
      not_started_before, holder_pidfd, wait);
}

unsigned long long clock_ticks_since_boot() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  const auto ticks_per_second = static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK));
  return static_cast<unsigned long long>(now.tv_sec) * ticks_per_second +
         static_cast<unsigned long long>(now.tv_nsec) * ticks_per_second / 1'000'000'000ull;
}

void kill_processes_started_with(std::string_view environment_entry, unsigned long long not_started_before,
                                 std::chrono::milliseconds wait) {
  if (environment_entry.empty()) return;
  stop_then_kill([environment_entry](const ProcEntry& entry) { return started_with(entry.pid, environment_entry); },
                 not_started_before, -1, wait);
}

}  // namespace platform
