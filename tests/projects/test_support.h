// Shared fixture of the project tests: a private temporary folder per test, with the recovery base and the
// shared temporary folder pointed into it, and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/temp_files.h"
#include "platform/env_store.h"
#include "projects/markers.h"
#include "support/temp_dir.h"

namespace projects::testing {

namespace fs = std::filesystem;

using testing_support::read_file;
using testing_support::write_file;

using projects::exists_no_follow;

class ProjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "rv-projects-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    if (const char* tmp = ::getenv("TMPDIR")) saved_tmpdir_ = tmp;
    fs::create_directories(dir_ / "tmp");
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    platform::env_reload_from_process();
    platform::env_set("REELVANE_RECOVERY_BASE", (dir_ / "base").string());
    platform::env_unset("REELVANE_PROJECT_CACHE");
  }

  void TearDown() override {
    if (saved_tmpdir_)
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    platform::env_reload_from_process();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  const fs::path& dir() const { return dir_; }
  fs::path recovery() const { return dir_ / "base" / "Reelvane" / "recovery"; }
  fs::path fallback_cache() const { return dir_ / "tmp" / "reelvane"; }

 private:
  fs::path dir_;
  std::optional<std::string> saved_tmpdir_;
};

}  // namespace projects::testing

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/process.h"
#include "projects/ages.h"
#include "projects/record_io.h"

namespace projects::testing {

// A fixed instant for tests that measure ages.
inline std::chrono::system_clock::time_point test_now() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1'760'000'000));
}

// Writes `folder`/project.json holding a fresh record modified `age` before test_now().
template <class Duration>
inline Project write_session_record(const fs::path& folder, Duration age, bool untitled = true) {
  Project record = new_project();
  record.untitled = untitled;
  record.modified_at = utc_now(test_now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(age));
  fs::create_directories(folder);
  EXPECT_TRUE(write_project_file(folder / "project.json", record).ok());
  return record;
}

// Sets a file's last write to `when`, without following a link.
inline void set_last_write(const fs::path& path, std::chrono::system_clock::time_point when) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(since_epoch.count() / 1'000'000'000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(since_epoch.count() % 1'000'000'000);
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The name of a temporary file for `target` that a write killed part-way left behind: the writer's own form,
// and no writer holds its lock any more.
inline std::string crashed_write_name(const std::string& target) { return base::temporary_name(target); }

// A write of `target` in progress in this process: its temporary file holds `content` and stays locked for as
// long as the returned object lives.
inline base::TemporaryFile live_write(const fs::path& target, std::string_view content) {
  auto created = base::TemporaryFile::create(target, 0600);
  EXPECT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(::write(created->fd(), content.data(), content.size()), static_cast<ssize_t>(content.size()));
  return std::move(created).value();
}

// This test executable's command line and environment for running only the disabled test `test` in a process of its
// own, which the caller forks and execs itself (setting up the child's descriptors and limits between the two): this
// process's environment without gtest's variables, with `variables` (name, value) in place of any of the same name,
// and with the recovery base of the env store, where ProjectsTest sets it.
class SelfRun {
 public:
  SelfRun(std::string_view test, const std::vector<std::pair<std::string, std::string>>& variables)
      : arguments_{fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + std::string(test),
                   "--gtest_also_run_disabled_tests"} {
    std::vector<std::pair<std::string, std::string>> set = variables;
    set.emplace_back("REELVANE_RECOVERY_BASE", platform::env_get("REELVANE_RECOVERY_BASE").value_or(""));
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text = *entry;
      const bool replaced = std::any_of(set.begin(), set.end(), [&](const auto& variable) {
        return text.starts_with(variable.first) && text.substr(variable.first.size()).starts_with('=');
      });
      if (!text.starts_with("GTEST_") && !replaced) environment_.emplace_back(text);
    }
    for (const auto& [name, value] : set) environment_.push_back(std::string(name).append("=").append(value));
    for (auto& argument : arguments_) argv_.push_back(argument.data());
    argv_.push_back(nullptr);
    for (auto& entry : environment_) envp_.push_back(entry.data());
    envp_.push_back(nullptr);
  }
  SelfRun(const SelfRun&) = delete;
  SelfRun& operator=(const SelfRun&) = delete;

  // What execve takes, valid while this lives.
  const char* program() const { return arguments_.front().c_str(); }
  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> arguments_;
  std::vector<std::string> environment_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

inline AgePolicy fixed_clock() {
  AgePolicy policy;
  policy.clock = test_now;
  return policy;
}

}  // namespace projects::testing
