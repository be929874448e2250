// No worker outlives the application: this test binary, started again in a mode of its own, runs a worker the
// way the runners do, either beside a stand-in for the application or beside the real application (its entry
// point, window and exit path under Xvfb), and is then stopped by SIGTERM, SIGHUP, SIGINT, its window's close
// button or a crash. After a crash the worker's job holder ends what the worker started (platform/process.h); when
// the holder itself is stopped or killed, the application's end still ends the job.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "app/app.h"
#include "core/jobs.h"
#include "core/runner.h"
#include "model/json_reader.h"
#include "support/checkout.h"
#include "test_support.h"

namespace core {
namespace {

using namespace testing_support;

using namespace std::chrono_literals;

constexpr const char* kReadyVariable = "RV_STAND_IN_READY";
constexpr const char* kWorkerVariable = "RV_STAND_IN_WORKER";  // the stand-in's worker: a fixture's name
constexpr const char* kRealAppReadyVariable = "RV_REAL_APP_READY";

// Starts the fixture worker `worker` (by default one that starts a grandchild in its group) the way a runner does:
// registered, in the transcription slot, under a kill-on-close job. Its first line, the ids, lands in `ready_path`.
void start_registered_worker(const std::string& ready_path, std::string worker = "worker_with_grandchild.sh") {
  std::thread([ready_path, worker = std::move(worker)] {
    WorkerSpec spec{hidden_command(fixture(worker))};
    spec.slot = &current_transcription_pid();
    spec.job_label = "transcription";
    spec.on_line = [&](const WorkerLine& line) {
      write_file(ready_path + ".tmp", line.text);
      fs::rename(ready_path + ".tmp", ready_path);
    };
    (void)run_worker(std::move(spec));
  }).detach();
}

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
  const char* worker = std::getenv(kWorkerVariable);
  start_registered_worker(ready, worker != nullptr ? worker : "worker_with_grandchild.sh");
  int received = 0;
  sigwait(&stop, &received);
  // The application's exit steps (app/lifecycle_wiring.cpp).
  kill_all_children();
  remove_running_worker_scratch();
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

// The stand-in application, running `worker` (its own default when null), and the ids its worker wrote once it has
// started; an error names what did not happen.
struct StandIn {
  ChildHandle app;
  model::JsonValue ids;
};
base::Result<StandIn> start_stand_in(const fs::path& ready, const char* worker = nullptr) {
  auto command = hidden_command(fs::read_symlink("/proc/self/exe"));
  command.args({"--gtest_filter=ExitCleanup.DISABLED_StandInApp", "--gtest_also_run_disabled_tests"})
      .env(kReadyVariable, ready.string())
      .stdout_to(ChildStdio::Null);
  if (worker != nullptr) command.env(kWorkerVariable, worker);
  auto app = command.spawn();
  if (!app) return std::move(app).take_error();
  if (!eventually([&] { return fs::exists(ready); })) return base::fail("the stand-in never started its worker");
  auto ids = model::parse_json(read_file(ready));
  if (!ids) return std::move(ids).take_error();
  return StandIn{std::move(*app), std::move(*ids)};
}

TEST(ExitCleanup, NoWorkerProcessSurvivesTheApplication) {
  const int signals[] = {SIGTERM, SIGINT, SIGKILL};
  for (const int signal : signals) {
    TempDir dir;
    auto stand_in = start_stand_in(dir.path() / "ready.json");
    ASSERT_TRUE(stand_in) << stand_in.error();
    const model::JsonValue& ids = stand_in->ids;
    const auto worker = static_cast<std::uint32_t>(ids.find("worker")->as_unsigned());
    const auto grandchild = static_cast<std::uint32_t>(ids.find("grandchild")->as_unsigned());
    ASSERT_EQ(group_members(worker).size(), 2u);

    ::kill(static_cast<pid_t>(stand_in->app->pid()), signal);  // our own unreaped child
    const auto status = stand_in->app->wait();
    if (signal == SIGKILL) {
      EXPECT_EQ(status.signal, SIGKILL);
    } else {
      EXPECT_EQ(status.code, 0) << "signal " << signal;
    }
    EXPECT_TRUE(eventually([&] { return !alive(worker); })) << "signal " << signal << ": the worker survived";
    EXPECT_TRUE(eventually([&] { return group_members(worker).empty(); }))
        << "signal " << signal << ": a process of the worker's group survived";
    kill_if_in_group(grandchild, worker);
  }
}

// Signals process `pid` only while it is still a child of `parent` (a process of the test's stand-in).
bool signal_if_child_of(std::uint32_t pid, std::uint32_t parent, int signal) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  auto info = proc_info(pid);
  const bool sent = info && info->ppid == parent && ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) == 0;
  ::close(fd);
  return sent;
}

