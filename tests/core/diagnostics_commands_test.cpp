/*
 * Calls the diagnostics commands by name with JSON arguments and checks the answer text, which is
 * JSON on success and a bare message on failure. The first fixture moves the configuration folder
 * into a temporary one and reloads the environment store to match. The second puts a recording
 * xdg-open script first on PATH, then waits for the file that script leaves behind.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "base/log.h"
#include "platform/env_store.h"
#include "support/command_call.h"
#include "support/temp_dir.h"

namespace {

using testing_support::call_command;
using testing_support::json_args;
using testing_support::read_file;
using testing_support::TempDir;

class DiagnosticsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", temp_.path().c_str(), 1);
    // The store keeps its own copy of the environment, so it must be reloaded after setenv to see
    // the new value.
    platform::env_reload_from_process();
  }
  void TearDown() override {
    // The log path is process-wide and may point into temp_, which is deleted after this runs.
    base::clear_session_log_path();
    ::unsetenv("XDG_CONFIG_HOME");
  }
  TempDir temp_;
};

TEST_F(DiagnosticsCommands, CrashReportAndLogTail) {
  const auto saved = call_command("save_crash_report", json_args({{"content", "boom \"quoted\""}}));
  ASSERT_TRUE(saved.ok) << saved.text;
  // The answer is a JSON string; cutting its first and last characters removes the quotes. This is
  // enough only while the path holds nothing that JSON escapes.
  const std::string path = saved.text.substr(1, saved.text.size() - 2);
  EXPECT_EQ(read_file(path), "boom \"quoted\"");

  // The path must be set before the append, because get_crash_log is expected to read back that
  // same session log.
  base::set_session_log_path(temp_ / "reelvane.log");
  base::append_log(base::kLogInfo, "line one");
  const auto tail = call_command("get_crash_log");
  ASSERT_TRUE(tail.ok);
  EXPECT_NE(tail.text.find("[INFO] line one"), std::string::npos) << tail.text;
}

TEST_F(DiagnosticsCommands, FileSizeAnswersANumberOrNull) {
  testing_support::write_file(temp_ / "f", "abc");
  EXPECT_EQ(call_command("path_file_size", json_args({{"path", (temp_ / "f").string()}})).text, "3");
  // A folder has no size to report, and that is a successful null, not an error.
  EXPECT_EQ(call_command("path_file_size", json_args({{"path", temp_.path().string()}})).text, "null");
}

TEST_F(DiagnosticsCommands, ActiveProjectCacheReachesTheCacheRoot) {
  const auto folder = temp_ / "session";
  ASSERT_EQ(call_command("set_active_project_cache", json_args({{"cacheFolder", folder.string()}})).text, "null");
  EXPECT_EQ(call_command("get_temp_dir").text, "\"" + folder.string() + "\"");
  // Empty text drops the session cache again. Only a difference is checked, as the fallback folder
  // depends on the machine.
  ASSERT_EQ(call_command("set_active_project_cache", json_args({{"cacheFolder", ""}})).text, "null");
  EXPECT_NE(call_command("get_temp_dir").text, "\"" + folder.string() + "\"");
}

TEST_F(DiagnosticsCommands, UninstallAlwaysAnswersItsErrorOnceTheFlagIsRead) {
  // Both values give the same refusal, but the flag is still read first: without it the
  // missing-key error comes instead.
  for (bool remove : {true, false}) {
    const auto answer = call_command("schedule_macos_uninstall", json_args({{"removeLocalData", remove}}));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "Use Windows Settings to uninstall Reelvane.");
  }
  const auto missing = call_command("schedule_macos_uninstall");
  EXPECT_EQ(missing.text,
            "invalid args `removeLocalData` for command `schedule_macos_uninstall`: command schedule_macos_uninstall "
            "missing required key removeLocalData");
}

TEST_F(DiagnosticsCommands, DebugInfoIsAnObjectOfTenKeys) {
  const auto info = call_command("get_debug_info");
  ASSERT_TRUE(info.ok) << info.text;
  // rfind with position 0 matches only at the start, so app_version must come first and cpu next.
  // The version is written out and has to change along with the application's.
  EXPECT_EQ(info.text.rfind("{\"app_version\":\"1.0.56\",\"cpu\":", 0), 0u) << info.text;
  EXPECT_NE(info.text.find("\"llm_server\":"), std::string::npos);
  EXPECT_NE(info.text.find("\"ram_gb\":"), std::string::npos);
}

}  // namespace

namespace {

// A stand-in desktop opener first on PATH that records what it was asked to open.
class FileManager : public ::testing::Test {
 protected:
  void SetUp() override {
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::filesystem::create_directory(temp_ / "bin");
    const auto script = temp_ / "bin" / "xdg-open";
    // The script writes its arguments, one to a line, to "opened.part" and then renames it within
    // the same folder. The waiting test therefore never finds "opened" half written.
    testing_support::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (temp_ / "opened.part").string() +
                                            "\"\nmv \"" + (temp_ / "opened.part").string() + "\" \"" +
                                            (temp_ / "opened").string() + "\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ::setenv("PATH", ((temp_ / "bin").string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  // What the opener received, waiting for it (it runs detached).
  std::string opened() {
    // At most 600 waits of 50 ms, so about 30 seconds. After that the file is read anyway and the
    // caller's comparison decides.
    for (int i = 0; i < 600 && !std::filesystem::exists(temp_ / "opened"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return read_file(temp_ / "opened");
  }

  TempDir temp_;
  std::string old_path_;
};

TEST_F(FileManager, OpensFoldersAndTheFolderOfAFileButNothingMissing) {
  std::filesystem::create_directory(temp_ / "my folder");
  // Running this script would create "ran". It is made executable below, so the absence of "ran"
  // shows that the containing folder was opened and the file itself not launched.
  testing_support::write_file(temp_ / "my folder" / "run-me.sh", "#!/bin/sh\ntouch " + (temp_ / "ran").string());
  std::filesystem::permissions(temp_ / "my folder" / "run-me.sh", std::filesystem::perms::owner_all);

  const auto file =
      call_command("open_path_in_file_manager", json_args({{"path", (temp_ / "my folder" / "run-me.sh").string()}}));
  ASSERT_TRUE(file.ok) << file.text;
  EXPECT_EQ(file.text, "null");
  // The opener gets the folder as a file URI, with the space written as %20; the newline comes
  // from the script's printf.
  EXPECT_EQ(opened(), "file://" + temp_.path().string() + "/my%20folder\n");
  EXPECT_FALSE(std::filesystem::exists(temp_ / "ran"));

  const auto missing = call_command("open_path_in_file_manager", json_args({{"path", (temp_ / "gone").string()}}));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "explorer spawn failed: path does not exist: " + (temp_ / "gone").string());
}

}  // namespace
