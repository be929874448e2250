#include "platform/process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/job_holder/protocol.h"
#include "support/checkout.h"
#include "support/eventually.h"
#include "support/proc_stat.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::eventually;
using testing_support::proc_info;
using testing_support::processes_marked;

std::vector<std::string> base_env() { return {"PATH=/usr/bin:/bin"}; }

std::string read_all(UniqueFd fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(fd.get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  return text;
}

std::shared_ptr<ChildProcess> start(std::vector<std::string> args, ChildStdio out = ChildStdio::Pipe) {
  SpawnOptions options;
  options.program = args.front();
  options.args.assign(args.begin() + 1, args.end());
  options.environment = base_env();
  options.stdout_mode = out;
  auto child = spawn_process(options);
  EXPECT_TRUE(child) << (child ? "" : child.error());
  return child ? *child : nullptr;
}

TEST(SpawnProcess, PassesArgumentsAsTheyAreWithoutAShell) {
  const std::vector<std::string> args = {"printf", "%s|", "two words", "$HOME", "'quoted'", "; echo no", ""};
  auto child = start(args);
  ASSERT_TRUE(child);
  EXPECT_EQ(read_all(child->take_stdout()), "two words|$HOME|'quoted'|; echo no||");
  EXPECT_TRUE(child->wait().success());
}

TEST(SpawnProcess, ChildHasNullInputTheGivenEnvironmentAndItsOwnGroup) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "readlink /proc/self/fd/0; echo \"$ONLY_THIS\"; env | wc -l; exec sleep 300"};
  options.environment = {"ONLY_THIS=value", "PATH=/usr/bin:/bin"};
  options.stdout_mode = ChildStdio::Pipe;
  auto started = spawn_process(options);
  ASSERT_TRUE(started) << started.error();
  auto child = *started;
  UniqueFd out_fd = child->take_stdout();
  std::string out;
  char c;
  for (int lines = 0; lines < 3 && ::read(out_fd.get(), &c, 1) == 1;) {
    out += c;
    if (c == '\n') ++lines;
  }
  auto info = proc_info(child->pid());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->pgid, child->pid()) << "a process group of its own";
  EXPECT_NE(info->pgid, static_cast<std::uint32_t>(::getpgrp()));
  child->kill_tree();
  EXPECT_EQ(out.substr(0, out.find('\n')), "/dev/null");
  EXPECT_NE(out.find("value\n"), std::string::npos);
  EXPECT_EQ(child->wait().signal, SIGKILL);
}