// The application's end ends every job, also one whose holder cannot: the holder is stopped or killed, then the
// stand-in is asked to end. The worker's helper, which left the worker's group and session, ends, and so does the
// stopped holder; the job's scratch folder is gone.
TEST(ExitCleanup, TheApplicationsEndEndsAJobWhoseHolderIsStoppedOrKilled) {
  for (const int signal : {SIGSTOP, SIGKILL}) {
    SCOPED_TRACE(signal == SIGSTOP ? "holder stopped" : "holder killed");
    TempDir dir;
    auto stand_in = start_stand_in(dir.path() / "ready.json", "worker_with_detached_helper.sh");
    ASSERT_TRUE(stand_in) << stand_in.error();
    const ChildHandle& app = stand_in->app;
    const model::JsonValue& ids = stand_in->ids;
    const auto worker = static_cast<std::uint32_t>(ids.find("worker")->as_unsigned());
    const auto helper = static_cast<std::uint32_t>(ids.find("helper")->as_unsigned());
    const fs::path folder = ids.find("tmpdir")->as_string();
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    ASSERT_TRUE(eventually([&] {
      auto info = proc_info(helper);
      return info && info->pgid != worker;
    })) << "the helper never left the worker's group";
    const auto worker_info = proc_info(worker);
    ASSERT_TRUE(worker_info);
    const std::uint32_t holder = worker_info->ppid;
    ASSERT_TRUE(signal_if_child_of(holder, app->pid(), signal));
    ASSERT_TRUE(eventually([&] {
      auto info = proc_info(holder);
      return signal == SIGSTOP ? info && info->state == 'T' : !alive(holder);
    }));

    ::kill(static_cast<pid_t>(app->pid()), SIGTERM);  // our own unreaped child
    EXPECT_EQ(app->wait().code, 0);
    EXPECT_TRUE(eventually([&] { return !alive(helper) && !alive(holder); }))
        << "helper " << alive(helper) << ", holder " << alive(holder);
    EXPECT_FALSE(fs::exists(folder)) << folder;
  }
}

// The real application with one registered worker. Runs only when started by the test below, under Xvfb.
TEST(ExitCleanup, DISABLED_RealApplication) {
  const char* ready = std::getenv(kRealAppReadyVariable);
  if (ready == nullptr) GTEST_SKIP();
  start_registered_worker(ready);
  std::string program = "reelvane";
  char* argv[] = {program.data(), nullptr};
  std::_Exit(app::app_entry(1, argv));
}

// One variable of a running process's environment ("" when absent).
std::string environment_of(std::uint32_t pid, const std::string& name) {
  const std::string block = read_proc_file("/proc/" + std::to_string(pid) + "/environ");
  size_t start = 0;
  while (start < block.size()) {
    size_t end = block.find('\0', start);
    if (end == std::string::npos) end = block.size();
    const std::string_view entry(block.data() + start, end - start);
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=') {
      return std::string(entry.substr(name.size() + 1));
    }
    start = end + 1;
  }
  return "";
}

// The line of `log` that contains `part` ("" when none does).
std::string line_with(const std::string& log, const std::string& part) {
  const size_t at = log.find(part);
  if (at == std::string::npos) return "";
  const size_t begin = log.rfind('\n', at);
  const size_t end = log.find('\n', at);
  return log.substr(begin == std::string::npos ? 0 : begin + 1,
                    end == std::string::npos ? std::string::npos : end - begin - 1);
}

