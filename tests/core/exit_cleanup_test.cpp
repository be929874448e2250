// No worker outlives the application: a stand-in application (this test binary, started again in a mode of
// its own) runs a worker the way the runners do and is then stopped by SIGTERM, SIGINT or a crash.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "core/jobs.h"
#include "core/runner.h"
#include "model/json_reader.h"
#include "test_support.h"

namespace core {
namespace {

using namespace testing_support;

constexpr const char* kReadyVariable = "RV_STAND_IN_READY";

// The stand-in application. Runs only when started by the tests below (the variable names its ready file).
TEST(ExitCleanup, DISABLED_StandInApp) {
  const char* ready = std::getenv(kReadyVariable);
  if (ready == nullptr) GTEST_SKIP();
  // Like the application: SIGTERM and SIGINT are taken by a waiting thread, which runs the exit clean-up.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  const std::string ready_path = ready;
  std::thread([ready_path] {
    WorkerSpec spec{hidden_command(fixture("worker_with_grandchild.sh"))};
    spec.slot = &current_transcription_pid();
    spec.job_label = "transcription";
    spec.on_line = [&](const WorkerLine& line) {
      write_file(ready_path + ".tmp", line.text);
      fs::rename(ready_path + ".tmp", ready_path);
    };
    (void)run_worker(std::move(spec));
  }).detach();
  int received = 0;
  sigwait(&stop, &received);
  kill_all_children();
  std::_Exit(0);
}

// Kills `pid` only while it is still the process of group `pgid` (test clean-up).
void kill_if_in_group(std::uint32_t pid, std::uint32_t pgid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;
  auto info = proc_info(pid);
  if (info && info->pgid == pgid) ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
  ::close(fd);
}

TEST(ExitCleanup, NoWorkerProcessSurvivesTheApplication) {
  struct Case {
    int signal;
    bool whole_group;  // a crash leaves no clean-up to run: only the worker itself is bound to the application
  };
  const Case cases[] = {{SIGTERM, true}, {SIGINT, true}, {SIGKILL, false}};
  const fs::path self = fs::read_symlink("/proc/self/exe");
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path ready = dir.path() / "ready.json";
    auto command = hidden_command(self);
    command.args({"--gtest_filter=ExitCleanup.DISABLED_StandInApp", "--gtest_also_run_disabled_tests"})
        .env(kReadyVariable, ready.string())
        .stdout_to(ChildStdio::Null);
    auto app = command.spawn();
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(eventually([&] { return fs::exists(ready); })) << "the stand-in never started its worker";
    auto ids = model::parse_json(read_file(ready));
    ASSERT_TRUE(ids) << ids.error();
    const auto worker = static_cast<std::uint32_t>(ids->find("worker")->as_unsigned());
    const auto grandchild = static_cast<std::uint32_t>(ids->find("grandchild")->as_unsigned());
    ASSERT_EQ(group_members(worker).size(), 2u);

    ::kill(static_cast<pid_t>((*app)->pid()), c.signal);  // our own unreaped child
    const auto status = (*app)->wait();
    if (c.signal == SIGKILL) {
      EXPECT_EQ(status.signal, SIGKILL);
    } else {
      EXPECT_EQ(status.code, 0) << "signal " << c.signal;
    }
    EXPECT_TRUE(eventually([&] { return !alive(worker); })) << "signal " << c.signal << ": the worker survived";
    if (c.whole_group) {
      EXPECT_TRUE(eventually([&] { return group_members(worker).empty(); }))
          << "signal " << c.signal << ": a process of the worker's group survived";
    }
    kill_if_in_group(grandchild, worker);
  }
}

}  // namespace
}  // namespace core