TEST(SpawnProcess, StartFailuresCarryTheSystemText) {
  fs::path dir = fs::temp_directory_path() / ("rv-spawn-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "not-executable") << "#!/bin/sh\n";
  fs::permissions(dir / "not-executable", fs::perms(0644));
  struct Case {
    fs::path program;
    std::string text;
  };
  const Case cases[] = {
      {"/nonexistent/tool", "No such file or directory (os error 2)"},
      {"no-such-tool-on-path", "No such file or directory (os error 2)"},
      {dir / "not-executable", "Permission denied (os error 13)"},
  };
  const auto before = spawn_count();
  for (const auto& c : cases) {
    SpawnOptions options;
    options.program = c.program;
    options.environment = base_env();
    auto child = spawn_process(options);
    ASSERT_FALSE(child) << c.program;
    EXPECT_EQ(child.error(), c.text) << c.program;
  }
  EXPECT_EQ(spawn_count(), before) << "failed starts count as no start";
  fs::remove_all(dir);
}

// A start of /bin/true through the holder at `holder`, one that must fail: its error. Such a start is not counted.
std::string failed_start_through(const fs::path& holder) {
  set_job_holder_path_for_tests(holder);
  SpawnOptions options;
  options.program = "/bin/true";
  options.environment = base_env();
  const auto before = spawn_count();
  auto child = spawn_process(options);
  set_job_holder_path_for_tests(std::nullopt);
  EXPECT_EQ(spawn_count(), before) << "a start through " << holder << " was counted";
  if (!child) return child.error();
  (*child)->wait();
  return "the start through " + holder.string() + " succeeded";
}

// The test executables, one folder down from the build folder, take the holder that the build puts beside the
// application; without a holder a start fails at once, naming the file.
TEST(SpawnProcess, TheJobHolderIsFoundInTheBuildFolderAndItsAbsenceIsNamed) {
  EXPECT_EQ(job_holder_path(), fs::path(testing_support::binary_dir()) / "reelvane-job-holder");
  const fs::path missing =
      fs::temp_directory_path() / ("rv-no-holder-" + std::to_string(::getpid())) / "reelvane-job-holder";
  EXPECT_EQ(failed_start_through(missing), "the job holder " + missing.string() + " is missing");
  auto served = start({"/bin/true"}, ChildStdio::Null);
  ASSERT_TRUE(served) << "the real holder serves again";
  EXPECT_TRUE(served->wait().success());
}

// An update replaces the application alone, so the holder beside it may be another build's. A holder of another
// revision of the protocol starts nothing: the real one given another revision, and a stand-in of a later build's
// holder that answers as one would. The start fails naming the holder, and nothing is counted as started.
TEST(SpawnProcess, AHolderOfAnotherBuildStartsNothingAndIsNamed) {
  const fs::path folder = fs::temp_directory_path() / ("rv-other-holder-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path stand_in = folder / "reelvane-job-holder";
  {
    // Note 5 (another revision), then the holder's own revision, 2, and an unused field: three 32-bit words.
    std::ofstream script(stand_in);
    script << "#!/bin/sh\nprintf '\\005\\000\\000\\000\\002\\000\\000\\000\\000\\000\\000\\000' >&4\n"
              "exit 127\n";
  }
  fs::permissions(stand_in, fs::perms::owner_all);
  const std::string error = failed_start_through(stand_in);
  fs::remove_all(folder);
  EXPECT_EQ(error, "the job holder " + stand_in.string() +
                       " is from another build of the application; install the application again");

  // The real holder, told of another revision, says it is not that one and starts no worker.
  int notes[2];
  ASSERT_EQ(::pipe(notes), 0);
  const std::string holder = job_holder_path().string();
  const std::string parent = std::to_string(::getpid());
  const std::string other = std::to_string(platform::job_holder::kRevision + 1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(notes[1], platform::job_holder::kNotesFd);
    ::execl(holder.c_str(), holder.c_str(), parent.c_str(), other.c_str(), static_cast<char*>(nullptr));
    ::_exit(126);
  }
  ::close(notes[1]);
  platform::job_holder::Message said{};
  EXPECT_EQ(::read(notes[0], &said, sizeof said), static_cast<ssize_t>(sizeof said));
  ::close(notes[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(said.note, platform::job_holder::Note::OtherRevision);
  EXPECT_EQ(said.first, platform::job_holder::kRevision);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127);
}

// The command reaches the child byte for byte through its holder, whatever it holds: words that look like options,
// counts or separators, empty strings, line breaks, bytes that are no text, and arguments longer than a pipe holds.
// The holder's own command line and environment show none of it (a job's environment may carry keys).
TEST(SpawnProcess, TheHolderPassesAHostileCommandVerbatimAndShowsNoneOfIt) {
  constexpr const char* kShowsItself = R"(
import os, sys
for fd, name in ((1, "cmdline"), (2, "environ")):
    with open("/proc/self/" + name, "rb") as source, os.fdopen(fd, "wb") as out:
        out.write(source.read())
sys.stdin.buffer.read()
)";
  const std::vector<std::string> args = {"-c",
                                         kShowsItself,
                                         "",
                                         "--",
                                         "-",
                                         "0",
                                         "3",
                                         "",
                                         "NAME=value",
                                         "a b\n c",
                                         "$(touch /tmp/rv-pwned)",
                                         "; exit 1",
                                         "'\"\\",
                                         "\xff\xfe\x01",
                                         std::string(100000, 'x'),
                                         std::string(100000, 'y'),
                                         "last"};
  const std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "EMPTY=", "=starts-with-equals",
                                                "LINES=one\ntwo",     "2",      "KEY=\xff secret"};
  SpawnOptions options;
  options.program = "/usr/bin/python3";
  options.args = args;
  options.environment = environment;
  options.stdin_mode = ChildStdio::Pipe;
  options.stdout_mode = ChildStdio::Pipe;
  options.stderr_mode = ChildStdio::Pipe;
  auto started = spawn_process(options);
  ASSERT_TRUE(started) << started.error();
  auto child = *started;
  const auto joined = [](const std::string& first, const std::vector<std::string>& rest) {
    std::string text = first.empty() ? "" : first + '\0';
    for (const auto& item : rest) text += item + '\0';
    return text;
  };
  EXPECT_EQ(read_all(child->take_stdout()), joined("/usr/bin/python3", args));
  EXPECT_EQ(read_all(child->take_stderr()), joined("", environment));

  const auto info = proc_info(child->pid());
  ASSERT_TRUE(info);
  const fs::path holder = fs::path("/proc") / std::to_string(info->ppid);
  EXPECT_EQ(testing_support::read_proc_file(holder / "cmdline"),
            joined(job_holder_path().string(),
                   {std::to_string(::getpid()), std::to_string(platform::job_holder::kRevision)}));
  std::ifstream holder_environment(holder / "environ", std::ios::binary);
  ASSERT_TRUE(holder_environment.is_open());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(holder_environment), {}), "");
  child->take_stdin().reset();
  EXPECT_TRUE(child->wait().success());
}

