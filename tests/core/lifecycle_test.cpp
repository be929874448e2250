/*
 * Exercises the steps around the app's life: opening the session log, preparing the debug folder,
 * the set-up hooks, the exit clean-up and the self test. Each test works in a real folder of its
 * own and then reads back what is on disk, in the environment store or in a list filled by hooks.
 * The log path, the hooks, the exit clean-up state and the environment store are shared by the
 * whole process, so the fixture puts them back after each test.
 */
#include "core/lifecycle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "platform/env_store.h"

namespace core {
namespace {

namespace fs = std::filesystem;

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart and the test name keeps tests apart; remove_all
    // then clears what an earlier run with the same id may have left.
    root_ = fs::temp_directory_path() / ("rv-lifecycle-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    base::clear_session_log_path();
    reset_lifecycle_hooks();
    reset_exit_cleanup();
    platform::env_reload_from_process();
    // With an error code, a failed clean-up is ignored instead of throwing out of TearDown.
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }
  static std::vector<std::string> lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }
  fs::path root_;
};

TEST_F(LifecycleTest, SessionLogRotatesOnlyPastFiveMebibytesAndStartsWithTheHeader) {
  struct Case {
    std::uintmax_t size;
    bool rotated;
  };
  // The limit itself is still kept and one byte more rotates, so the two sizes pin the comparison
  // as "greater than".
  for (const Case c : {Case{base::kLogRotateBytes, false}, Case{base::kLogRotateBytes + 1, true}}) {
    const fs::path logs = root_ / std::to_string(c.size) / "logs";  // created by start_session_log
    fs::create_directories(logs);
    { std::ofstream(logs / "reelvane.log", std::ios::binary) << std::string(c.size, 'x'); }
    { std::ofstream(logs / "reelvane.log.old") << "older\n"; }
    start_session_log(logs);
    base::clear_session_log_path();
    if (c.rotated) {
      // The old file held 6 bytes before, so finding c.size here shows that the rotated log
      // replaced the earlier generation.
      EXPECT_EQ(fs::file_size(logs / "reelvane.log.old"), c.size);
      const auto written = lines(logs / "reelvane.log");
      ASSERT_EQ(written.size(), 2u);
      EXPECT_TRUE(written[0].ends_with("] [INFO] === Reelvane session started ==="));
      EXPECT_TRUE(written[1].ends_with("] [INFO] Reelvane app starting"));
    } else {
      // "older\n" is 6 bytes long: the old generation was left alone.
      EXPECT_EQ(fs::file_size(logs / "reelvane.log.old"), 6u);
      EXPECT_GT(fs::file_size(logs / "reelvane.log"), c.size);  // appended to, not replaced
    }
  }
}

TEST_F(LifecycleTest, SessionLogFolderIsCreatedWithItsParents) {
  const fs::path logs = root_ / "a" / "b" / "logs";
  start_session_log(logs);
  EXPECT_EQ(lines(logs / "reelvane.log").size(), 2u);
}

TEST_F(LifecycleTest, DebugFolderIsAnnouncedEvenWhenItCannotBeCreated) {
  const fs::path logs = root_ / "logs";
  start_session_log(logs);
  const fs::path blocked = root_ / "blocked";
  fs::create_directories(blocked);
  // Without the owner's write bit an ordinary user cannot create "cache" in here, which makes the
  // folder creation fail.
  fs::permissions(blocked, fs::perms::owner_read | fs::perms::owner_exec);
  const fs::path cache_root = blocked / "cache";
  const fs::path debug = prepare_debug_dir(cache_root, true);
  EXPECT_EQ(debug, cache_root / "debug");
  if (::geteuid() != 0) {
    EXPECT_FALSE(fs::exists(debug));  // root writes anywhere
  }
  EXPECT_EQ(platform::env_get(kDebugDirVariable), debug.string());
  const auto written = lines(logs / "reelvane.log");
  // Two lines come from start_session_log and the third from prepare_debug_dir.
  ASSERT_EQ(written.size(), 3u);
  EXPECT_TRUE(written[2].ends_with("] [INFO] Diagnostic dir: " + debug.string()));
}

TEST_F(LifecycleTest, DebugFolderIsPrivateAndNeverCreatedInACacheRootThatIsNotOurs) {
  struct Case {
    bool create;
    bool exists;
  };
  // With create false neither the cache root nor the debug folder may appear, yet the variable and
  // the log line must still name the path.
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    const fs::path logs = root_ / (c.create ? "logs-create" : "logs-keep");
    start_session_log(logs);
    const fs::path cache_root = root_ / (c.create ? "own" : "foreign") / "reelvane";
    const fs::path debug = prepare_debug_dir(cache_root, c.create);
    base::clear_session_log_path();
    EXPECT_EQ(fs::exists(cache_root), c.exists) << c.create;
    EXPECT_EQ(fs::is_directory(debug), c.exists) << c.create;
    if (c.exists) {
      // Masking with perms::all compares the mode bits alone, so any right for group or others
      // fails the test.
      EXPECT_EQ(fs::status(debug).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    EXPECT_EQ(platform::env_get(kDebugDirVariable), debug.string());
    const auto written = lines(logs / "reelvane.log");
    ASSERT_EQ(written.size(), 3u);
    EXPECT_TRUE(written[2].ends_with("] [INFO] Diagnostic dir: " + debug.string())) << written[2];
  }
}

TEST_F(LifecycleTest, ExitCleanupEndsChildrenBeforeStoppingTheModelServerAndRunsOnce) {
  std::vector<std::string> steps;
  set_kill_all_children_hook([&] {
    steps.push_back("children");
    // The exception must be caught inside run_exit_cleanup, or the model server would never be
    // told to stop.
    throw std::runtime_error("a failing step does not skip the next");
  });
  set_model_server_stop_hook([&](std::string_view reason) { steps.push_back("server:" + std::string(reason)); });
  run_exit_cleanup();
  run_exit_cleanup();  // the window's destruction after a signal, or the reverse
  // Two calls leave one entry per step: the second call does nothing, even though a step of the
  // first one threw.
  EXPECT_EQ(steps, (std::vector<std::string>{"children", "server:app_closing"}));
}

TEST_F(LifecycleTest, SetUpStepsRunInOrderAndTheSweepOnItsOwnThread) {
  std::vector<std::string> steps;
  std::promise<std::thread::id> swept;
  set_runtime_probe_hook([&] { steps.push_back("probe"); });
  set_script_unpack_hook([&] { steps.push_back("unpack"); });
  // The sweep hands over its thread id through a promise because it may still be running when
  // run_setup_hooks returns.
  set_startup_sweep_hook([&] { swept.set_value(std::this_thread::get_id()); });
  ASSERT_TRUE(run_setup_hooks().ok());
  EXPECT_EQ(steps, (std::vector<std::string>{"probe", "unpack"}));
  auto sweep_thread = swept.get_future();
  // The time limit turns a sweep that never starts into a failure instead of a hang.
  ASSERT_EQ(sweep_thread.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_NE(sweep_thread.get(), std::this_thread::get_id());
}

TEST_F(LifecycleTest, SelfTestAnswersItsHooksExitCode) {
  EXPECT_EQ(run_self_test(), 1);  // none built in
  set_self_test_hook([] { return 7; });
  EXPECT_EQ(run_self_test(), 7);
}

}  // namespace
}  // namespace core
