#include "platform/proc_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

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
  // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime cutime cstime
  // priority nice num_threads itrealvalue starttime
  if (std::sscanf(end_of_name + 1, " %c %d %d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                  &state, &ppid, &pgid, &entry.start_time) != 4) {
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

void signal_checked(const ProcEntry& entry, int sig) {
  const int fd = pidfd_open(static_cast<int>(entry.pid), 0);
  if (fd < 0) return;
  const auto now = read_proc_stat(entry.pid);
  if (now && now->start_time == entry.start_time) pidfd_send_signal(fd, sig);
  ::close(fd);
}

void kill_group_and_descendants(std::uint32_t pgid, int leader_pidfd) {
  ::kill(-static_cast<pid_t>(pgid), SIGSTOP);
  if (leader_pidfd >= 0) pidfd_send_signal(leader_pidfd, SIGSTOP);
  std::vector<ProcEntry> frozen;
  std::unordered_set<std::uint32_t> seen;
  for (int round = 0; round < 8; ++round) {
    bool found_new = false;
    for (const auto& entry : descendants_outside_group(pgid, list_processes())) {
      if (!seen.insert(entry.pid).second) continue;
      signal_checked(entry, SIGSTOP);
      frozen.push_back(entry);
      found_new = true;
    }
    if (!found_new) break;
  }
  for (const auto& entry : frozen) signal_checked(entry, SIGKILL);
  ::kill(-static_cast<pid_t>(pgid), SIGKILL);
  if (leader_pidfd >= 0) pidfd_send_signal(leader_pidfd, SIGKILL);
}

}  // namespace platform