TEST(SpawnProcess, ChildOutlivesTheThreadThatStartedIt) {
  // The parent-death signal is tied to the forking thread; children are forked by a thread that lives on.
  std::shared_ptr<ChildProcess> child;
  std::thread([&] { child = start({"sleep", "300"}, ChildStdio::Null); }).join();
  ASSERT_TRUE(child);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(child->try_wait()) << "the child died with its starting thread";
  child->kill_tree();
  EXPECT_EQ(child->wait().signal, SIGKILL);
}

// Starts `script` under /bin/sh through its holder, stops the holder (our own unreaped child) and then lets the worker
// end, waiting until it has: the worker's exit is then known to the holder alone, which cannot tell it yet.
void end_worker_under_stopped_holder(const char* script, std::shared_ptr<ChildProcess>& child, pid_t& holder) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", script};
  options.environment = base_env();
  options.stdin_mode = ChildStdio::Pipe;
  auto started = spawn_process(options);
  ASSERT_TRUE(started) << started.error();
  child = *started;
  const auto info = proc_info(child->pid());
  ASSERT_TRUE(info);
  holder = static_cast<pid_t>(info->ppid);
  ASSERT_EQ(::kill(holder, SIGSTOP), 0);
  siginfo_t stopped{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(holder), &stopped, WSTOPPED | WNOWAIT), 0);
  child->take_stdin().reset();
  pollfd ended{child->pidfd(), POLLIN, 0};
  ASSERT_EQ(::poll(&ended, 1, -1), 1);
}

// Threads that wait for the same child all learn its exit, told once by its holder to whichever reads it first.
TEST(SpawnProcess, EveryThreadWaitingForTheChildLearnsItsExit) {
  // The holder is held back until every thread waits, so that they all wake to the one note of the exit.
  std::shared_ptr<ChildProcess> child;
  pid_t holder = 0;
  ASSERT_NO_FATAL_FAILURE(end_worker_under_stopped_holder("read line; exit 3", child, holder));

  struct Waiters {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<pid_t> threads;    // guarded by mutex
    std::vector<ExitStatus> told;  // guarded by mutex
  };
  constexpr size_t kWaiters = 4;
  auto waiters = std::make_shared<Waiters>();
  for (size_t i = 0; i < kWaiters; ++i) {
    // Detached: a thread that is never told stays blocked, and the test fails instead of hanging.
    std::thread([waiters, child] {
      {
        std::lock_guard lock(waiters->mutex);
        waiters->threads.push_back(::gettid());
        waiters->changed.notify_all();
      }
      const ExitStatus status = child->wait();
      std::lock_guard lock(waiters->mutex);
      waiters->told.push_back(status);
      waiters->changed.notify_all();
    }).detach();
  }
  std::vector<pid_t> threads;
  {
    std::unique_lock lock(waiters->mutex);
    waiters->changed.wait(lock, [&] { return waiters->threads.size() == kWaiters; });
    threads = waiters->threads;
  }
  const auto blocked = [](pid_t thread) {
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    file >> number;
    return number == SYS_poll || number == SYS_ppoll || number == SYS_futex;
  };
  for (const pid_t thread : threads) EXPECT_TRUE(eventually([&] { return blocked(thread); }));
  ASSERT_EQ(::kill(holder, SIGCONT), 0);

  std::unique_lock lock(waiters->mutex);
  ASSERT_TRUE(waiters->changed.wait_until(
      lock, std::chrono::steady_clock::now() + testing_support::scaled(std::chrono::seconds(60)),
      [&] { return waiters->told.size() == kWaiters; }))
      << waiters->told.size() << " of " << kWaiters << " threads learnt the exit";
  for (const ExitStatus& status : waiters->told) EXPECT_EQ(status.code, 3);
}