// The real application under a private Xvfb, every folder of its session a temporary one below `dir` (it writes
// nothing into the real home), with one registered worker whose ids land in `dir`/ready.json.
Command real_application(const fs::path& dir) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  auto command = hidden_command(fs::path(testing_support::source_dir()) / "tests" / "support" / "xvfb.sh");
  command.args({"-s", "-screen 0 1280x800x24", self.string(), "--gtest_filter=ExitCleanup.DISABLED_RealApplication",
                "--gtest_also_run_disabled_tests"});
  const std::pair<const char*, const char*> folders[] = {{"XDG_CONFIG_HOME", "config"},
                                                         {"XDG_DATA_HOME", "data"},
                                                         {"XDG_CACHE_HOME", "cache"},
                                                         {"XDG_RUNTIME_DIR", "runtime"},
                                                         {"TMPDIR", "tmp"}};
  for (const auto& [variable, name] : folders) {
    fs::create_directories(dir / name);
    fs::permissions(dir / name, fs::perms::owner_all);
    command.env(variable, (dir / name).string());
  }
  command.env(kRealAppReadyVariable, (dir / "ready.json").string())
      .env("NO_AT_BRIDGE", "1")
      .stdout_to(ChildStdio::Null);
  return command;
}

// One run of the real application: its folder and, once started, xvfb.sh with all it started (the server, the
// application and its workers), which end when this goes, however the test leaves: after a failed
// assertion they would otherwise run on beside the executable's later tests.
struct RealApplication {
  TempDir dir;
  ChildHandle xvfb;
  ~RealApplication() {
    if (xvfb) xvfb->kill_tree();
  }
};

// The exit status of `child` once it has ended; none when it has not within a limit it only passes when it never
// will (the test then fails, and what it started is ended as it leaves).
std::optional<ExitStatus> ended(platform::ChildProcess& child) {
  std::optional<ExitStatus> status;
  eventually([&] { return (status = child.try_wait()).has_value(); }, 180s);
  return status;
}

// The application that started a worker: the parent of the worker's holder (its parent).
std::optional<std::uint32_t> application_of(const ProcInfo& worker) {
  const auto holder = proc_info(worker.ppid);
  if (!holder) return std::nullopt;
  return holder->ppid;
}

