// The process table as /proc shows it, and signals that never reach a process whose id was reused. Used by the
// child-process code (process.h) and the loopback listener's port owner of this folder only.
// Any thread; every call reads /proc afresh.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

struct ProcEntry {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::uint32_t pgid = 0;
  std::uint32_t session = 0;
  unsigned long long start_time = 0;  // clock ticks after boot
  char state = 0;                     // 'R', 'S', 'T' (stopped), 't' (stopped by a tracer), 'Z', ...
};

// One process's entry; none when it does not exist (or /proc cannot be read).
std::optional<ProcEntry> read_proc_stat(std::uint32_t pid);
// Every process visible in /proc.
std::vector<ProcEntry> list_processes();
// Signals the process only when a pidfd opened now still names the process seen in the listing.
void signal_checked(const ProcEntry& entry, int sig);

// Direct system calls: the C library's declarations here lack C linkage for C++.
int pidfd_open(int pid, unsigned int flags);
int pidfd_send_signal(int pidfd, int sig);

// Freezes group `pgid` and what its members reached (their descendants, and the groups and sessions they lead),
// then kills them all (SIGKILL): the same search as kill_processes_started_with (process.h) with the group's
// members as its seeds. `leader_pidfd`, when not -1, is signalled too (a leader that is still ours but already
// left /proc listings). Returns once the signals are sent.
void kill_group_and_descendants(std::uint32_t pgid, int leader_pidfd = -1);

// The fallback end of a job whose holder cannot end it (process.h): stops the holder (`holder`, an unreaped child
// of this process, named for good by `holder_pidfd`), then freezes its children and every process of this user
// started with `mark` ("NAME=value"; none when empty) at `not_started_before` or later, with all they reached
// (the search of kill_processes_started_with), and kills them all with the holder. Returns once they have all
// ended, or after `wait` when the system is slow to end one.
void kill_job_without_holder(std::uint32_t holder, int holder_pidfd, std::string_view mark,
                             unsigned long long not_started_before, std::chrono::milliseconds wait);

}  // namespace platform