// A worker that ends while its holder is stopped (by a signal from elsewhere) is answered for all the same: once
// the bounded wait of a job's end has passed, the holder is continued and tells the worker's own exit.
TEST(SpawnProcess, AWorkerThatEndsWhileItsHolderIsStoppedIsAnsweredForWithItsOwnExit) {
  struct Case {
    const char* what;
    const char* script;
    std::optional<int> code;
    int signal;
  };
  const Case cases[] = {
      {"exits 0", "read line; exit 0", 0, 0},
      {"ends by a signal", "read line; kill -TERM $$", std::nullopt, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<ChildProcess> child;
    pid_t holder = 0;
    ASSERT_NO_FATAL_FAILURE(end_worker_under_stopped_holder(c.script, child, holder));

    struct Answer {
      std::mutex mutex;
      std::condition_variable came;
      std::optional<ExitStatus> status;  // guarded by mutex
    };
    auto answer = std::make_shared<Answer>();
    // Detached: a wait that never returns fails the test instead of hanging it.
    std::thread([answer, child] {
      const ExitStatus status = child->wait();
      std::lock_guard lock(answer->mutex);
      answer->status = status;
      answer->came.notify_all();
    }).detach();
    std::unique_lock lock(answer->mutex);
    const bool answered = answer->came.wait_until(
        lock, std::chrono::steady_clock::now() + testing_support::scaled(std::chrono::seconds(60)),
        [&] { return answer->status.has_value(); });
    if (!answered) ::kill(holder, SIGCONT);  // so that the job can end with the test
    ASSERT_TRUE(answered) << "no answer for a worker that ended while its holder was stopped";
    EXPECT_EQ(answer->status->code, c.code);
    EXPECT_EQ(answer->status->signal, c.signal);
    const auto holder_now = proc_info(static_cast<std::uint32_t>(holder));
    ASSERT_TRUE(holder_now);
    EXPECT_NE(holder_now->state, 'T') << "the holder was left stopped";
  }
}

TEST(KillProcessTree, LeavesProcessesItDidNotStartAlone) {
  // A process of our own making outside spawn_process, and this test process itself.
  const pid_t outsider = ::fork();
  if (outsider == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(outsider, 0);
  kill_process_tree(static_cast<std::uint32_t>(outsider));
  kill_process_tree(static_cast<std::uint32_t>(::getpid()));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int status = 0;
  EXPECT_EQ(::waitpid(outsider, &status, WNOHANG), 0) << "the outsider was signalled";
  ::kill(outsider, SIGKILL);
  ::waitpid(outsider, &status, 0);

  // An id whose child has been dropped (and reaped) is no longer ours either.
  auto child = start({"true"}, ChildStdio::Null);
  ASSERT_TRUE(child);
  const auto pid = child->pid();
  child->wait();
  child.reset();
  kill_process_tree(pid);  // must not signal whatever holds that number now
}

TEST(KillProcessTree, EndsDescendantsThatLeftTheGroup) {
  auto child = start({"/bin/sh", "-c", "setsid sleep 300 & echo $!; exec sleep 300"});
  ASSERT_TRUE(child);
  UniqueFd out = child->take_stdout();
  std::string line;
  char c;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
  const auto escaped = static_cast<std::uint32_t>(std::stoul(line));
  // setsid forks when it is a group leader; wait until the escaped process has its own session.
  EXPECT_TRUE(eventually([&] {
    auto info = proc_info(escaped);
    return info && info->pgid != child->pid();
  }));
  kill_process_tree(child->pid());
  EXPECT_EQ(child->wait().signal, SIGKILL);
  EXPECT_TRUE(eventually([&] {
    auto info = proc_info(escaped);
    return !info || info->state == 'Z';
  }));
}

// Programs that leave their job's process group and parentage behind; the daemon's first process ends once the
// daemon runs when its first argument is "exit". Each process of one carries a marker in its command line (its last
// argument), which /proc shows whatever the process does to itself.
constexpr const char* kHandsItselfOn = R"(
import os, sys, time
print(os.getpid(), flush=True)
while True:
    time.sleep(0.002)
    if os.fork() != 0:
        os._exit(0)
    os.setsid()
)";
constexpr const char* kNonDumpableDaemon = R"(
import ctypes, os, sys, time
ctypes.CDLL(None).prctl(4, 0, 0, 0, 0)  # PR_SET_DUMPABLE: /proc/PID/environ then belongs to root
if os.fork() == 0:
    os.setsid()
    if os.fork() == 0:
        print(os.getpid(), flush=True)
        while True:
            time.sleep(60)
    os._exit(0)
os.wait()
if sys.argv[1] == "exit":
    sys.exit(0)
time.sleep(300)
)";

