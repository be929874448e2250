#include <cerrno>
#include <vector>

#include "base/log.h"
#include "projects/markers.h"
#include "projects/roots.h"
#include "support/command_call.h"
#include "test_support.h"

namespace projects {
namespace {

using namespace projects::testing;

using RootsTest = ProjectsTest;
using MarkersTest = ProjectsTest;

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
  EXPECT_EQ((fs::status(*made).permissions() & fs::perms::all), fs::perms::owner_all);

}

TEST_F(RootsTest, ASharedCacheNameTakenBySomeoneElseIsReplacedByAPrivateFolderThatGetTempDirAnswers) {
  fs::create_directories(dir() / "theirs");
  fs::create_symlink(dir() / "theirs", fallback_cache());  // a link planted in the shared folder is never used
  auto made = ensure_project_cache_root();
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_NE(*made, fallback_cache());
  EXPECT_EQ(made->parent_path(), fallback_cache().parent_path());
  EXPECT_TRUE(made->filename().string().starts_with("reelvane-")) << *made;
  EXPECT_EQ((fs::symlink_status(*made).permissions() & fs::perms::all), fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(dir() / "theirs"));
  // Every later look-up of the run names the folder actually used, and ensuring it again keeps it.
  EXPECT_EQ(project_cache_root(), *made);
  auto answer = testing_support::call_command("get_temp_dir");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "\"" + made->string() + "\"");
  EXPECT_EQ(ensure_project_cache_root().value(), *made);
}

TEST_F(RootsTest, RecoveryRootUsesTheBaseVariableThenTheLocalDataFolder) {
  EXPECT_EQ(recovery_root().value(), recovery());
  platform::env_unset("REELVANE_RECOVERY_BASE");
  const char* saved = ::getenv("XDG_DATA_HOME");
  std::string saved_value = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", (dir() / "data").c_str(), 1);
  EXPECT_EQ(recovery_root().value(), dir() / "data" / "Reelvane" / "recovery");
  if (saved)
    ::setenv("XDG_DATA_HOME", saved_value.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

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
  write_file(folder / ".running", "stale");
  ASSERT_TRUE(write_marker(folder, ".running").ok());
  EXPECT_EQ(fs::file_size(folder / ".running"), 0u);
  ASSERT_TRUE(clear_running_marker(folder).ok());
  EXPECT_FALSE(has_marker(folder, ".running"));
  EXPECT_TRUE(clear_running_marker(folder).ok());  // nothing to clear is fine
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

  const fs::path refused[] = {outside,        recovery() / "link-to-outside", recovery(),
                              session / "..", dir() / "base",                  session / "link" / "..",
                              session / "link" / ".." / "keep", session / ".", recovery() / "." / session.filename()};
  for (const auto& path : refused) {
    auto result = discard_session_folder(path);
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_EQ(result.error(), "Refusing to delete a folder outside the recovery folder: " + path.string());
  }
  EXPECT_EQ(read_file(outside / "work.txt"), "mine");
  EXPECT_TRUE(exists_no_follow(session / "project.json"));

  EXPECT_TRUE(discard_session_folder(dir() / "does-not-exist").ok());
  EXPECT_FALSE(exists_no_follow(dir() / "does-not-exist"));
  ASSERT_TRUE(discard_session_folder(session).ok());
  EXPECT_FALSE(exists_no_follow(session));
}

TEST_F(MarkersTest, LockedFolderIsRetriedThenDeferred) {
  const fs::path log = dir() / "session.log";
  base::set_session_log_path(log);
  const struct {
    int error;
    int expected_attempts;
  } cases[] = {{EBUSY, 6}, {EACCES, 6}, {EROFS, 1}};
  for (const auto& c : cases) {
    const fs::path session = recovery() / "0b9f3c1e-5a4d-4c2b-9e8f-1a2b3c4d5e6f";
    write_file(session / "project.json", "{}");
    write_file(session / ".running", "");
    int attempts = 0;
    std::vector<std::chrono::milliseconds> pauses;
    DiscardOptions options;
    options.remove_tree = [&](const fs::path&) {
      ++attempts;
      return std::error_code(c.error, std::generic_category());
    };
    options.pause = [&](std::chrono::milliseconds wait) { pauses.push_back(wait); };
    ASSERT_TRUE(discard_session_folder(session, options).ok());
    EXPECT_EQ(attempts, c.expected_attempts) << c.error;
    EXPECT_EQ(pauses.size(), static_cast<size_t>(c.expected_attempts - 1));
    for (auto wait : pauses) EXPECT_EQ(wait, std::chrono::milliseconds(150));
    EXPECT_TRUE(has_marker(session, ".discard"));
    EXPECT_FALSE(has_marker(session, ".running"));
    fs::remove_all(session);
  }
  base::clear_session_log_path();
  const std::string text = read_file(log);
  EXPECT_NE(text.find("[WARN] Recovery folder locked; deletion deferred to next launch (Device or resource busy "
                      "(os error 16))"),
            std::string::npos)
      << text;
}

TEST_F(MarkersTest, DiscardThatCannotEvenMarkTheFolderFailsWithTheRemovalError) {
  const fs::path log = dir() / "session.log";
  base::set_session_log_path(log);
  const fs::path session = recovery() / "0b9f3c1e-5a4d-4c2b-9e8f-1a2b3c4d5e6f";
  write_file(session / ".running", "");
  fs::create_directories(session / ".discard");  // the marker cannot be written as a file
  DiscardOptions options;
  options.remove_tree = [](const fs::path&) { return std::error_code(EBUSY, std::generic_category()); };
  options.pause = [](std::chrono::milliseconds) {};
  auto result = discard_session_folder(session, options);
  base::clear_session_log_path();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "Reelvane could not discard this recovered session because a file is still in use. Close any app using "
            "the project files and try again. (Device or resource busy (os error 16))");
  EXPECT_TRUE(has_marker(session, ".running"));  // nothing further is changed
  EXPECT_FALSE(exists_no_follow(log));           // and no deferral is logged
}

TEST_F(MarkersTest, PurgeRemovesTheWholeRecoveryRoot) {
  EXPECT_TRUE(purge_recovery_root().ok());  // missing root: nothing to do
  write_file(recovery() / "a" / "project.json", "{}");
  write_file(recovery() / "b" / ".running", "");
  ASSERT_TRUE(purge_recovery_root().ok());
  EXPECT_FALSE(exists_no_follow(recovery()));
  EXPECT_TRUE(exists_no_follow(dir() / "base" / "Reelvane"));
}

}  // namespace
}  // namespace projects
