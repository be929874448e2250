#include "projects/recovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "projects/project_commands.h"
#include "projects/recents.h"
#include "projects/roots.h"
#include "projects/sweep.h"
#include "test_support.h"

namespace projects {
namespace {

using namespace projects::testing;
using std::chrono::milliseconds;
using std::chrono::seconds;

using RecoveryTest = ProjectsTest;

TEST_F(RecoveryTest, UntitledProjectsAreFreshOpenSessions) {
  auto first = create_untitled_project();
  auto second = create_untitled_project();
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(first->project_id, second->project_id);
  for (const auto& info : {*first, *second}) {
    EXPECT_EQ(info.path, info.cache_folder);
    EXPECT_EQ(info.path, recovery() / info.project_id);
    EXPECT_EQ(info.name, "Untitled");
    EXPECT_TRUE(info.untitled);
    EXPECT_TRUE(exists_no_follow(info.path / ".running"));
    EXPECT_TRUE(exists_no_follow(info.path / "project.json"));
  }
  auto json = to_json(*first);
  ASSERT_TRUE(json.ok());
  const std::string modified = json->find("modified_at")->as_string();
  EXPECT_EQ(modified.substr(modified.size() - 6), "+00:00");
  EXPECT_EQ(json->as_object().front().first, "path");
}

TEST_F(RecoveryTest, RecoveryCheckOffersYoungSessionsAndExpiresOldOnes) {
  struct Case {
    const char* name;
    milliseconds age;
    bool untitled;
    bool running;
    bool discard;
    bool listed;
    bool folder_kept;
    bool running_kept;
  } cases[] = {
      {"untitled-46799s", seconds(46799), true, true, false, true, true, true},
      {"untitled-46799.9s", milliseconds(46799900), true, true, false, true, true, true},
      {"untitled-46800s", seconds(46800), true, true, false, false, false, false},
      {"saved-46800s", seconds(46800), false, true, false, false, true, false},
      {"saved-30d", seconds(30 * 86400), false, true, false, false, true, false},
      {"future", seconds(-3600), true, true, false, true, true, true},
      {"half-second-ahead", milliseconds(-500), true, true, false, true, true, true},
      {"closed", seconds(60), true, false, false, false, true, false},
      {"discarded", seconds(60), true, true, true, false, false, false},
  };
  std::map<std::string, fs::path> folders;
  for (const auto& c : cases) {
    const fs::path folder = recovery() / c.name;
    write_session_record(folder, c.age, c.untitled);
    if (c.running) write_file(folder / ".running", "");
    if (c.discard) write_file(folder / ".discard", "");
    folders[c.name] = folder;
  }
  write_file(recovery() / "running-without-record" / ".running", "");
  write_file(recovery() / "unreadable" / ".running", "");
  write_file(recovery() / "unreadable" / "project.json", "{not json");
  write_file(recovery() / "plain-file", "x");

  auto sessions = list_recoverable_sessions(fixed_clock());
  ASSERT_TRUE(sessions.ok()) << sessions.error();
  for (const auto& c : cases) {
    const fs::path folder = folders[c.name];
    const bool listed =
        std::any_of(sessions->begin(), sessions->end(), [&](const RecoverySession& s) { return s.folder == folder; });
    EXPECT_EQ(listed, c.listed) << c.name;
    EXPECT_EQ(exists_no_follow(folder), c.folder_kept) << c.name;
    EXPECT_EQ(exists_no_follow(folder / ".running"), c.running_kept) << c.name;
  }
  EXPECT_TRUE(exists_no_follow(recovery() / "running-without-record" / ".running"));
  EXPECT_TRUE(exists_no_follow(recovery() / "unreadable" / "project.json"));
  EXPECT_EQ(sessions->size(), 4u);

  auto reply = recovery_check_json(*sessions);
  ASSERT_TRUE(reply.ok());
  const auto& first = reply->find("untitled_recoveries")->as_array().front();
  const std::string modified = first.find("modified_at")->as_string();
  EXPECT_EQ(modified.back(), 'Z');
}

TEST_F(RecoveryTest, RecoveryCheckOfAMissingOrFileOnlyRootIsEmpty) {
  auto none = list_recoverable_sessions(fixed_clock());
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  write_file(recovery() / "stray.txt", "x");
  auto files_only = list_recoverable_sessions(fixed_clock());
  ASSERT_TRUE(files_only.ok());
  EXPECT_TRUE(files_only->empty());
  EXPECT_EQ(recovery_check_json(*files_only)->find("untitled_recoveries")->as_array().size(), 0u);
}

// A record that is a link to a device or a FIFO is never read: the start-up checks (crash recovery, the recent
// list, the cache sweep) pass over it at once, and opening it fails with a clear text.
TEST_F(RecoveryTest, StartUpAndOpenPassOverRecordsThatAreNotRegularFiles) {
  const fs::path device_session = recovery() / "11111111-1111-4111-8111-111111111111";
  const fs::path fifo_session = recovery() / "22222222-2222-4222-8222-222222222222";
  fs::create_directories(device_session);
  fs::create_directories(fifo_session);
  fs::create_symlink("/dev/zero", device_session / "project.json");
  ASSERT_EQ(::mkfifo((fifo_session / "project.json").c_str(), 0600), 0);
  write_file(device_session / ".running", "");
  write_file(fifo_session / ".running", "");
  fs::create_symlink("/dev/zero", dir() / "base" / "Reelvane" / "recent-projects.json");

  auto sessions = list_recoverable_sessions(fixed_clock());
  ASSERT_TRUE(sessions.ok()) << sessions.error();
  EXPECT_TRUE(sessions->empty());
  EXPECT_TRUE(read_recent_projects_file().empty());
  EXPECT_TRUE(load_recent_projects().empty());
  (void)sweep_orphan_caches(fixed_clock());
  EXPECT_TRUE(exists_no_follow(device_session / "project.json"));

  auto opened = open_project(device_session);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "not a regular file (device)");
  auto fifo_opened = open_project(fifo_session);
  ASSERT_FALSE(fifo_opened.ok());
  EXPECT_EQ(fifo_opened.error(), "not a regular file (FIFO)");
}

}  // namespace
}  // namespace projects
