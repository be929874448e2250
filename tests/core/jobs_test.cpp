/*
 * Exercises the handling of worker processes: ending what a worker leaves behind, cancelling
 * through the pid slot of each kind of job, the registry of child pids, and the guard that lets
 * one run at a time hold a flag. The process tests start fixture scripts and poll real process
 * ids, because a group may empty a moment after the signal. Slots, registry and abort flag are
 * reached through global functions and outlast a test, so pids registered here are taken out
 * again; later checks for an empty registry depend on that.
 */
#include "core/jobs.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <thread>

#include "app/command_table.h"
#include "core/commands.h"
#include "core/runner.h"
#include "test_support.h"

namespace core {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Runs a fixture under a kill-on-close job and returns the grandchild id it reports.
std::uint32_t run_job(const char* script, std::chrono::milliseconds grace, std::chrono::milliseconds* took) {
  WorkerSpec spec{hidden_command(fixture(script))};
  spec.job_label = "test helper";
  spec.grace = grace;
  std::uint32_t grandchild = 0;
  // Lines that are not JSON or lack the key are passed over, so the id stays 0 when the script
  // never reports one. Callers assert on that before they poll the pid.
  spec.on_line = [&](const WorkerLine& line) {
    if (line.json && line.json->find("grandchild")) grandchild = line.json->find("grandchild")->as_unsigned();
  };
  const auto start = std::chrono::steady_clock::now();
  auto exit = run_worker(std::move(spec));
  *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // ASSERT_TRUE cannot be used in a function that returns a value, so the run continues after a
  // failure and the next check tests exit again before reading its status.
  EXPECT_TRUE(exit) << exit.error();
  EXPECT_TRUE(exit && exit->status.success());
  return grandchild;
}

TEST(KillOnCloseJob, EndsAGrandchildThatHoldsTheOutputAfterTheGrace) {
  TempDir dir;
  LogCapture log(dir.path());
  std::chrono::milliseconds took{};
  const auto grandchild = run_job("grandchild_holds_output.sh", 1500ms, &took);
  ASSERT_NE(grandchild, 0u);
  // The grandchild keeps the output open, so reading can end only once the grace of 1500 ms has
  // passed and the process is stopped. A shorter time would mean that the grace was not kept.
  EXPECT_GE(took, 1500ms) << "the read ended before the watcher stepped in";
  EXPECT_TRUE(eventually([&] { return !alive(grandchild); }));
  EXPECT_EQ(count_of(log.text(),
                     "[WARN] test helper: the helper exited but a process it started still held its "
                     "output open; stopping it\n"),
            1u);
}

TEST(KillOnCloseJob, NoWarningWhenTheOutputEndsInTimeAndLeftoversEndAtClose) {
  TempDir dir;
  LogCapture log(dir.path());
  std::chrono::milliseconds took{};
  const auto grandchild = run_job("grandchild_detached.sh", 10s, &took);
  ASSERT_NE(grandchild, 0u);
  // The grace is only an upper limit: when the output closes by itself, the run returns without
  // waiting out the 10 s. The grandchild is still ended, by the job's close and without a warning.
  EXPECT_LT(took, 10s);
  EXPECT_TRUE(eventually([&] { return !alive(grandchild); })) << "the job's close left a process running";
  EXPECT_EQ(log.text().find("[WARN]"), std::string::npos);
}

// The cancel commands through the dispatcher: null answers, also with nothing to cancel.
std::string call(const std::string& name) {
  // The callback holds its own share of the promise, so an answer that arrives after the 60 s wait
  // has given up still finds a live object.
  auto promise = std::make_shared<std::promise<CommandAnswer>>();
  auto answer = promise->get_future();
  CommandCall command;
  command.name = name;
  command.caller = CallerKind::AppTopLevelPage;
  command.respond = [promise](CommandAnswer a) { promise->set_value(std::move(a)); };
  invoke_handler(std::move(command));
  if (answer.wait_for(60s) != std::future_status::ready) return "(no answer)";
  auto got = answer.get();
  return (got.ok ? "ok " : "error ") + got.text;
}

TEST(CancelCommands, AnswerNullWithAnEmptySlotAndTouchNothing) {
  // The commands are looked up by name, so they have to be registered before the first call.
  app::register_all_commands();
  TempDir dir;
  LogCapture log(dir.path());
  // The number stands in the registry without a worker of this test behind it. It must still be
  // there afterwards, which shows that a cancel acts on its slot and not on whatever is
  // registered.
  register_child_pid(42);
  // Cleared first, so that finding it set below proves the abort command did it.
  online_import_abort() = false;
  const auto spawned = platform::spawn_count();
  for (const char* name : {"cancel_transcription", "cancel_clip_finding", "cancel_clip_rendering", "cancel_ai_download",
                           "abort_online_video_download"}) {
    EXPECT_EQ(call(name), "ok null") << name;
    EXPECT_EQ(call(name), "ok null") << name << " twice";
  }
  EXPECT_TRUE(online_import_abort()) << "the abort flag is set even with nothing running";
  EXPECT_EQ(registered_child_pids(), std::vector<std::uint32_t>{42});
  EXPECT_EQ(log.text(), "") << "no clip render ran, so no line";
  EXPECT_EQ(platform::spawn_count(), spawned);
  unregister_child_pid(42);
}

TEST(CancelCommands, EndTheSlotsWorkerAndItsGroup) {
  TempDir dir;
  LogCapture log(dir.path());
  struct Case {
    JobPidSlot& slot;
    void (*cancel)();
    // Whether the cancel also takes the pid out of the registry. The online import's cancel leaves
    // it there, so the loop removes it itself at the end of each case.
    bool unregisters;
    const char* line;
  };
  const Case cases[] = {
      {current_clip_render_pid(), cancel_clip_rendering, true, "[INFO] Stopped a clip render that was still running"},
      {current_transcription_pid(), cancel_transcription, true, nullptr},
      {current_clip_finding_pid(), cancel_clip_finding, true, nullptr},
      {current_download_pid(), cancel_ai_download, true, nullptr},
      {current_online_import_pid(), abort_online_video_download, false, nullptr},
  };
  for (const auto& c : cases) {
    auto started = hidden_command(fixture("worker_with_grandchild.sh")).stdout_to(ChildStdio::Null).spawn();
    ASSERT_TRUE(started);
    const auto pid = (*started)->pid();
    // The worker is spawned directly and not through run_worker, so the test fills in both the
    // registry and the slot by hand.
    register_child_pid(pid);
    c.slot.store(pid);
    c.cancel();
    // Waiting also reaps the child, and the status shows that it was killed rather than left to
    // finish. The group carries the worker's pid, so an empty group means the grandchild ended as
    // well.
    EXPECT_EQ((*started)->wait().signal, SIGKILL);
    EXPECT_TRUE(eventually([&] { return group_members(pid).empty(); }));
    EXPECT_FALSE(c.slot.peek());
    EXPECT_EQ(registered_child_pids().empty(), c.unregisters);
    unregister_child_pid(pid);
  }
  EXPECT_EQ(count_of(log.text(), "Stopped a clip render"), 1u);
}

TEST(ChildPidRegistry, UnregisterRemovesEveryEqualEntryAndKeepsOrder) {
  // 7 is entered twice, so one unregister has to drop both entries and leave 8 before 9.
  for (std::uint32_t pid : {7u, 8u, 7u, 9u}) register_child_pid(pid);
  unregister_child_pid(7);
  EXPECT_EQ(registered_child_pids(), (std::vector<std::uint32_t>{8, 9}));
  unregister_child_pid(8);
  unregister_child_pid(9);
  unregister_child_pid(123);  // unknown: no error
  EXPECT_TRUE(registered_child_pids().empty());
}

TEST(ChildPidRegistry, KillAllChildrenEndsEveryTreeAndEmptiesTheList) {
  TempDir dir;
  LogCapture log(dir.path());
  const auto spawned = platform::spawn_count();
  // This first call relies on the registry being empty, thus on earlier tests in the same process
  // having removed their pids.
  kill_all_children();
  EXPECT_EQ(log.text(), "") << "an empty registry writes no line";
  EXPECT_EQ(platform::spawn_count(), spawned) << "and runs no tool";

  auto started = hidden_command(fixture("worker_with_grandchild.sh")).stdout_to(ChildStdio::Null).spawn();
  ASSERT_TRUE(started);
  const auto pid = (*started)->pid();
  register_child_pid(pid);
  kill_all_children();
  EXPECT_EQ((*started)->wait().signal, SIGKILL);
  EXPECT_TRUE(eventually([&] { return group_members(pid).empty(); }));
  EXPECT_TRUE(registered_child_pids().empty());
  EXPECT_NE(log.text().find("[INFO] Killed orphan render child PID " + std::to_string(pid) + "\n"), std::string::npos);
}

TEST(AcquireSingleRun, WarnsOnceRetriesAndFailsWithItsText) {
  TempDir dir;
  LogCapture log(dir.path());
  std::atomic<bool> flag{false};
  struct Case {
    const char* what;
    unsigned attempts;
    bool held;
    int released_by_cancel;  // the cancel call that lets the old run go; 0: never
    bool acquired;
    int cancels;
    size_t warnings;
  };
  const Case cases[] = {
      {"free flag", 120, false, 0, true, 0, 0},
      {"old run stops after the third cancel", 120, true, 3, true, 3, 1},
      {"old run never stops", 120, true, 0, false, 120, 1},
      {"no attempts", 0, false, 0, false, 0, 0},
  };
  size_t warnings_before = 0;
  for (const auto& c : cases) {
    flag = c.held;
    int cancels = 0;
    auto cancel = [&] {
      // The counter is raised before the comparison and so starts at 1, which is why 0 means the
      // old run never lets go. With 3, two cancels leave the flag set and the third clears it,
      // giving three cancels and one warning.
      if (++cancels == c.released_by_cancel) flag = false;
    };
    {
      // The guard lives in an inner block, so the check after the block sees the flag once the
      // guard has released it. With 0 attempts even a free flag is not acquired.
      auto guard = acquire_single_run("transcription", flag, c.attempts, cancel, 1ms);
      EXPECT_EQ(guard.ok(), c.acquired) << c.what;
      EXPECT_EQ(cancels, c.cancels) << c.what;
      if (guard) {
        EXPECT_TRUE(flag) << c.what;
      } else {
        EXPECT_EQ(guard.error(), "The previous transcription did not stop in time. Restart Reelvane and try again.");
        EXPECT_EQ(flag.load(), c.held) << c.what << ": the flag stays with the old run";
      }
    }
    if (c.acquired) {
      EXPECT_FALSE(flag) << c.what << ": releasing the guard clears the flag";
    }
    // The log grows over all cases, so each case is judged by the increase since the one before. A
    // run of 120 failed attempts still adds a single warning.
    const size_t warnings = count_of(log.text(),
                                     "[WARN] A previous transcription is still active; stopping it "
                                     "before starting the new run");
    EXPECT_EQ(warnings - warnings_before, c.warnings) << c.what;
    warnings_before = warnings;
  }
}

TEST(AcquireSingleRun, WaitsBetweenAttempts) {
  std::atomic<bool> flag{true};
  const auto start = std::chrono::steady_clock::now();
  auto guard = acquire_single_run(
      "clip render", flag, 4, [] {}, 50ms);
  // Four attempts at 50 ms make 200 ms only if a wait follows each failed attempt, the last
  // included; three waits would give 150 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error(), "The previous clip render did not stop in time. Restart Reelvane and try again.");
}

}  // namespace
}  // namespace core
