/*
 * Checks what the cache sweep deletes and what it keeps among session folders, temporaries of
 * interrupted writes and stray files in the fallback folder. The sweep tests build a tree with
 * chosen ages, run the sweep, then compare the tree and, in most cases, the counts in
 * CacheCleanupReport. Ages count from the fixed test_now(), which fixed_clock() hands to the
 * sweep, so limits can be tested to the second or finer.
 */
#include "projects/sweep.h"

#include "projects/recents.h"

#include "base/log.h"
#include "base/temp_files.h"
#include "platform/temp_files.h"
#include "test_support.h"

namespace projects {
namespace {

using namespace projects::testing;
using std::chrono::milliseconds;
using std::chrono::seconds;

using SweepTest = ProjectsTest;

// An untitled session goes at exactly 691200 s, which is 8 days; one second less and it stays. A
// .running file or a saved record keeps the folder even at 90 days.
TEST_F(SweepTest, SessionFoldersExpireByAgeUnlessOpenOrSaved) {
  struct Case {
    const char* name;
    seconds age;
    bool untitled;
    bool running;
    bool removed;
  } cases[] = {
      {"untitled-691199s", seconds(691199), true, false, false},
      {"untitled-691200s", seconds(691200), true, false, true},
      {"untitled-open-90d", seconds(90 * 86400), true, true, false},
      {"saved-90d", seconds(90 * 86400), false, false, false},
      {"saved-past-recovery-and-orphan-ages", seconds(691200 + 46800), false, false, false},
  };
  std::uint64_t expected_bytes = 0;
  for (const auto& c : cases) {
    const fs::path folder = recovery() / c.name;
    write_session_record(folder, c.age, c.untitled);
    write_file(folder / "clips" / "clip_1_a.mp4", std::string(1000, 'v'));
    if (c.running) write_file(folder / ".running", "");
    // Measured before the sweep, as the folder is gone afterwards; project.json counts along with
    // the 1000-byte clip.
    if (c.removed) expected_bytes += dir_size(folder);
  }
  // A folder without project.json goes even when just written, whereas one whose record cannot be
  // parsed stays.
  write_file(recovery() / "no-record" / "transcription.json", std::string(24, 't'));
  expected_bytes += 24;
  write_file(recovery() / "unparsable" / "project.json", "{");
  fs::create_directories(dir() / "elsewhere" / "keep");
  write_file(dir() / "elsewhere" / "keep" / "data", "x");
  fs::create_symlink(dir() / "elsewhere" / "keep", recovery() / "link");

  const CacheCleanupReport report = sweep_orphan_caches(fixed_clock());
  for (const auto& c : cases) EXPECT_EQ(exists_no_follow(recovery() / c.name), !c.removed) << c.name;
  EXPECT_FALSE(exists_no_follow(recovery() / "no-record"));
  EXPECT_TRUE(exists_no_follow(recovery() / "unparsable" / "project.json"));
  EXPECT_TRUE(exists_no_follow(dir() / "elsewhere" / "keep" / "data"));
  EXPECT_EQ(report.recovery_folders_deleted, 2u);
  EXPECT_EQ(report.bytes_freed, expected_bytes);
  EXPECT_EQ(report.legacy_temp_files_deleted, 0u);
}

TEST_F(SweepTest, TemporaryFilesOfCrashedWritesGoFromSessionsThatStayAndBesideTheApplicationsFiles) {
  const fs::path open_session = recovery() / "open";
  write_session_record(open_session, seconds(0));
  write_file(open_session / ".running", "");
  const std::string stale = crashed_write_name("project.json");
  const std::string stale_clip = crashed_write_name("clip_1.json");
  const std::string stale_recents = crashed_write_name("recent-projects.json");
  write_file(open_session / stale, "{\"proj");
  write_file(open_session / "trims" / stale_clip, "{");
  write_file(dir() / "base" / "Reelvane" / stale_recents, "[");
  // Has to stay in scope across the sweep: the lock this object holds is what sets its file apart
  // from the crashed ones.
  const base::TemporaryFile live = live_write(open_session / "project.json", "{");  // a write in progress

  const CacheCleanupReport report = sweep_orphan_caches(fixed_clock());
  EXPECT_FALSE(exists_no_follow(open_session / stale));
  EXPECT_FALSE(exists_no_follow(open_session / "trims" / stale_clip));
  EXPECT_FALSE(exists_no_follow(dir() / "base" / "Reelvane" / stale_recents));
  EXPECT_TRUE(exists_no_follow(live.path()));
  EXPECT_TRUE(exists_no_follow(open_session / "project.json"));
  // The three stale files hold 6 + 1 + 1 = 8 bytes; the live file's byte is not counted.
  EXPECT_EQ(report.legacy_temp_files_deleted, 3u);
  EXPECT_EQ(report.bytes_freed, 8u);
  EXPECT_EQ(report.recovery_folders_deleted, 0u);
}

// A save killed part-way leaves the saved file's temporary beside it, in a folder of the user's: the start-up
// sweep removes it there for each project of the recent list, and nothing else in that folder.
TEST_F(SweepTest, TemporaryFilesOfCrashedSavesGoFromBesideTheRecentProjects) {
  const fs::path saved = dir() / "videos" / "talk.reelvane";
  write_file(saved, "{}");
  // This folder lies outside the recovery base and the fallback folder, so the entry in the recent
  // list is what leads the sweep to it.
  ASSERT_TRUE(touch_recent_project(saved, "talk", std::nullopt, test_now()).ok());
  const std::string stale = crashed_write_name("talk.reelvane");
  // Has the writer's form and no lock, but its target is not a recent project.
  const std::string other_target = crashed_write_name("notes.txt");
  write_file(saved.parent_path() / stale, "{\"proj");
  write_file(saved.parent_path() / other_target, "n");
  const base::TemporaryFile live = live_write(saved, "{");  // a save in progress
  // Starts with the project's name and ends in .tmp, yet does not come from the writer, so
  // matching on the prefix and ending alone would delete too much.
  write_file(saved.parent_path() / "talk.reelvane.old.tmp", "kept");

  const CacheCleanupReport report = sweep_orphan_caches(fixed_clock());
  EXPECT_FALSE(exists_no_follow(saved.parent_path() / stale));
  EXPECT_TRUE(exists_no_follow(saved.parent_path() / other_target));
  EXPECT_TRUE(exists_no_follow(live.path()));
  EXPECT_TRUE(exists_no_follow(saved.parent_path() / "talk.reelvane.old.tmp"));
  EXPECT_TRUE(exists_no_follow(saved));
  EXPECT_EQ(report.legacy_temp_files_deleted, 1u);
  EXPECT_EQ(report.bytes_freed, 6u);
}

// Here the limit itself is still kept, unlike that of session folders: exactly 604800 s stays and
// 1 ms more goes. A time in the future gives a negative age and stays. An old empty file counts as
// deleted but adds no bytes.
TEST_F(SweepTest, StrayFilesInTheFallbackFolderExpireAfterSevenDays) {
  const auto now = test_now();
  const fs::path cache = fallback_cache();
  struct Case {
    const char* path;
    milliseconds age;
    size_t bytes;
    bool removed;
  } cases[] = {
      {"exactly-7d.json", seconds(604800), 10, false},
      {"7d-and-a-bit.json", milliseconds(604800001), 20, true},
      {"old/nested/clip.mp4", seconds(30 * 86400), 30, true},
      {"mixed/old.txt", seconds(30 * 86400), 40, true},
      {"mixed/young.txt", seconds(60), 50, false},
      {"from-the-future.txt", seconds(-3600), 60, false},
      {"old-empty.txt", seconds(30 * 86400), 0, true},
  };
  for (const auto& c : cases) {
    write_file(cache / c.path, std::string(c.bytes, 'x'));
    // Has to follow the write, which would set the time to the present again.
    set_last_write(cache / c.path, now - c.age);
  }
  // Links are removed as links when old; the folder they point at is never entered.
  write_file(dir() / "precious" / "old.txt", "keep");
  set_last_write(dir() / "precious" / "old.txt", now - seconds(30 * 86400));
  fs::create_symlink(dir() / "precious", cache / "link-to-precious");
  // The folder named by the active project is not swept here.
  platform::env_set("REELVANE_PROJECT_CACHE", (dir() / "active").string());
  write_file(dir() / "active" / "old.txt", "x");
  set_last_write(dir() / "active" / "old.txt", now - seconds(30 * 86400));

  CacheCleanupReport report;
  sweep_legacy_temp(cache, now, fixed_clock(), report);
  for (const auto& c : cases) EXPECT_EQ(exists_no_follow(cache / c.path), !c.removed) << c.path;
  // Removing clip.mp4 empties nested and then old, so both go, while young.txt keeps mixed in
  // place.
  EXPECT_FALSE(exists_no_follow(cache / "old"));  // emptied by the sweep
  EXPECT_TRUE(exists_no_follow(cache / "mixed"));
  EXPECT_TRUE(exists_no_follow(cache));
  EXPECT_TRUE(exists_no_follow(dir() / "precious" / "old.txt"));
  EXPECT_EQ(report.legacy_temp_files_deleted, 4u);
  EXPECT_EQ(report.bytes_freed, 20u + 30u + 40u);

  // The project cache variable is still set for this full sweep; active/old.txt is 30 days old, so
  // its age alone would not save it.
  const CacheCleanupReport whole = sweep_orphan_caches(fixed_clock());
  EXPECT_TRUE(exists_no_follow(dir() / "active" / "old.txt"));
  EXPECT_EQ(whole.recovery_folders_deleted, 0u);  // no recovery root yet: only the fallback folder is swept
}

TEST_F(SweepTest, FallbackFolderOfAnotherOwnerOrALinkIsLeftAlone) {
  write_file(dir() / "victim" / "old.txt", "keep");
  set_last_write(dir() / "victim" / "old.txt", test_now() - seconds(30 * 86400));
  // The fallback path itself is the link here, not an entry inside it, so the sweep has to turn
  // away at the root. By age, old.txt would be deleted.
  fs::create_symlink(dir() / "victim", fallback_cache());
  const CacheCleanupReport report = sweep_orphan_caches(fixed_clock());
  EXPECT_TRUE(exists_no_follow(dir() / "victim" / "old.txt"));
  EXPECT_EQ(report.legacy_temp_files_deleted, 0u);
}

TEST_F(SweepTest, StartupSweepLogsOnlyWhenBytesWereFreed) {
  const fs::path log = dir() / "session.log";
  base::set_session_log_path(log);
  write_file(fallback_cache() / "empty.txt", "");
  // startup_cache_sweep is given no clock, so this age is counted from the real time and not from
  // test_now().
  set_last_write(fallback_cache() / "empty.txt", std::chrono::system_clock::now() - seconds(30 * 86400));
  startup_cache_sweep();
  EXPECT_FALSE(exists_no_follow(fallback_cache() / "empty.txt"));
  // A file was deleted but 0 bytes were freed, so the log is not even created.
  EXPECT_FALSE(exists_no_follow(log));

  write_file(fallback_cache() / "full.txt", "12345");
  set_last_write(fallback_cache() / "full.txt", std::chrono::system_clock::now() - seconds(30 * 86400));
  // The empty folder adds 1 to the folder count and nothing to the bytes; the 5 bytes come from
  // full.txt.
  fs::create_directories(recovery() / "no-record");
  startup_cache_sweep();
  // The log path outlives the test unless cleared, and TearDown removes the folder it points into.
  base::clear_session_log_path();
  EXPECT_NE(read_file(log).find("[INFO] Startup cache sweep: freed 5 bytes (1 recovery folders + 1 temp files)"),
            std::string::npos)
      << read_file(log);
}

TEST_F(SweepTest, CleanupReportKeysInOrder) {
  // Distinct values in field order, so that a key paired with the wrong field can show:
  // bytes_freed must carry 3.
  CacheCleanupReport report{1, 2, 3};
  const auto json = to_json(report);
  const auto& members = json.as_object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].first, "recovery_folders_deleted");
  EXPECT_EQ(members[1].first, "legacy_temp_files_deleted");
  EXPECT_EQ(members[2].first, "bytes_freed");
  EXPECT_EQ(members[2].second.as_unsigned(), 3u);
}

}  // namespace
}  // namespace projects
