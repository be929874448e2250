#include "projects/recovery.h"

#include <algorithm>
#include <map>

#include "projects/roots.h"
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

}  // namespace
}  // namespace projects
