/*
 * Checks where the cache and recovery roots lie, which names and paths are accepted as session
 * folders, and how a session is discarded. A discard first renames the folder to a set-aside name
 * inside the recovery root and then removes it, retrying errors that may pass. What cannot be
 * removed is marked `.discard`, and the next recovery check or cache sweep finishes the work. The
 * tests replace single steps through DiscardOptions to force failures, or kill a real discard
 * running in a child process.
 */
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/log.h"
#include "platform/process.h"
#include "projects/markers.h"
#include "projects/recovery.h"
#include "projects/roots.h"
#include "projects/sweep.h"
#include "support/command_call.h"
#include "support/eventually.h"
#include "test_support.h"

namespace projects {
namespace {

using namespace projects::testing;

using RootsTest = ProjectsTest;
using MarkersTest = ProjectsTest;

// The variable is looked up on each call, so setting, spoiling and unsetting it changes the answer
// within one run.
TEST_F(RootsTest, ProjectCacheRootFollowsTheVariable) {
  EXPECT_EQ(project_cache_root(), fallback_cache());
  EXPECT_EQ(project_cache_root_text(), fallback_cache().string());

  platform::env_set("REELVANE_PROJECT_CACHE", "/nowhere/at/all");  // returned even though it does not exist
  EXPECT_EQ(project_cache_root(), fs::path("/nowhere/at/all"));
  EXPECT_EQ(project_cache_root_text(), "/nowhere/at/all");

  platform::env_set("REELVANE_PROJECT_CACHE", "/bad\xff/name");  // not UTF-8: ignored as if absent
  EXPECT_EQ(project_cache_root(), fallback_cache());

  platform::env_unset("REELVANE_PROJECT_CACHE");
  EXPECT_EQ(project_cache_root(), fallback_cache());
  EXPECT_FALSE(exists_no_follow(fallback_cache()));  // the lookups create nothing
}

TEST_F(RootsTest, EnsuredFallbackCacheRootIsPrivate) {
  auto made = ensure_project_cache_root();
  ASSERT_TRUE(made.ok()) << made.error();
  // The mode must be exactly 0700: no access for the group or others.
  EXPECT_EQ((fs::status(*made).permissions() & fs::perms::all), fs::perms::owner_all);
}

TEST_F(RootsTest, ASharedCacheNameTakenBySomeoneElseIsReplacedByAPrivateFolderThatGetTempDirAnswers) {
  fs::create_directories(dir() / "theirs");
  fs::create_symlink(dir() / "theirs", fallback_cache());  // a link planted in the shared folder is never used
  auto made = ensure_project_cache_root();
  ASSERT_TRUE(made.ok()) << made.error();
  // A taken name is no error: a new folder is made beside it, under a name of its own.
  EXPECT_NE(*made, fallback_cache());
  EXPECT_EQ(made->parent_path(), fallback_cache().parent_path());
  EXPECT_TRUE(made->filename().string().starts_with("reelvane-")) << *made;
  // symlink_status looks at the entry itself, so a link to a private folder would not pass for
  // one.
  EXPECT_EQ((fs::symlink_status(*made).permissions() & fs::perms::all), fs::perms::owner_all);
  // Nothing may have been written through the link into the other folder.
  EXPECT_TRUE(fs::is_empty(dir() / "theirs"));
  // Every later look-up of the run names the folder actually used, and ensuring it again keeps it.
  EXPECT_EQ(project_cache_root(), *made);
  auto answer = testing_support::call_command("get_temp_dir");
  ASSERT_TRUE(answer.ok) << answer.text;
  // The command answers in JSON, hence the quotes around the path.
  EXPECT_EQ(answer.text, "\"" + made->string() + "\"");
  EXPECT_EQ(ensure_project_cache_root().value(), *made);
}

TEST_F(RootsTest, RecoveryRootUsesTheBaseVariableThenTheLocalDataFolder) {
  EXPECT_EQ(recovery_root().value(), recovery());
  platform::env_unset("REELVANE_RECOVERY_BASE");
  const char* saved = ::getenv("XDG_DATA_HOME");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  std::string saved_value = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", (dir() / "data").c_str(), 1);
  EXPECT_EQ(recovery_root().value(), dir() / "data" / "Reelvane" / "recovery");
  // Other tests share this process, so the variable goes back to its former state; one that was
  // absent is unset, not left empty.
  if (saved)
    ::setenv("XDG_DATA_HOME", saved_value.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

// The id is read from a project file and becomes a folder name, so anything but hex digits grouped
// 8-4-4-4-12 by hyphens is refused. Letter case is free. Two of the refused ids have the right
// length of 36 but hold a slash, which would make them a path.
TEST_F(RootsTest, OnlyPlainUuidsNameSessionFolders) {
  const struct {
    const char* id;
    bool plain;
  } cases[] = {
      {"0b9f3c1e-5a4d-4c2b-9e8f-1a2b3c4d5e6f", true},
      {"0B9F3C1E-5A4D-4C2B-9E8F-1A2B3C4D5E6F", true},
      {"..", false},
      {"../../../etc", false},
      {"0b9f3c1e-5a4d-4c2b-9e8f-1a2b3c4d5e6/", false},
      {"0b9f3c1e/5a4d-4c2b-9e8f-1a2b3c4d5e6f", false},
      {"0b9f3c1e5a4d4c2b9e8f1a2b3c4d5e6f", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(session_folder_for(c.id).ok(), c.plain) << c.id;
  auto refused = session_folder_for("../outside");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "invalid project id in project file: ../outside");
}

TEST_F(MarkersTest, MarkersAreCreatedTruncatedAndCleared) {
  const fs::path folder = recovery() / "0b9f3c1e-5a4d-4c2b-9e8f-1a2b3c4d5e6f";
  fs::create_directories(folder);
  // Old content makes the size check below meaningful: the marker must be emptied, not just left
  // in place.
  write_file(folder / ".running", "stale");
  ASSERT_TRUE(write_marker(folder, ".running").ok());
  EXPECT_EQ(fs::file_size(folder / ".running"), 0u);
  ASSERT_TRUE(clear_running_marker(folder).ok());
  EXPECT_FALSE(has_marker(folder, ".running"));
  EXPECT_TRUE(clear_running_marker(folder).ok());  // nothing to clear is fine
  // Writing a marker does not create a missing folder.
  EXPECT_FALSE(write_marker(dir() / "no-such-folder", ".running").ok());
}

TEST_F(MarkersTest, DiscardDeletesOnlyDirectChildrenOfTheRecoveryRoot) {
  const fs::path session = recovery() / "0b9f3c1e-5a4d-4c2b-9e8f-1a2b3c4d5e6f";
  write_file(session / "project.json", "{}");
  const fs::path outside = dir() / "Documents" / "keep";
  write_file(outside / "work.txt", "mine");
  fs::create_symlink(outside, recovery() / "link-to-outside");
  // A link inside a session: "<session>/<link>/.." is the folder above the link's target, not the session.
  fs::create_symlink(outside, session / "link");

  // Besides places that really lie elsewhere, the list holds spellings that do lead to the
  // session, such as its path with a "." at the end or in the middle. These are refused too: the
  // path must name a direct child of the root plainly, since ".." after a link leads somewhere
  // other than the text suggests.
  const fs::path refused[] = {outside,
                              recovery() / "link-to-outside",
                              recovery(),
                              session / "..",
                              dir() / "base",
                              session / "link" / "..",
                              session / "link" / ".." / "keep",
                              session / ".",
                              recovery() / "." / session.filename()};
  for (const auto& path : refused) {
    auto result = discard_session_folder(path);
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_EQ(result.error(), "Refusing to delete a folder outside the recovery folder: " + path.string());
  }
  // The refusals must have deleted nothing, neither outside the root nor in the session.
  EXPECT_EQ(read_file(outside / "work.txt"), "mine");
  EXPECT_TRUE(exists_no_follow(session / "project.json"));

  // A path that does not exist counts as already discarded, even outside the recovery root.
  EXPECT_TRUE(discard_session_folder(dir() / "does-not-exist").ok());
  EXPECT_FALSE(exists_no_follow(dir() / "does-not-exist"));
  ASSERT_TRUE(discard_session_folder(session).ok());
  EXPECT_FALSE(exists_no_follow(session));
}

// The entries of the recovery root.
std::vector<fs::path> entries_of(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code ec;
  // With the error code, a missing root gives an empty list instead of an exception.
  for (const auto& entry : fs::directory_iterator(root, ec)) found.push_back(entry.path());
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(found.begin(), found.end());
  return found;
}

// The real set-aside step, for cases that block only the removal. It reports failure by its return
// value, as DiscardOptions expects.
std::error_code rename_for_real(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

TEST_F(MarkersTest, LockedFolderIsRetriedThenDeferred) {
  const fs::path log = dir() / "session.log";
  base::set_session_log_path(log);
  // The removal of the folder set aside is blocked, or setting it aside is: whatever stays is marked for the next
  // start, and a folder that could not be set aside is left whole.
  enum class Blocked { Removal, SettingAside };
  // EBUSY and EACCES may pass, so they get six attempts. EROFS and EXDEV will not change by
  // waiting and end the attempts after the first.
  const struct {
    Blocked blocked;
    int error;
    int expected_attempts;
  } cases[] = {{Blocked::Removal, EBUSY, 6},
               {Blocked::Removal, EACCES, 6},
               {Blocked::Removal, EROFS, 1},
               {Blocked::SettingAside, EBUSY, 6},
               {Blocked::SettingAside, EXDEV, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.blocked == Blocked::Removal ? "removal" : "setting aside") + " blocked by " +
                 std::to_string(c.error));
    const fs::path session = recovery() / "0b9f3c1e-5a4d-4c2b-9e8f-1a2b3c4d5e6f";
    write_session_record(session, std::chrono::seconds(0));
    write_file(session / ".running", "");
    // Counts calls of the blocked step only; a rename that really happens is not counted.
    int attempts = 0;
    std::vector<fs::path> removed;
    std::vector<std::chrono::milliseconds> pauses;
    const std::error_code blocked(c.error, std::generic_category());
    DiscardOptions options;
    options.set_aside = [&](const fs::path& from, const fs::path& to) {
      if (c.blocked == Blocked::Removal) return rename_for_real(from, to);
      ++attempts;
      return blocked;
    };
    options.remove_tree = [&](const fs::path& folder) {
      ++attempts;
      removed.push_back(folder);
      return blocked;
    };
    // Records each wait instead of sleeping; for real, six attempts would wait 5 x 150 = 750 ms.
    options.pause = [&](std::chrono::milliseconds wait) { pauses.push_back(wait); };
    // A deferred deletion is a success for the caller, although the folder is still on disk.
    ASSERT_TRUE(discard_session_folder(session, options).ok());
    EXPECT_EQ(attempts, c.expected_attempts);
    // Pauses lie between attempts, with none after the last: six attempts give five, one attempt
    // gives none.
    EXPECT_EQ(pauses.size(), static_cast<size_t>(c.expected_attempts - 1));
    for (auto wait : pauses) EXPECT_EQ(wait, std::chrono::milliseconds(150));

    const auto left = entries_of(recovery());
    ASSERT_EQ(left.size(), 1u);
    if (c.blocked == Blocked::Removal) {
      EXPECT_TRUE(is_set_aside_for_discard(left[0])) << left[0];
      // All retries work on the one folder set aside; no new name is made for each attempt.
      EXPECT_EQ(removed, std::vector<fs::path>(static_cast<size_t>(c.expected_attempts), left[0]));
    } else {
      EXPECT_EQ(left[0], session);
      // If the folder cannot be set aside, removal is not tried, because it could leave a
      // half-deleted session under its own name.
      EXPECT_TRUE(removed.empty());
    }
    EXPECT_TRUE(has_marker(left[0], ".discard"));
    // `.running` has to go, or the folder would still look like a session left open by a crash.
    EXPECT_FALSE(has_marker(left[0], ".running"));
    EXPECT_TRUE(exists_no_follow(left[0] / "project.json"));
    // The next recovery check offers nothing back and deletes it.
    auto offered = list_recoverable_sessions();
    ASSERT_TRUE(offered.ok()) << offered.error();
    EXPECT_TRUE(offered->empty());
    // The next case reuses the same session id and expects a single entry, so the root must be
    // empty again.
    EXPECT_TRUE(entries_of(recovery()).empty());
  }
  base::clear_session_log_path();
  const std::string text = read_file(log);
  // The log path stays set through the loop, so the log gathers the lines of all cases; this looks
  // for the one that EBUSY, error 16, leaves.
  EXPECT_NE(text.find("[WARN] Recovery folder locked; deletion deferred to next launch (Device or resource busy "
                      "(os error 16))"),
            std::string::npos)
      << text;
}

TEST_F(MarkersTest, DiscardThatCannotSetAsideNorMarkTheFolderFailsWithTheRemovalError) {
  const fs::path log = dir() / "session.log";
  base::set_session_log_path(log);
  const fs::path session = recovery() / "0b9f3c1e-5a4d-4c2b-9e8f-1a2b3c4d5e6f";
  write_file(session / ".running", "");
  fs::create_directories(session / ".discard");  // the marker cannot be written as a file
  DiscardOptions options;
  // With both steps failing and the marker blocked, the discard can neither finish nor be
  // deferred, so it has to report an error.
  options.set_aside = [](const fs::path&, const fs::path&) { return std::error_code(EBUSY, std::generic_category()); };
  options.remove_tree = [](const fs::path&) { return std::error_code(EBUSY, std::generic_category()); };
  options.pause = [](std::chrono::milliseconds) {};
  auto result = discard_session_folder(session, options);
  // Done before the assertions, as a failing ASSERT leaves the test at once and would keep the log
  // path set for later tests.
  base::clear_session_log_path();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "Reelvane could not discard this recovered session because a file is still in use. Close any app using "
            "the project files and try again. (Device or resource busy (os error 16))");
  EXPECT_TRUE(has_marker(session, ".running"));  // nothing further is changed
  EXPECT_FALSE(exists_no_follow(log));           // and no deferral is logged
}

// An untitled session as work leaves it: its record, `.running`, and worker outputs in sub-folders.
fs::path session_with_work(int folders, int files_each) {
  auto session = create_untitled_session();
  EXPECT_TRUE(session.ok()) << session.error();
  for (int f = 0; f < folders; ++f) {
    // Three folders of four files give 12 clips; transcription.json is added beside them in the
    // session folder itself.
    const fs::path folder = *session / ("clips-" + std::to_string(f));
    fs::create_directories(folder);
    for (int i = 0; i < files_each; ++i) write_file(folder / ("clip_" + std::to_string(i) + ".mp4"), "video");
  }
  write_file(*session / "transcription.json", "{}");
  return *session;
}

// Thrown by a removal to stop a discard where it stands, as a kill of the process would.
struct Killed {};

TEST_F(MarkersTest, ADiscardCutShortAtAnyMomentIsNeverOfferedBackAndTheNextStartFinishesIt) {
  // Either check may be the first to meet the leftovers at a start, so each has to be able to
  // finish the discard without the other.
  enum class NextStart { Sweep, RecoveryCheck };
  // How much of the tree the removal had deleted when the discard stopped: files in order, the work first, the
  // record and `.running` last (-1: all but those two; -2: every file).
  const struct {
    const char* moment;
    int deleted;
    NextStart finishing;
  } cases[] = {{"before anything was deleted", 0, NextStart::Sweep},
               {"after one file", 1, NextStart::RecoveryCheck},
               {"after the work, before the record and its marker", -1, NextStart::Sweep},
               {"after every file, the folders left", -2, NextStart::RecoveryCheck}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moment);
    const fs::path session = session_with_work(3, 4);
    DiscardOptions options;
    // Only the removal is replaced. The rename before it is the real one, so this gets the
    // set-aside folder.
    options.remove_tree = [&](const fs::path& folder) -> std::error_code {
      std::vector<fs::path> work, last;
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Folders are skipped, so even the case that deletes every file leaves the empty tree
        // behind.
        if (!entry.is_regular_file()) continue;
        const auto name = entry.path().filename();
        (name == "project.json" || name == ".running" ? last : work).push_back(entry.path());
      }
      // Sorted so that the same files go first on each run.
      std::sort(work.begin(), work.end());
      std::sort(last.begin(), last.end());
      // Turns the negative codes into counts: -1 stops after the last work file, -2 after the
      // record and `.running` as well. 0 and 1 are used as they are.
      const size_t count = c.deleted == -1   ? work.size()
                           : c.deleted == -2 ? work.size() + last.size()
                                             : static_cast<size_t>(c.deleted);
      // Appending these two puts them last, so a folder that has lost its work can still carry a
      // record and `.running`, the signs of a session to recover.
      work.insert(work.end(), last.begin(), last.end());
      for (size_t i = 0; i < count; ++i) fs::remove(work[i]);
      // An exception, not an error code: a returned error would lead to retries and a `.discard`
      // marker, which a killed process never gets to write.
      throw Killed{};
    };
    EXPECT_THROW((void)discard_session_folder(session, options), Killed);

    // Nothing is left under the session's own name for an open to find half deleted.
    EXPECT_FALSE(exists_no_follow(session));
    // The sweep must clear the root and report one folder before the recovery check runs. In the
    // other cases no sweep is made, so the check below does the deleting.
    if (c.finishing == NextStart::Sweep) {
      const CacheCleanupReport report = sweep_orphan_caches();
      EXPECT_EQ(report.recovery_folders_deleted, 1u);
      EXPECT_TRUE(entries_of(recovery()).empty());
    }
    auto offered = list_recoverable_sessions();
    ASSERT_TRUE(offered.ok()) << offered.error();
    EXPECT_TRUE(offered->empty()) << offered->front().folder;
    EXPECT_TRUE(entries_of(recovery()).empty());
  }
}

// Carries the folder to the child process and also marks a run as that child.
constexpr const char* kDiscardingVariable = "RV_TEST_DISCARDING";

// A process that discards one session folder, started only by the test below, which kills it mid-way.
TEST(KilledDiscard, DISABLED_Discarder) {
  const char* folder = std::getenv(kDiscardingVariable);
  // Without the variable this is an ordinary run with disabled tests included, and there is
  // nothing to discard.
  if (folder == nullptr) GTEST_SKIP();
  // This test has no fixture to set the recovery root, so it depends on the environment handed
  // over by the parent. With another root the discard would be refused.
  platform::env_reload_from_process();
  (void)discard_session_folder(folder);
}

TEST_F(MarkersTest, ADiscardKilledOnceItHasBegunIsNeverOfferedBackAndTheNextStartFinishesIt) {
  // A tree large enough that its removal is still going on when the kill arrives.
  const fs::path session = session_with_work(200, 100);
  // The watch is set up before the child starts, so its first change cannot be missed.
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The discard has begun: the session was moved, or an entry of it deleted.
  ASSERT_GE(::inotify_add_watch(watch, session.c_str(), IN_DELETE | IN_MOVE_SELF | IN_DELETE_SELF), 0);

  platform::SpawnOptions options;
  // The child is this same test program, narrowed by the filter to the one disabled test.
  options.program = fs::read_symlink("/proc/self/exe");
  options.args = {"--gtest_filter=KilledDiscard.DISABLED_Discarder", "--gtest_also_run_disabled_tests"};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    // GoogleTest takes settings such as filters, shards and report files from GTEST_ variables,
    // which could skip the child's test or overwrite the parent's report. The recovery base is
    // left out because it is added below.
    if (text.starts_with("GTEST_") || text.starts_with("REELVANE_RECOVERY_BASE=")) continue;
    options.environment.emplace_back(text);
  }
  options.environment.push_back(std::string(kDiscardingVariable) + "=" + session.string());
  // Uses the value this process works with, so that both sides agree on the recovery root.
  options.environment.push_back("REELVANE_RECOVERY_BASE=" + platform::env_get("REELVANE_RECOVERY_BASE").value_or(""));
  options.stdout_mode = platform::ChildStdio::Null;
  auto child = platform::spawn_process(options);
  ASSERT_TRUE(child.ok()) << child.error();

