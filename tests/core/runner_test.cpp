#include "core/runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "model/json_reader.h"
#include "platform/scratch_folders.h"
#include "support/private_temporary.h"
#include "test_support.h"

namespace core {
namespace {

using namespace testing_support;

// run_worker(spec) on a thread of its own, and what it returned; none when it never returns (a job that nothing
// ends), which fails the test instead of holding it.
std::optional<base::Result<WorkerExit>> run_worker_apart(WorkerSpec spec) {
  auto returned = std::make_shared<std::promise<base::Result<WorkerExit>>>();
  auto ran = returned->get_future();
  std::thread([returned, spec = std::move(spec)]() mutable {
    returned->set_value(run_worker(std::move(spec)));
  }).detach();
  if (!eventually([&] { return ran.wait_for(std::chrono::seconds(0)) == std::future_status::ready; })) {
    return std::nullopt;
  }
  return ran.get();
}

// A row of a table of the ways a run ends: `end` (the test's own enum) and the exit status the run then returns.
template <typename End>
struct RunEndCase {
  const char* what;
  End end;
  std::optional<int> code;
  int signal;
};

struct SeenLine {
  std::string text;
  std::optional<model::JsonValue> json;
};

TEST(RunWorker, SplitsProgressIntoLinesAndParsesJson) {
  for (const char* stream : {"stdout", "stderr"}) {
    WorkerSpec spec{hidden_command(fixture("progress_lines.sh"))};
    spec.command.arg(stream);
    spec.progress = std::string_view(stream) == "stdout" ? ProgressPipe::Stdout : ProgressPipe::Stderr;
    std::vector<SeenLine> lines;
    spec.on_line = [&](const WorkerLine& line) {
      lines.push_back({std::string(line.text), line.json ? std::optional(*line.json) : std::nullopt});
    };
    auto exit = run_worker(std::move(spec));
    ASSERT_TRUE(exit) << exit.error();
    EXPECT_EQ(exit->status.code, 3) << stream;
    EXPECT_EQ(exit->other_output, "diagnostic \xEF\xBF\xBD\n") << stream;
    ASSERT_EQ(lines.size(), 5u) << stream;
    EXPECT_EQ(lines[0].json, model::parse_json(R"({"status":"a","n":1})").value());
    EXPECT_EQ(lines[1].text, "plain text");
    EXPECT_FALSE(lines[1].json);
    EXPECT_EQ(lines[2].text,
              "\xEF\xBF\xBD"
              "bad");
    EXPECT_EQ(lines[3].json, model::parse_json(R"({"status":"b"})").value()) << "a line written in two pieces";
    EXPECT_EQ(lines[4].json, model::parse_json(R"({"status":"last"})").value()) << "no final line feed";
  }
  EXPECT_TRUE(registered_child_pids().empty());
}

TEST(RunWorker, AStartFailureIsTheRunnersErrorAndRegistersNothing) {
  JobPidSlot slot;
  WorkerSpec spec{hidden_command("/nonexistent/worker")};
  spec.slot = &slot;
  auto exit = run_worker(std::move(spec));
  ASSERT_FALSE(exit);
  EXPECT_EQ(exit.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(slot.peek());
  EXPECT_TRUE(registered_child_pids().empty());
}

TEST(RunWorker, RegistersWhileRunningAndCleansUpAfterACancel) {
  WorkerSpec spec{hidden_command("sleep")};
  spec.command.arg("300");
  spec.slot = &current_transcription_pid();
  spec.job_label = "transcription";
  std::uint32_t started_pid = 0;
  spec.on_started = [&](std::uint32_t pid) { started_pid = pid; };
  std::optional<base::Result<WorkerExit>> result;
  std::thread runner([&] { result.emplace(run_worker(std::move(spec))); });
  ASSERT_TRUE(eventually([] { return current_transcription_pid().peek().has_value(); }));
  const auto pid = *current_transcription_pid().peek();
  EXPECT_EQ(registered_child_pids(), std::vector<std::uint32_t>{pid});
  cancel_transcription();
  runner.join();
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->status.signal, SIGKILL);
  EXPECT_EQ(started_pid, pid);
  EXPECT_FALSE(current_transcription_pid().peek());
  EXPECT_TRUE(registered_child_pids().empty());
}

TEST(RunWorker, NeverClearsASlotThatAnotherRunTookOver) {
  JobPidSlot slot;
  WorkerSpec spec{hidden_command("/bin/true")};
  spec.slot = &slot;
  spec.on_started = [&](std::uint32_t) { slot.store(999999); };  // a newer run stored its id meanwhile
  ASSERT_TRUE(run_worker(std::move(spec)));
  EXPECT_EQ(slot.peek(), 999999u);
}

// A worker and whatever it starts write their temporary files into a scratch folder of the run's own (their
// TMPDIR), and nothing of the run is left in the shared temporary folder however the worker ends. The worker here
// starts a helper in a session (so a process group) of its own, which a kill of the worker's group does not reach
// and which, once the worker is gone, writes into that folder again and again, as the caption renderer's programs
// do: the run ends it before the folder goes, so the folder never comes back. That holds too when the job's holder,
// which ends the job, was killed first (the worker goes with it, the helper is handed on to the system) or is
// stopped and cannot answer when the run is cancelled.
TEST(RunWorker, NothingOfAWorkerOutlivesItsRunOrLandsInTheSharedTemporaryFolder) {
  enum class End { KilledFromElsewhere, ExitsItself, Cancelled, HolderKilled, HolderStoppedThenCancelled };
  const RunEndCase<End> cases[] = {
      {"killed by a signal from elsewhere (the out-of-memory killer)", End::KilledFromElsewhere, std::nullopt, SIGKILL},
      {"exits by itself, its helper still running", End::ExitsItself, 0, 0},
      {"cancelled", End::Cancelled, std::nullopt, SIGKILL},
      {"its holder killed (SIGKILL)", End::HolderKilled, std::nullopt, SIGKILL},
      {"its holder stopped (SIGSTOP), then cancelled", End::HolderStoppedThenCancelled, std::nullopt, SIGKILL},
  };
  for (const auto& c : cases) {
    TempDir notes;
    PrivateTemporaryFolder temporary;
    JobPidSlot slot;
    WorkerSpec spec{hidden_command("/usr/bin/python3")};
    spec.command.args({fixture("orphan_writer.py").string(), (notes / "late").string()});
    if (c.end == End::ExitsItself) spec.command.arg("exit");
    spec.slot = &slot;
    spec.job_label = "transcription";
    std::uint32_t worker = 0;
    std::uint32_t helper = 0;
    bool wrote_late = false;
    std::vector<std::string> while_running;
    spec.on_started = [&](std::uint32_t pid) { worker = pid; };
    spec.on_line = [&](const WorkerLine& line) {
      if (line.json == nullptr || line.json->find("helper") == nullptr) return;
      helper = static_cast<std::uint32_t>(line.json->find("helper")->as_unsigned());
      // The job's holder: the worker's parent, our own unreaped child.
      const auto worker_info = proc_info(worker);
      const auto holder = static_cast<pid_t>(worker_info ? worker_info->ppid : 0);
      if (c.end == End::HolderStoppedThenCancelled && holder > 0) {
        ::kill(holder, SIGSTOP);
        siginfo_t stopped{};
        ::waitid(P_PID, static_cast<id_t>(holder), &stopped, WSTOPPED | WNOWAIT);
      }
      if (c.end == End::Cancelled || c.end == End::HolderStoppedThenCancelled) {
        if (auto pid = slot.take()) kill_process_tree(*pid);
        return;
      }
      if (c.end == End::KilledFromElsewhere) ::kill(static_cast<pid_t>(worker), SIGKILL);  // our unreaped child
      if (c.end == End::HolderKilled && holder > 0) ::kill(holder, SIGKILL);
      // The rendezvous: the helper has written into the folder after the worker's end.
      wrote_late = eventually([&] { return fs::exists(notes / "late"); });
      while_running = temporary.entries();
    };
    auto ran = run_worker_apart(std::move(spec));
    ASSERT_TRUE(ran) << c.what << ": the run never returned";
    auto& exit = *ran;
    ASSERT_TRUE(exit) << c.what << ": " << exit.error();
    EXPECT_EQ(exit->status.code, c.code) << c.what;
    EXPECT_EQ(exit->status.signal, c.signal) << c.what;
    ASSERT_NE(helper, 0u) << c.what;
    EXPECT_FALSE(alive(helper)) << c.what << ": the helper outlived the run";
    EXPECT_EQ(temporary.entries(), std::vector<std::string>{}) << c.what;
    if (c.end == End::Cancelled || c.end == End::HolderStoppedThenCancelled) continue;
    EXPECT_TRUE(wrote_late) << c.what << ": the helper never wrote after the worker's end";
    ASSERT_FALSE(while_running.empty()) << c.what;
    EXPECT_TRUE(platform::is_scratch_folder_name(while_running.front(), kWorkerScratchPrefix))
        << c.what << ": " << while_running.front();
    const std::string late = while_running.front() + "/reelvane_captions_home_Ab12Cd/written-after-the-worker";
    EXPECT_NE(std::find(while_running.begin(), while_running.end(), late), while_running.end()) << c.what;
  }
  EXPECT_TRUE(registered_child_pids().empty());
}

// A worker whose start launches a launcher that hands itself on, session after session, and a non-dumpable daemon,
// both holding the worker's output open: however the run ends, it returns (the next run is never left waiting for
// it) and nothing of it is left.
TEST(RunWorker, EndsWhatTheWorkerStartedWhateverItDidToItself) {
  enum class End { ExitsItself, Cancelled };
  const RunEndCase<End> cases[] = {
      {"exits by itself, what it started holding its output", End::ExitsItself, 0, 0},
      {"cancelled", End::Cancelled, std::nullopt, SIGKILL},
  };
  for (const auto& c : cases) {
    TempDir dir;
    LogCapture log(dir.path());
    const std::string marker = "rv-escaping-worker-" + std::to_string(::getpid()) + "-" + std::to_string(&c - cases);
    WorkerSpec spec{hidden_command("/usr/bin/python3")};
    spec.command.args({fixture("escaping_worker.py").string(), c.end == End::ExitsItself ? "exit" : "stay", marker});
    spec.slot = &current_transcription_pid();
    spec.job_label = "transcription";
    spec.grace = std::chrono::milliseconds(200);
    bool running = false;
    spec.on_line = [&](const WorkerLine& line) {
      if (line.json == nullptr || line.json->find("running") == nullptr) return;
      running = true;
      if (c.end == End::Cancelled) cancel_transcription();
    };
    auto ran = run_worker_apart(std::move(spec));
    ASSERT_TRUE(ran) << c.what << ": the run never returned";
    auto& exit = *ran;
    ASSERT_TRUE(exit) << c.what << ": " << exit.error();
    EXPECT_TRUE(running) << c.what;
    EXPECT_EQ(exit->status.code, c.code) << c.what;
    EXPECT_EQ(exit->status.signal, c.signal) << c.what;
    EXPECT_EQ(processes_marked(marker), std::vector<std::uint32_t>{}) << c.what << ": outlived the run";
    EXPECT_FALSE(current_transcription_pid().peek()) << c.what;
  }
  EXPECT_TRUE(registered_child_pids().empty());
}

}  // namespace
}  // namespace core
