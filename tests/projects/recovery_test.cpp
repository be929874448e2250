#include "projects/recovery.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/env_store.h"
#include "projects/markers.h"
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

constexpr const char* kOtherInstanceVariable = "RV_TEST_OTHER_INSTANCE";

// Another instance of the application on the same profile: it creates an untitled project, writes the session
// folder's path to descriptor 3 and keeps the project open until its standard input ends. Started only by the
// test below, as a process of its own.
TEST(OtherInstance, DISABLED_KeepsAnUntitledProjectOpen) {
  if (std::getenv(kOtherInstanceVariable) == nullptr) GTEST_SKIP();
  platform::env_reload_from_process();
  auto created = create_untitled_project();
  const std::string folder = created ? created->path.string() : std::string();
  (void)::write(3, folder.data(), folder.size());
  ::close(3);
  char byte = 0;
  while (::read(0, &byte, 1) > 0) {}
}

// Runs the instance above; crash() ends it with SIGKILL, as a crash or a kill would.
class OtherInstance {
 public:
  OtherInstance() {
    int answer[2] = {-1, -1};
    int hold[2] = {-1, -1};
    if (::pipe2(answer, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) return;
    const SelfRun run("OtherInstance.DISABLED_KeepsAnUntitledProjectOpen", {{kOtherInstanceVariable, "1"}});
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(hold[0], 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::dup2(answer[1], 3);
      ::execve(run.program(), run.argv(), run.envp());
      ::_exit(127);
    }
    ::close(answer[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    std::string folder;
    char buffer[512];
    ssize_t got = 0;
    while ((got = ::read(answer[0], buffer, sizeof buffer)) > 0) folder.append(buffer, static_cast<size_t>(got));
    ::close(answer[0]);
    folder_ = folder;
  }
  ~OtherInstance() { crash(); }
  OtherInstance(const OtherInstance&) = delete;
  OtherInstance& operator=(const OtherInstance&) = delete;

  // Its session folder; empty when it made none.
  const fs::path& folder() const { return folder_; }

  void crash() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    (void)::waitpid(pid_, &status, 0);
    pid_ = -1;
    ::close(hold_);
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  fs::path folder_;
};

std::vector<fs::path> offered_folders() {
  auto sessions = list_recoverable_sessions(fixed_clock());
  EXPECT_TRUE(sessions.ok()) << sessions.error();
  std::vector<fs::path> folders;
  if (!sessions) return folders;
  for (const auto& session : *sessions) folders.push_back(session.folder);
  std::sort(folders.begin(), folders.end());
  return folders;
}

// Whatever runs at the same moment (a start's recovery check beside a new project's creation, or a second
// instance), the recovery check offers only sessions whose run is over; while a run goes on, its sessions are not
// aged out under it either.
TEST_F(RecoveryTest, SessionsOfRunsStillGoingAreNeverOffered) {
  const fs::path crashed = recovery() / "11111111-1111-4111-8111-111111111111";
  write_session_record(crashed, seconds(60));
  write_file(crashed / ".running", "");
  auto own = create_untitled_project();
  ASSERT_TRUE(own.ok()) << own.error();
  OtherInstance other;
  ASSERT_FALSE(other.folder().empty()) << "the other instance made no session";
  ASSERT_TRUE(exists_no_follow(other.folder() / ".running"));

  EXPECT_EQ(offered_folders(), std::vector<fs::path>{crashed});
  // Taken back by this run, the crashed run's session is this run's.
  ASSERT_TRUE(open_project(crashed).ok());
  EXPECT_EQ(offered_folders(), std::vector<fs::path>{});
  // This run's untitled project, past the age limit while it is open, stays as it is.
  write_session_record(own->path, seconds(46800));
  EXPECT_EQ(offered_folders(), std::vector<fs::path>{});
  EXPECT_TRUE(exists_no_follow(own->path / "project.json"));
  EXPECT_TRUE(exists_no_follow(own->path / ".running"));

  // The other instance crashes: its session is offered back.
  other.crash();
  EXPECT_EQ(offered_folders(), std::vector<fs::path>{other.folder()});
  // A project closed by this run is no session left open; one the run still has open goes with the run's end.
  ASSERT_TRUE(close_project(crashed, false).ok());
  EXPECT_EQ(offered_folders(), std::vector<fs::path>{other.folder()});
  forget_sessions_opened_in_this_run();  // the next start
  EXPECT_EQ(offered_folders(), std::vector<fs::path>{other.folder()});
  EXPECT_FALSE(exists_no_follow(own->path));  // an untitled session past the age limit, once its run is over
}

// A session is offered back, or deleted once past the age limit, only when its `.running` shows that the run that
// wrote it is over. One whose `.running` cannot be probed may be open in a run still going, and stays as it is
// however old its record: the tests run as root, who opens any file, so a `.running` that is no regular file stands
// for one that cannot be opened or lies on a file system without locks.
TEST_F(RecoveryTest, SessionsWhoseRunCannotBeShownOverAreNeitherOfferedNorDeleted) {
  struct Case {
    const char* name;
    // Makes the marker; a descriptor to keep open until the check is done, or -1.
    std::function<int(const fs::path&)> make;
    SessionRun run;
  };
  const auto plain = [](const fs::path& marker) {
    write_file(marker, "");
    return -1;
  };
  const Case cases[] = {
      {"a plain file", plain, SessionRun::Over},
      {"a plain file locked by another run",
       [&](const fs::path& marker) {
         plain(marker);
         const int fd = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC);
         EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
         return fd;
       },
       SessionRun::Going},
      {"a folder",
       [](const fs::path& marker) {
         fs::create_directory(marker);
         return -1;
       },
       SessionRun::Unknown},
      {"a fifo",
       [](const fs::path& marker) {
         EXPECT_EQ(::mkfifo(marker.c_str(), 0600), 0);
         return -1;
       },
       SessionRun::Unknown},
      {"a dangling link",
       [](const fs::path& marker) {
         fs::create_symlink("nowhere", marker);
         return -1;
       },
       SessionRun::Unknown},
      {"a link to a plain file",
       [&](const fs::path& marker) {
         plain(marker.parent_path() / "elsewhere");
         fs::create_symlink("elsewhere", marker);
         return -1;
       },
       SessionRun::Unknown},
  };
  const auto folder_of = [&](const Case& c, bool old) {
    return recovery() / (std::string(c.name) + (old ? ", old" : ", young"));
  };
  std::vector<int> held;
  for (const auto& c : cases) {
    for (const bool old : {false, true}) {
      const fs::path folder = folder_of(c, old);
      write_session_record(folder, old ? seconds(30 * 86400) : seconds(60));
      held.push_back(c.make(folder / ".running"));
      EXPECT_EQ(session_run(folder), c.run) << folder.filename();
    }
  }
  auto sessions = list_recoverable_sessions(fixed_clock());
  for (const int fd : held) {
    if (fd >= 0) ::close(fd);
  }
  ASSERT_TRUE(sessions.ok()) << sessions.error();
  for (const auto& c : cases) {
    for (const bool old : {false, true}) {
      const fs::path folder = folder_of(c, old);
      SCOPED_TRACE(folder.filename());
      const bool offered =
          std::any_of(sessions->begin(), sessions->end(), [&](const RecoverySession& s) { return s.folder == folder; });
      const bool over = c.run == SessionRun::Over;
      EXPECT_EQ(offered, over && !old);
      EXPECT_EQ(exists_no_follow(folder), !(over && old));
      EXPECT_EQ(exists_no_follow(folder / ".running"), !(over && old));
    }
  }
}

}  // namespace
}  // namespace projects