  pollfd ready{watch, POLLIN, 0};
  const auto limit = testing_support::scaled(std::chrono::seconds(60));
  // poll returns 1 once an event is there and 0 when the time runs out.
  ASSERT_EQ(::poll(&ready, 1, static_cast<int>(limit.count())), 1) << "the discard never began";
  ::kill(static_cast<pid_t>((*child)->pid()), SIGKILL);  // our own unreaped child
  // Waiting for the child ensures that nothing is still deleting while the folders are checked.
  const auto status = (*child)->wait();
  ::close(watch);
  // Most often it dies mid-way; a discard that won the race ended by itself.
  EXPECT_TRUE(status.signal == SIGKILL || status.success()) << status.signal;

  // Holds for a kill at any point after the first event, since the rename comes before any
  // deletion.
  EXPECT_FALSE(exists_no_follow(session));
  auto offered = list_recoverable_sessions();
  ASSERT_TRUE(offered.ok()) << offered.error();
  EXPECT_TRUE(offered->empty()) << offered->front().folder;
  (void)sweep_orphan_caches();
  // Whatever the recovery check left, the sweep has removed.
  EXPECT_TRUE(entries_of(recovery()).empty());
}

TEST_F(MarkersTest, PurgeRemovesTheWholeRecoveryRoot) {
  EXPECT_TRUE(purge_recovery_root().ok());  // missing root: nothing to do
  // One folder has only a record and the other only `.running`: the purge takes both, whatever
  // state they are in.
  write_file(recovery() / "a" / "project.json", "{}");
  write_file(recovery() / "b" / ".running", "");
  ASSERT_TRUE(purge_recovery_root().ok());
  EXPECT_FALSE(exists_no_follow(recovery()));
  // The parent stays, as it also holds the list of recent projects.
  EXPECT_TRUE(exists_no_follow(dir() / "base" / "Reelvane"));
}

}  // namespace
}  // namespace projects
