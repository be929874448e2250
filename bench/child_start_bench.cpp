// What a job's holder costs: the time to start a child through platform::spawn_process (the holder program
// started, which starts the child) and the memory of a running job (the holder's proportional set size with the
// child's), each beside a plain fork and exec of the same program from this same process, the baseline.
//
// - BM_ChildStart/{holder,fork_exec}: from the call to the child's exec having succeeded (the exec-failure pipe
//   closed), /bin/true each time; the child's end and reaping are not timed.
// - BM_JobMemory/{holder,fork_exec}: one /bin/sleep job; the proportional set size (Pss of /proc/<pid>/smaps_rollup)
//   of the holder once the child runs (holder_pss_kB) and after the job's age (holder_aged_pss_kB), a second in
//   which this process writes through 64 MB of its memory; and then of the whole job (job_aged_pss_kB: the holder
//   and the child; the child alone for the baseline).
// Every repetition is one reading, printed with the machine's one-minute load beside it; the median of the readings
// is the figure. Run from the build folder, the two ways interleaved:
//   ninja -C build bench_child_start_bench &&
//   build/bench/bench_child_start_bench --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRepetitions = 15;
constexpr std::chrono::milliseconds kJobAge{1000};

// 64 MB of this process's memory, written through from the start: every fork copies its page tables, and a job's
// age is spent writing it again.
std::vector<char>& memory() {
  static std::vector<char> pages(64 << 20, 1);
  return pages;
}
void touch_memory(char value) {
  for (size_t at = 0; at < memory().size(); at += 4096) memory()[at] = value;
}
[[maybe_unused]] const bool kMemoryTouched = (touch_memory(1), true);

double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

// The proportional set size of process `pid` in kB; 0 when it cannot be read.
double pss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string name;
  double value = 0;
  while (in >> name) {
    if (name == "Pss:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 4 >= text.size()) return 0;
  return static_cast<pid_t>(std::strtol(text.c_str() + close + 4, nullptr, 10));
}

// A plain fork and exec of `argv`; returns the child once its exec has succeeded (a close-on-exec pipe closed).
pid_t fork_exec(const char* const* argv) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    for (int target = 0; target < 3; ++target) ::dup2(null_fd, target);
    ::setpgid(0, 0);
    ::execve(argv[0], const_cast<char* const*>(argv), environ);
    ::_exit(127);
  }
  ::close(ready[1]);
  char byte;
  while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {}
  ::close(ready[0]);
  return pid;
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

std::shared_ptr<platform::ChildProcess> spawn(const char* program, std::vector<std::string> args) {
  platform::SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  options.environment = {"PATH=/usr/bin:/bin"};
  options.stdout_mode = platform::ChildStdio::Null;
  options.stderr_mode = platform::ChildStdio::Null;
  auto child = platform::spawn_process(options);
  if (!child) {
    std::fprintf(stderr, "could not start %s: %s\n", program, child.error().c_str());
    std::exit(1);
  }
  return *child;
}

void BM_ChildStart(benchmark::State& state, bool holder) {
  static const char* const kTrue[] = {"/bin/true", nullptr};
  for (auto _ : state) {
    const auto start = Clock::now();
    if (holder) {
      auto child = spawn("/bin/true", {});
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
      child->wait();
    } else {
      const pid_t pid = fork_exec(kTrue);
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
      reap(pid);
    }
  }
  state.counters["load"] = load_average();
}

void BM_JobMemory(benchmark::State& state, bool holder) {
  static const char* const kSleep[] = {"/bin/sleep", "300", nullptr};
  for (auto _ : state) {
    std::shared_ptr<platform::ChildProcess> child;
    pid_t pid = 0;
    if (holder) {
      child = spawn("/bin/sleep", {"300"});
      pid = static_cast<pid_t>(child->pid());
    } else {
      pid = fork_exec(kSleep);
    }
    const pid_t holder_pid = holder ? parent_of(pid) : 0;
    state.counters["holder_pss_kB"] = holder ? pss_kb(holder_pid) : 0;
    const auto until = Clock::now() + kJobAge;
    for (char value = 1; Clock::now() < until; ++value) touch_memory(value);
    state.counters["holder_aged_pss_kB"] = holder ? pss_kb(holder_pid) : 0;
    state.counters["job_aged_pss_kB"] = pss_kb(pid) + (holder ? pss_kb(holder_pid) : 0);
    if (holder) {
      child->kill_tree();
      child->wait();
    } else {
      ::kill(pid, SIGKILL);
      reap(pid);
    }
  }
  state.counters["load"] = load_average();
}

BENCHMARK_CAPTURE(BM_ChildStart, holder, true)
    ->Iterations(20)
    ->Repetitions(kRepetitions)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ChildStart, fork_exec, false)
    ->Iterations(20)
    ->Repetitions(kRepetitions)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JobMemory, holder, true)->Iterations(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JobMemory, fork_exec, false)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);

}  // namespace