std::string unique_marker(const char* what) {
  static int count = 0;
  return std::string("rv-escape-") + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
}

std::string first_line(const UniqueFd& fd) {
  std::string line;
  char c;
  while (::read(fd.get(), &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Whatever a job's process does to its groups, sessions, dumpability or parentage, ending the job ends it: a
// launcher that hands itself to a fresh child again and again, each in a session of its own, and a process that
// makes itself non-dumpable and daemonizes (its parent gone, in a session of its own).
TEST(KillProcessTree, EndsWhatTheJobStartedWhereverItWent) {
  struct Case {
    const char* what;
    const char* code;
  };
  const Case cases[] = {
      {"hands itself on", kHandsItselfOn},
      {"non-dumpable daemon", kNonDumpableDaemon},
  };
  for (const auto& c : cases) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::string marker = unique_marker("tree");
      auto child = start({"/usr/bin/python3", "-c", c.code, "stay", marker});
      ASSERT_TRUE(child);
      UniqueFd out = child->take_stdout();
      const std::string reported = first_line(out);
      ASSERT_FALSE(reported.empty()) << c.what;
      ASSERT_TRUE(eventually([&] { return !processes_marked(marker).empty(); })) << c.what;
      child->kill_tree();
      EXPECT_EQ(processes_marked(marker), std::vector<std::uint32_t>{}) << c.what << ": outlived its job";
      const ExitStatus status = child->wait();
      EXPECT_TRUE(status.signal == SIGKILL || status.code == 0) << c.what;
    }
  }
}

// The job ends with its handle once the child has ended: what the child left running goes then.
TEST(KillProcessTree, WhatAnEndedChildLeftEndsWithItsHandle) {
  const std::string marker = unique_marker("handle");
  auto child = start({"/usr/bin/python3", "-c", kNonDumpableDaemon, "exit", marker});
  ASSERT_TRUE(child);
  UniqueFd out = child->take_stdout();
  const auto daemon = static_cast<std::uint32_t>(std::stoul(first_line(out)));
  EXPECT_EQ(child->wait().code, 0);
  EXPECT_TRUE(testing_support::alive(daemon)) << "ended before its job did";
  child.reset();
  EXPECT_TRUE(eventually([&] { return processes_marked(marker).empty(); })) << "the daemon outlived its job";
}

// The job's end reaches what the job started when its holder, which ends it, cannot: killed (the worker goes with
// it, and a helper that left the worker's group and session is handed on to the system: found by the job's mark)
// or stopped (found through the holder, mark or not).
TEST(KillProcessTree, EndsTheJobWhenItsHolderIsKilledOrStopped) {
  struct Case {
    const char* what;
    int signal;
    bool marked;
  };
  const Case cases[] = {
      {"holder killed", SIGKILL, true},
      {"holder stopped", SIGSTOP, true},
      {"holder stopped, a job without a mark", SIGSTOP, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $!; exec sleep 300"};
    options.environment = base_env();
    options.environment.push_back("RV_JOB_MARK=" + unique_marker("holder"));
    if (c.marked) options.job_mark_variable = "RV_JOB_MARK";
    options.stdout_mode = ChildStdio::Pipe;
    auto started = spawn_process(options);
    ASSERT_TRUE(started) << started.error();
    auto child = *started;
    UniqueFd out = child->take_stdout();
    const auto helper = static_cast<std::uint32_t>(std::stoul(first_line(out)));
    ASSERT_TRUE(eventually([&] {
      auto info = proc_info(helper);
      return info && info->pgid != child->pid();
    })) << "the helper never left the worker's group";
    const auto worker = proc_info(child->pid());
    ASSERT_TRUE(worker);
    const auto holder = static_cast<pid_t>(worker->ppid);  // our own unreaped child
    ASSERT_EQ(::kill(holder, c.signal), 0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(holder), &info, (c.signal == SIGKILL ? WEXITED : WSTOPPED) | WNOWAIT),
              0);

    child->kill_tree();
    EXPECT_FALSE(testing_support::alive(helper)) << "the helper outlived its job";
    const bool worker_ended = eventually([&] {
      pollfd item{child->pidfd(), POLLIN, 0};
      return ::poll(&item, 1, 0) == 1;
    });
    EXPECT_TRUE(worker_ended) << "the worker outlived its job";
    if (!worker_ended) {
      // The holder gets its order through after all, so that this test does not wait for ever.
      ::kill(holder, SIGCONT);
      child->kill_tree();
    }
    EXPECT_EQ(child->wait().signal, SIGKILL);
  }
}

// A job's processes are those started with its entry in their environment, with their descendants whatever
// environment those gave themselves; a process whose environment merely holds a look-alike is none of them.
TEST(KillProcessesStartedWith, EndsTheJobsProcessesAndNoOther) {
  const auto start_with = [](std::vector<std::string> environment, std::vector<std::string> args) {
    SpawnOptions options;
    options.program = args.front();
    options.args.assign(args.begin() + 1, args.end());
    options.environment = std::move(environment);
    options.environment.push_back("PATH=/usr/bin:/bin");
    options.stdout_mode = ChildStdio::Pipe;
    auto child = spawn_process(options);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    return child ? *child : nullptr;
  };
  const std::string entry = "TMPDIR=/tmp/reelvane-work-0123456789abcdef0123456789abcdef";
  // The job's worker, and a process it started with an empty environment in a session of its own.
  auto worker = start_with({entry}, {"/bin/sh", "-c", "setsid env -i /bin/sleep 300 & echo $!; exec sleep 300"});
  struct Bystander {
    const char* what;
    std::shared_ptr<ChildProcess> process;
  };
  const std::vector<Bystander> bystanders = {
      {"a longer value", start_with({entry + "0"}, {"sleep", "300"})},
      {"a shorter value", start_with({entry.substr(0, entry.size() - 1)}, {"sleep", "300"})},
      {"the entry inside another variable's value", start_with({"OTHER=" + entry}, {"sleep", "300"})},
      {"no such variable", start_with({}, {"sleep", "300"})},
  };
  ASSERT_TRUE(worker);
  UniqueFd out = worker->take_stdout();
  std::string line;
  char c;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
  const auto escaped = static_cast<std::uint32_t>(std::stoul(line));
  ASSERT_TRUE(eventually([&] {
    auto info = proc_info(escaped);
    return info && info->pgid != worker->pid();
  })) << "the helper never left the worker's group";

  kill_processes_started_with(entry);
  EXPECT_EQ(worker->wait().signal, SIGKILL);
  EXPECT_FALSE(testing_support::alive(escaped)) << "returned before the helper had ended";
  for (const auto& bystander : bystanders) {
    ASSERT_TRUE(bystander.process) << bystander.what;
    EXPECT_FALSE(bystander.process->try_wait()) << bystander.what;
    bystander.process->kill_tree();
    EXPECT_EQ(bystander.process->wait().signal, SIGKILL) << bystander.what;
  }

  // A process that started before the job's beginning is none of its processes, whatever its environment holds.
  const unsigned long long before = clock_ticks_since_boot();
  auto older = start_with({entry}, {"sleep", "300"});
  const unsigned long long after = clock_ticks_since_boot();
  ASSERT_TRUE(older);
  const auto started = process_start_time(older->pid());
  ASSERT_TRUE(started);
  EXPECT_LE(before, *started) << "start times and the clock disagree";
  EXPECT_LE(*started, after) << "start times and the clock disagree";
  kill_processes_started_with(entry, *started + 1);
  EXPECT_FALSE(older->try_wait()) << "a process older than the job was ended";
  kill_processes_started_with(entry, *started);
  EXPECT_EQ(older->wait().signal, SIGKILL);
}

TEST(FindInPath, TakesTheFirstExecutableFile) {
  EXPECT_EQ(find_in_path("sh", "/nonexistent:/bin:/usr/bin"), fs::path("/bin/sh"));
  EXPECT_FALSE(find_in_path("no-such-tool", "/bin:/usr/bin"));
  EXPECT_FALSE(find_in_path("bin/sh", "/"));
}

}  // namespace
}  // namespace platform
