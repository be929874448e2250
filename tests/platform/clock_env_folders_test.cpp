/*
 * Checks the local time text, the store that holds a copy of the environment, the known folders
 * and the creation of private folders. Most tests set process variables first and then ask the
 * platform code what it makes of them. For the store the order matters: a reload takes the copy,
 * and later changes on either side stay on that side.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <regex>

#include "base/clock.h"
#include "platform/env_store.h"
#include "platform/folders.h"
#include "platform/web_window.h"
#include "support/temp_dir.h"

namespace {

TEST(LocalTimeText, CutsMillisecondsWithoutRounding) {
  using namespace std::chrono;
  // The text is in local time, so the zone is fixed, and tzset makes the C library take it up
  // before the first conversion.
  setenv("TZ", "UTC", 1);
  tzset();
  const auto when = system_clock::time_point(seconds(1772874302)) + microseconds(41999);
  EXPECT_EQ(base::local_time_ms_text(when), "2026-03-07 09:05:02.041");
  // 999999 microseconds would round up to the next second, 03.000; cutting keeps 02.999.
  const auto almost = system_clock::time_point(seconds(1772874302)) + microseconds(999999);
  EXPECT_EQ(base::local_time_ms_text(almost), "2026-03-07 09:05:02.999");
  EXPECT_TRUE(std::regex_match(base::local_time_ms_text(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})")));
}

TEST(EnvStore, ChangesReachSnapshotsButNotTheProcessEnvironment) {
  setenv("RV_TEST_ORIGINAL", "from-process", 1);
  platform::env_reload_from_process();
  EXPECT_EQ(platform::env_get("RV_TEST_ORIGINAL").value_or(""), "from-process");

  // The value itself holds a '=', so only the first one in "RV_TEST_ADDED=a=b" separates name from
  // value.
  platform::env_set("RV_TEST_ADDED", "a=b");
  platform::env_unset("RV_TEST_ORIGINAL");
  const auto snapshot = platform::env_snapshot();
  EXPECT_NE(std::find(snapshot.begin(), snapshot.end(), "RV_TEST_ADDED=a=b"), snapshot.end());
  // rfind with position 0 can match only at the start, so this asks whether the entry begins with
  // the name.
  for (const auto& entry : snapshot) EXPECT_NE(entry.rfind("RV_TEST_ORIGINAL=", 0), 0u);
  EXPECT_EQ(getenv("RV_TEST_ADDED"), nullptr);
  EXPECT_STREQ(getenv("RV_TEST_ORIGINAL"), "from-process");
}

TEST(EnvStore, TheWebEnginesArenaBoundReachesItsProcessesButNotTheWorkers) {
  // Set in the process environment only when the person's environment holds no bound of its own; the workers'
  // environment is the person's in both cases.
  const struct {
    const char* inherited;  // nullptr: unset
    const char* process;
    std::optional<std::string> workers;
  } cases[] = {
      {nullptr, platform::kWebEngineMallocArenas, std::nullopt},
      {"8", "8", "8"},
  };
  for (const auto& c : cases) {
    if (c.inherited != nullptr) {
      setenv(platform::kMallocArenasVariable, c.inherited, 1);
    } else {
      unsetenv(platform::kMallocArenasVariable);
    }
    // The copy for the workers is taken before the bound is set. The other way round, the first
    // case would find the web engine's bound in the workers' environment too.
    platform::env_reload_from_process();
    platform::bound_web_engine_malloc_arenas();
    EXPECT_STREQ(getenv(platform::kMallocArenasVariable), c.process);
    EXPECT_EQ(platform::env_get(platform::kMallocArenasVariable), c.workers);
    const auto snapshot = platform::env_snapshot();
    const bool given = std::any_of(snapshot.begin(), snapshot.end(), [](const std::string& entry) {
      return entry.rfind(std::string(platform::kMallocArenasVariable) + "=", 0) == 0;
    });
    EXPECT_EQ(given, c.workers.has_value());
  }
  // Clears the variable and takes a new copy, so that the "8" of the last case does not reach
  // later tests.
  unsetenv(platform::kMallocArenasVariable);
  platform::env_reload_from_process();
}

TEST(KnownFolders, FollowTheXdgVariablesAndFallBackToHome) {
  setenv("XDG_DATA_HOME", "/x/data", 1);
  setenv("XDG_CONFIG_HOME", "/x/config", 1);
  setenv("TMPDIR", "/x/tmp", 1);
  EXPECT_EQ(platform::local_data_dir().value(), "/x/data");
  EXPECT_EQ(platform::roaming_data_dir().value(), "/x/config");
  EXPECT_EQ(platform::temp_dir(), "/x/tmp");
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("TMPDIR");
  setenv("HOME", "/x/home", 1);
  EXPECT_EQ(platform::local_data_dir().value(), "/x/home/.local/share");
  EXPECT_EQ(platform::roaming_data_dir().value(), "/x/home/.config");
  EXPECT_EQ(platform::temp_dir(), "/tmp");

  // A relative path in an XDG variable counts as unset. The data folder then falls back to HOME,
  // while the runtime folder has no fallback and gives no value.
  setenv("XDG_DATA_HOME", "relative/data", 1);
  setenv("XDG_RUNTIME_DIR", "relative/run", 1);
  EXPECT_EQ(platform::local_data_dir().value(), "/x/home/.local/share");
  EXPECT_FALSE(platform::runtime_dir().has_value());
}

TEST(PrivateDir, CreatesOwnerOnlyFolderAndRefusesALink) {
  testing_support::TempDir temp;
  // "a" does not exist yet, so the missing parent has to be created as well.
  const auto folder = temp / "a" / "private";
  ASSERT_TRUE(platform::ensure_private_dir(folder).ok());
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A folder that already exists with wider permissions must be narrowed to 0700 again, not merely
  // accepted.
  chmod(folder.c_str(), 0755);
  ASSERT_TRUE(platform::ensure_private_dir(folder).ok());
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // The link points to a folder that has just passed, so the refusal can only be due to the link
  // itself.
  const auto link = temp / "link";
  std::filesystem::create_directory_symlink(folder, link);
  EXPECT_FALSE(platform::ensure_private_dir(link).ok());
}

}  // namespace