TEST(ExitCleanup, TheRealApplicationEndsItsWorkersGroupOnEveryExit) {
  enum class Ending { Signal, CloseButton };
  struct Case {
    const char* what;
    Ending ending;
    int signal;
  };
  const Case cases[] = {{"SIGTERM", Ending::Signal, SIGTERM},
                        {"SIGHUP", Ending::Signal, SIGHUP},
                        {"SIGINT", Ending::Signal, SIGINT},
                        {"the window's close button", Ending::CloseButton, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RealApplication run;
    const TempDir& dir = run.dir;
    const fs::path ready = dir.path() / "ready.json";
    const fs::path log_file = dir.path() / "config" / "reelvane" / "logs" / "reelvane.log";
    auto started = real_application(dir.path()).spawn();
    ASSERT_TRUE(started) << started.error();
    run.xvfb = *started;

    ASSERT_TRUE(eventually([&] { return fs::exists(ready); }, 180s)) << "the application never started its worker";
    // The set-up steps have run: the window is up and the exit path is in place.
    ASSERT_TRUE(eventually([&] { return !line_with(read_file(log_file), "[INFO] Embedded scripts ").empty(); }, 180s))
        << read_file(log_file);
    auto ids = model::parse_json(read_file(ready));
    ASSERT_TRUE(ids) << ids.error();
    const auto worker = static_cast<std::uint32_t>(ids->find("worker")->as_unsigned());
    const auto grandchild = static_cast<std::uint32_t>(ids->find("grandchild")->as_unsigned());
    ASSERT_EQ(group_members(worker).size(), 2u);
    const auto worker_info = proc_info(worker);
    ASSERT_TRUE(worker_info);
    const auto app_of_worker = application_of(*worker_info);
    ASSERT_TRUE(app_of_worker);
    const std::uint32_t app = *app_of_worker;

    if (c.ending == Ending::Signal) {
      const int app_fd = static_cast<int>(::syscall(SYS_pidfd_open, app, 0));
      ASSERT_GE(app_fd, 0);
      auto still_parent = proc_info(worker_info->ppid);
      if (still_parent && still_parent->ppid == app) ::syscall(SYS_pidfd_send_signal, app_fd, c.signal, nullptr, 0);
      ::close(app_fd);
    } else {
      auto close = hidden_command("/usr/bin/python3");
      close.arg(fixture("send_close_request.py").string())
          .arg(std::to_string(app))
          .env("DISPLAY", environment_of(app, "DISPLAY"))
          .env("XAUTHORITY", environment_of(app, "XAUTHORITY"));
      auto sent = run_captured(close);
      ASSERT_TRUE(sent) << sent.error();
      EXPECT_TRUE(sent->status.success()) << sent->stderr_text;
    }

    const auto status = ended(*run.xvfb);
    ASSERT_TRUE(status) << "the application did not end";
    EXPECT_EQ(status->code, 0);
    EXPECT_TRUE(eventually([&] { return group_members(worker).empty(); }))
        << "a process of the worker's group survived the application";
    const std::string log = read_file(log_file);
    EXPECT_NE(log.find("[INFO] Killed orphan render child PID " + std::to_string(worker) + "\n"), std::string::npos)
        << log;
    EXPECT_NE(line_with(log, "[INFO] Embedded scripts ").find(" " + (dir.path() / "data" / "Reelvane").string() + "/"),
              std::string::npos)
        << "the scripts were not unpacked below XDG_DATA_HOME\n"
        << log;
    kill_if_in_group(grandchild, worker);
  }
}

TEST(ExitCleanup, ACrashOfTheRealApplicationLeavesNoProcessOfItsWorkers) {
  constexpr int kTrials = 20;
  constexpr int kAtOnce = 4;
  struct Trial : RealApplication {
    std::uint32_t app = 0, worker = 0, grandchild = 0;
  };
  for (int first = 0; first < kTrials; first += kAtOnce) {
    // A failure in a round ends its applications as the test leaves.
    std::vector<std::unique_ptr<Trial>> trials;
    for (int i = first; i < first + kAtOnce; ++i) {
      auto trial = std::make_unique<Trial>();
      auto started = real_application(trial->dir.path()).spawn();
      ASSERT_TRUE(started) << started.error();
      trial->xvfb = *started;
      trials.push_back(std::move(trial));
    }
    for (size_t i = 0; i < trials.size(); ++i) {
      Trial& trial = *trials[i];
      const int number = first + static_cast<int>(i);
      SCOPED_TRACE("trial " + std::to_string(number));
      const fs::path ready = trial.dir.path() / "ready.json";
      ASSERT_TRUE(eventually([&] { return fs::exists(ready); }, 180s)) << "the application never started its worker";
      auto ids = model::parse_json(read_file(ready));
      ASSERT_TRUE(ids) << ids.error();
      trial.worker = static_cast<std::uint32_t>(ids->find("worker")->as_unsigned());
      trial.grandchild = static_cast<std::uint32_t>(ids->find("grandchild")->as_unsigned());
      ASSERT_EQ(group_members(trial.worker).size(), 2u);
      const auto worker_info = proc_info(trial.worker);
      ASSERT_TRUE(worker_info);
      const auto app = application_of(*worker_info);
      ASSERT_TRUE(app);
      trial.app = *app;
      // Most crashes come during start-up; every fourth once the window is up and the set-up steps have run.
      if (number % 4 == 3) {
        const fs::path log_file = trial.dir.path() / "config" / "reelvane" / "logs" / "reelvane.log";
        ASSERT_TRUE(eventually(
            [&] { return read_file(log_file).find("[INFO] Embedded scripts ") != std::string::npos; }, 180s));
      }
      const int app_fd = static_cast<int>(::syscall(SYS_pidfd_open, trial.app, 0));
      ASSERT_GE(app_fd, 0);
      auto still_parent = proc_info(worker_info->ppid);
      if (still_parent && still_parent->ppid == trial.app) {
        ::syscall(SYS_pidfd_send_signal, app_fd, SIGKILL, nullptr, 0);
      }
      ::close(app_fd);
    }
    for (size_t i = 0; i < trials.size(); ++i) {
      Trial& trial = *trials[i];
      SCOPED_TRACE("trial " + std::to_string(first + static_cast<int>(i)));
      EXPECT_TRUE(ended(*trial.xvfb)) << "the application did not end";
      EXPECT_TRUE(eventually([&] {
        return !alive(trial.app) && !alive(trial.worker) && !alive(trial.grandchild) &&
               group_members(trial.worker).empty();
      })) << "app "
          << alive(trial.app) << ", worker " << alive(trial.worker) << ", grandchild " << alive(trial.grandchild);
      kill_if_in_group(trial.grandchild, trial.worker);
    }
  }
}

TEST(ExitCleanup, AFatalSignalToTheRealApplicationIsItsLogsLastLine) {
  // The toolkit's and the web engine's fatal errors raise SIGTRAP, a failed check SIGABRT. The note is set before
  // the window and its web engine start; once they run, it is still the one that takes the signal.
  struct Trial : RealApplication {
    const char* name;
    int signal;
    std::uint32_t app = 0, worker = 0, grandchild = 0;
  };
  Trial trials[] = {{{}, "SIGTRAP", SIGTRAP}, {{}, "SIGABRT", SIGABRT}};
  for (auto& trial : trials) {
    auto started = real_application(trial.dir.path()).spawn();
    ASSERT_TRUE(started) << started.error();
    trial.xvfb = *started;
  }
  for (auto& trial : trials) {
    SCOPED_TRACE(trial.name);
    const fs::path ready = trial.dir.path() / "ready.json";
    const fs::path log_file = trial.dir.path() / "config" / "reelvane" / "logs" / "reelvane.log";
    ASSERT_TRUE(eventually([&] { return fs::exists(ready); }, 180s)) << "the application never started its worker";
    ASSERT_TRUE(
        eventually([&] { return read_file(log_file).find("[INFO] Embedded scripts ") != std::string::npos; }, 180s));
    auto ids = model::parse_json(read_file(ready));
    ASSERT_TRUE(ids) << ids.error();
    trial.worker = static_cast<std::uint32_t>(ids->find("worker")->as_unsigned());
    trial.grandchild = static_cast<std::uint32_t>(ids->find("grandchild")->as_unsigned());
    const auto worker_info = proc_info(trial.worker);
    ASSERT_TRUE(worker_info);
    const auto app = application_of(*worker_info);
    ASSERT_TRUE(app);
    trial.app = *app;
    const int app_fd = static_cast<int>(::syscall(SYS_pidfd_open, trial.app, 0));
    ASSERT_GE(app_fd, 0);
    auto still_parent = proc_info(worker_info->ppid);
    if (still_parent && still_parent->ppid == trial.app) {
      ::syscall(SYS_pidfd_send_signal, app_fd, trial.signal, nullptr, 0);
    }
    ::close(app_fd);
  }
  for (auto& trial : trials) {
    SCOPED_TRACE(trial.name);
    EXPECT_TRUE(ended(*trial.xvfb)) << "the application did not end";
    EXPECT_TRUE(eventually([&] { return !alive(trial.app) && group_members(trial.worker).empty(); }));
    const std::string log = read_file(trial.dir.path() / "config" / "reelvane" / "logs" / "reelvane.log");
    const std::string last = "[ERROR] Reelvane ended by a fatal signal: " + std::string(trial.name) + "\n";
    EXPECT_TRUE(log.size() >= last.size() && log.compare(log.size() - last.size(), last.size(), last) == 0) << log;
    kill_if_in_group(trial.grandchild, trial.worker);
  }
}

}  // namespace
}  // namespace core
