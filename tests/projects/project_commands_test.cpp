#include "projects/project_commands.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "base/temp_files.h"
#include "model/edit_data.h"
#include "platform/process.h"
#include "platform/temp_files.h"
#include "projects/markers.h"
#include "projects/recents.h"
#include "projects/recovery.h"
#include "projects/roots.h"
#include "projects/source_video.h"
#include "support/checkout.h"
#include "test_support.h"

namespace projects {
namespace {

using namespace projects::testing;

using ProjectCommandsUnitTest = ProjectsTest;

TEST_F(ProjectCommandsUnitTest, SaveAsThenReopenCarriesTheSessionAlong) {
  auto created = create_untitled_project();
  ASSERT_TRUE(created.ok()) << created.error();
  const fs::path session = created->cache_folder;
  write_file(session / "transcription.json", "{}");

  auto saved = save_project_as(session, dir() / "Projects" / "Clip");
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved->path, dir() / "Projects" / "Clip.reelvane");
  EXPECT_EQ(saved->cache_folder, session);
  EXPECT_EQ(saved->name, "Clip");
  EXPECT_FALSE(saved->untitled);
  EXPECT_EQ(saved->project_id, created->project_id);
  EXPECT_FALSE(exists_no_follow(session / ".running"));
  EXPECT_EQ(read_file(saved->path), read_file(session / "project.json"));

  ASSERT_TRUE(close_project(saved->path, true).ok());
  EXPECT_TRUE(exists_no_follow(session / "transcription.json"));  // a saved project is never discarded

  auto reopened = open_project(saved->path);
  ASSERT_TRUE(reopened.ok()) << reopened.error();
  EXPECT_EQ(reopened->cache_folder, session);
  EXPECT_EQ(reopened->path, saved->path);
  EXPECT_TRUE(exists_no_follow(session / ".running"));
  EXPECT_EQ(read_file(saved->path), read_file(session / "project.json"));
  const auto recents = load_recent_projects();
  ASSERT_FALSE(recents.empty());
  EXPECT_EQ(recents.front().path, saved->path);
  EXPECT_EQ(recents.front().name, "Clip");
}

TEST_F(ProjectCommandsUnitTest, ReopeningASweptSessionRecreatesIt) {
  auto created = create_untitled_project();
  ASSERT_TRUE(created.ok());
  auto saved = save_project_as(created->cache_folder, dir() / "a.reelvane");
  ASSERT_TRUE(saved.ok());
  fs::remove_all(created->cache_folder);
  auto reopened = open_project(saved->path);
  ASSERT_TRUE(reopened.ok()) << reopened.error();
  EXPECT_TRUE(exists_no_follow(created->cache_folder / "project.json"));
  EXPECT_TRUE(exists_no_follow(created->cache_folder / ".running"));
}

TEST_F(ProjectCommandsUnitTest, ReopeningDropsADeferredDiscardSoTheNextLaunchKeepsTheFolder) {
  auto created = create_untitled_project();
  ASSERT_TRUE(created.ok());
  auto saved = save_project_as(created->cache_folder, dir() / "kept.reelvane");
  ASSERT_TRUE(saved.ok());
  ASSERT_TRUE(close_project(saved->path, false).ok());
  // An earlier discard of this folder could not finish and left its marker for the next launch.
  write_file(created->cache_folder / ".discard", "");

  auto reopened = open_project(saved->path);
  ASSERT_TRUE(reopened.ok()) << reopened.error();
  write_file(created->cache_folder / "clips.json", "[]");
  EXPECT_FALSE(exists_no_follow(created->cache_folder / ".discard"));

  ASSERT_TRUE(list_recoverable_sessions().ok());  // what the next launch runs first
  EXPECT_TRUE(exists_no_follow(created->cache_folder / "clips.json"));
}

// A saved file whose session an earlier run's end kept with changes the file has not got opens from the session: its
// record as it stands (only its opening time new), the file not written, the reply changed. The mark stays until
// the project is closed; a session whose record cannot be taken opens from the file, as a saved file always did.
TEST_F(ProjectCommandsUnitTest, ASessionKeptWithChangesOpensInsteadOfTheSavedFile) {
  const fs::path log = dir() / "session.log";
  base::set_session_log_path(log);
  const struct {
    const char* name;
    std::function<void(const fs::path& session)> spoil;  // what else the earlier run left in the session
    bool kept;
  } cases[] = {
      {"kept", [](const fs::path&) {}, true},
      {"an unreadable record", [](const fs::path& session) { write_file(session / "project.json", "{\"version\""); },
       false},
      {"another project's record",
       [](const fs::path& session) { ASSERT_TRUE(write_project_file(session / "project.json", new_project()).ok()); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto created = create_untitled_project();
    ASSERT_TRUE(created.ok()) << created.error();
    const fs::path session = created->cache_folder;
    auto saved = save_project_as(session, dir() / (std::string(c.name) + ".reelvane"));
    ASSERT_TRUE(saved.ok()) << saved.error();
    ASSERT_TRUE(set_source_video_path(session, saved->path).ok());  // any existing file stands for a video
    write_file(session / ".unsaved", "");
    c.spoil(session);
    const std::string file_bytes = read_file(saved->path);
    const auto session_before = read_project_file(session / "project.json");
    forget_sessions_opened_in_this_run();  // the next start

    auto opened = open_project(saved->path);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened->path, saved->path);
    EXPECT_EQ(opened->cache_folder, session);
    EXPECT_EQ(opened->name, std::string(c.name));
    EXPECT_FALSE(opened->untitled);
    EXPECT_TRUE(opened->holds_unsaved_work);
    EXPECT_TRUE(exists_no_follow(session / ".running"));
    EXPECT_TRUE(exists_no_follow(session / ".unsaved"));
    EXPECT_EQ(opened->set_aside_record.has_value(), !c.kept);
    Project record = read_project_file(session / "project.json").value();
    if (c.kept) {
      EXPECT_EQ(read_file(saved->path), file_bytes);
      EXPECT_EQ(record.source_video_path, saved->path);
      record.last_opened_at = session_before->last_opened_at;
      EXPECT_EQ(record, *session_before);
      EXPECT_NE(read_file(log).find(kOpenedKeptSessionLog), std::string::npos);
    } else {
      // The record that could not be taken is set aside, and the saved file's opens; the session still holds the
      // changes its end kept (its clip edits), so the file stays as it is and the project opens changed.
      EXPECT_EQ(read_file(saved->path), file_bytes);
      EXPECT_EQ(record.source_video_path, std::nullopt);
      EXPECT_TRUE(opened->set_aside_record.has_value());
      EXPECT_NE(read_file(log).find("The kept session's record could not be taken"), std::string::npos);
    }

    // Opened again in the same run, the file is read afresh: the mark is this run's own.
    if (c.kept) {
      auto again = open_project(saved->path);
      ASSERT_TRUE(again.ok()) << again.error();
      EXPECT_FALSE(again->holds_unsaved_work);
      EXPECT_EQ(read_project_file(session / "project.json").value().source_video_path, std::nullopt);
      EXPECT_FALSE(exists_no_follow(session / ".unsaved"));
    }
    ASSERT_TRUE(close_project(saved->path, true).ok());
    EXPECT_FALSE(exists_no_follow(session / ".unsaved"));
  }
  base::set_session_log_path({});
}

// Closing a saved file gives up what it held unsaved; a saved project's session folder opened as a folder (as the
// recovery check offers it) holds the kept changes too, and closing the folder keeps their mark for its file.
TEST_F(ProjectCommandsUnitTest, TheMarkOfKeptChangesGoesOnlyWithTheSavedFilesClose) {
  auto created = create_untitled_project();
  ASSERT_TRUE(created.ok()) << created.error();
  auto saved = save_project_as(created->cache_folder, dir() / "Talk.reelvane");
  ASSERT_TRUE(saved.ok()) << saved.error();
  write_file(created->cache_folder / ".unsaved", "");
  forget_sessions_opened_in_this_run();

  auto folder = open_project(created->cache_folder);
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_TRUE(folder->holds_unsaved_work);
  ASSERT_TRUE(close_project(created->cache_folder, true).ok());
  EXPECT_TRUE(exists_no_follow(created->cache_folder / ".unsaved"));
  EXPECT_TRUE(exists_no_follow(created->cache_folder / "project.json"));

  ASSERT_TRUE(close_project(saved->path, true).ok());
  EXPECT_FALSE(exists_no_follow(created->cache_folder / ".unsaved"));
}

TEST_F(ProjectCommandsUnitTest, SavedFileWithAPathForAnIdIsRefusedWithoutTouchingTheDisk) {
  const fs::path log = dir() / "session.log";
  base::set_session_log_path(log);
  const std::string crafted = R"({
  "version": "1.0",
  "project_id": "../../../escape",
  "untitled": false,
  "created_at": "2025-01-01T10:00:00Z",
  "modified_at": "2025-01-01T10:00:00Z",
  "last_opened_at": "2025-01-01T10:00:00Z",
  "source_video_path": null,
  "consolidated": false,
  "last_completed_phase": null
})";
  write_file(dir() / "in" / "evil.reelvane", crafted);
  auto opened = open_project(dir() / "in" / "evil.reelvane");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "invalid project id in project file: ../../../escape");
  EXPECT_FALSE(exists_no_follow(dir() / "base"));  // no recovery root, no recent list, no session
  EXPECT_FALSE(exists_no_follow(dir() / "escape"));
  EXPECT_EQ(read_file(dir() / "in" / "evil.reelvane"), crafted);
  EXPECT_FALSE(save_project(dir() / "in" / "evil.reelvane").ok());
  EXPECT_TRUE(close_project(dir() / "in" / "evil.reelvane", true).ok());
  EXPECT_FALSE(exists_no_follow(dir() / "base"));
  base::clear_session_log_path();
  EXPECT_NE(read_file(log).find("[ERROR] Project could not be opened (saved file): invalid project id in project "
                                "file: ../../../escape"),
            std::string::npos);
}

TEST_F(ProjectCommandsUnitTest, OpeningAMissingPathLogsAndFails) {
  const fs::path log = dir() / "session.log";
  base::set_session_log_path(log);
  auto opened = open_project(dir() / "gone.reelvane");
  base::clear_session_log_path();
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "project path missing: " + (dir() / "gone.reelvane").string());
  const std::string text = read_file(log);
  EXPECT_NE(text.find("[INFO] Opening project (missing path)"), std::string::npos);
  EXPECT_NE(text.find("[ERROR] Project could not be opened (missing path): project path missing: "), std::string::npos);
}

// A session folder opened again (crash recovery offers it) keeps the folder as its path and cache folder. An untitled
// project in it is "Untitled" to the person, never its folder's internal id; the session of a saved project is named
// after its folder.
TEST_F(ProjectCommandsUnitTest, OpeningASessionFolderKeepsItsPathAndCallsAnUntitledProjectUntitled) {
  for (const bool saved : {false, true}) {
    SCOPED_TRACE(saved ? "a saved project's session" : "an untitled session");
    auto created = create_untitled_project();
    ASSERT_TRUE(created.ok());
    if (saved) {
      ASSERT_TRUE(save_project_as(created->cache_folder, dir() / "Kept.reelvane").ok());
    }
    ASSERT_TRUE(close_project(created->path, false).ok());
    EXPECT_TRUE(exists_no_follow(created->path / "project.json"));
    EXPECT_FALSE(exists_no_follow(created->path / ".running"));
    auto opened = open_project(created->path);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened->path, created->path);
    EXPECT_EQ(opened->cache_folder, created->path);
    EXPECT_EQ(opened->untitled, !saved);
    EXPECT_EQ(opened->name, saved ? created->project_id : "Untitled");
    EXPECT_TRUE(exists_no_follow(created->path / ".running"));
    EXPECT_EQ(read_recent_projects_file().size(), saved ? 1u : 0u);
    ASSERT_TRUE(close_project(created->path, false).ok());
  }
}

TEST_F(ProjectCommandsUnitTest, SaveCopiesTheSessionRecordOverTheSavedFile) {
  auto created = create_untitled_project();
  auto saved = save_project_as(created->cache_folder, dir() / "s.reelvane");
  ASSERT_TRUE(saved.ok());
  Project session_record = read_project_file(created->cache_folder / "project.json").value();
  session_record.source_video_path = dir() / "talk.mov";  // a change that reached only the session
  ASSERT_TRUE(write_project_file(created->cache_folder / "project.json", session_record).ok());

  auto modified = save_project(saved->path);
  ASSERT_TRUE(modified.ok()) << modified.error();
  EXPECT_EQ(modified->substr(modified->size() - 6), "+00:00");
  const Project file_record = read_project_file(saved->path).value();
  EXPECT_EQ(file_record.source_video_path, dir() / "talk.mov");
  EXPECT_EQ(offset_time_text(file_record.modified_at), *modified);
  EXPECT_EQ(read_file(saved->path), read_file(created->cache_folder / "project.json"));

  fs::create_directories(dir() / "empty");
  EXPECT_FALSE(save_project(dir() / "empty").ok());
}

TEST_F(ProjectCommandsUnitTest, SaveAsNeverOverwritesAndFixesTheExtension) {
  const struct {
    const char* given;
    const char* expected;
  } names[] = {{"Clip.txt", "Clip.reelvane"},
               {"Clip.REELVANE", "Clip.reelvane"},
               {"Clip", "Clip.reelvane"},
               {"Clip.reelvane", "Clip.reelvane"},
               {"my.talk.v2", "my.talk.reelvane"}};
  for (const auto& n : names) EXPECT_EQ(with_project_extension(n.given), fs::path(n.expected)) << n.given;

  auto created = create_untitled_project();
  write_file(dir() / "Clip.reelvane", "someone else's file");
  auto refused = save_project_as(created->cache_folder, dir() / "Clip.txt");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "a file already exists at: " + (dir() / "Clip.reelvane").string());
  EXPECT_EQ(read_file(dir() / "Clip.reelvane"), "someone else's file");
  EXPECT_TRUE(exists_no_follow(created->cache_folder / ".running"));

  auto missing = save_project_as(dir() / "nowhere", dir() / "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "cache folder missing: " + (dir() / "nowhere").string());
}

TEST_F(ProjectCommandsUnitTest, CloseDiscardsOnlyUntitledSessionsInTheRecoveryRoot) {
  auto kept = create_untitled_project();
  ASSERT_TRUE(close_project(kept->path, false).ok());
  EXPECT_TRUE(exists_no_follow(kept->path / "project.json"));
  EXPECT_FALSE(exists_no_follow(kept->path / ".running"));

  auto discarded = create_untitled_project();
  ASSERT_TRUE(close_project(discarded->path, true).ok());
  EXPECT_FALSE(exists_no_follow(discarded->path));

  // An untitled project opened from a folder of the user's is closed, never deleted.
  const fs::path own = dir() / "MyWork";
  write_session_record(own, std::chrono::seconds(0));
  write_file(own / "notes.txt", "mine");
  ASSERT_TRUE(open_project(own).ok());
  ASSERT_TRUE(close_project(own, true).ok());
  EXPECT_EQ(read_file(own / "notes.txt"), "mine");
  EXPECT_FALSE(exists_no_follow(own / ".running"));

  // "<session>/<link>/.." reads like the session but is the user's folder above the link's target.
  const fs::path user = dir() / "Work";
  write_session_record(user, std::chrono::seconds(0));
  write_file(user / "inner" / "clip.txt", "mine");
  auto session = create_untitled_project();
  fs::create_symlink(user / "inner", session->path / "link");
  ASSERT_TRUE(close_project(session->path / "link" / "..", true).ok());
  EXPECT_EQ(read_file(user / "inner" / "clip.txt"), "mine");
  EXPECT_TRUE(exists_no_follow(user / "project.json"));
  EXPECT_TRUE(exists_no_follow(session->path / "project.json"));

  EXPECT_TRUE(close_project(dir() / "gone", true).ok());
  write_file(dir() / "broken.reelvane", "not json");
  EXPECT_TRUE(close_project(dir() / "broken.reelvane", true).ok());
}

TEST_F(ProjectCommandsUnitTest, OpeningSweepsTemporaryFilesThatCrashedWritesLeftBehind) {
  auto created = create_untitled_project();
  ASSERT_TRUE(created.ok()) << created.error();
  const fs::path session = created->path;
  const std::string stale = crashed_write_name("project.json");
  const std::string stale_clip = crashed_write_name("clip_2.json");
  write_file(session / stale, "{");
  write_file(session / "captions" / stale_clip, "{");
  const base::TemporaryFile live = live_write(session / "project.json", "{");
  ASSERT_TRUE(open_project(session).ok());
  EXPECT_FALSE(exists_no_follow(session / stale));
  EXPECT_FALSE(exists_no_follow(session / "captions" / stale_clip));
  EXPECT_TRUE(exists_no_follow(live.path()));

  // A saved file: its own leftovers beside it and the session's go; another file's leftovers stay.
  const fs::path saved = dir() / "Clip.reelvane";
  ASSERT_TRUE(save_project_as(session, saved).ok());
  const std::string saved_stale = crashed_write_name("Clip.reelvane");
  const std::string other_stale = crashed_write_name("Other.reelvane");
  write_file(dir() / saved_stale, "{");
  write_file(dir() / other_stale, "{");
  write_file(session / stale, "{");
  ASSERT_TRUE(open_project(saved).ok());
  EXPECT_FALSE(exists_no_follow(dir() / saved_stale));
  EXPECT_TRUE(exists_no_follow(dir() / other_stale));
  EXPECT_FALSE(exists_no_follow(session / stale));
}

constexpr const char* kKilledWriteVariable = "RV_TEST_KILLED_WRITE";  // "save-as" or "open"
constexpr const char* kKilledSessionVariable = "RV_TEST_KILLED_SESSION";
constexpr const char* kKilledTargetVariable = "RV_TEST_KILLED_TARGET";

// The writer that is stopped mid-write: a process of its own (a later process sweeps what it left, as after a
// real kill), started only by the test below.
TEST(KilledWrite, DISABLED_Writer) {
  const char* write = std::getenv(kKilledWriteVariable);
  if (write == nullptr) GTEST_SKIP();
  platform::env_reload_from_process();
  const fs::path session = std::getenv(kKilledSessionVariable);
  const fs::path target = std::getenv(kKilledTargetVariable);
  if (std::string_view(write) == "save-as")
    (void)save_project_as(session, target);
  else
    (void)open_project(target);
}

// Runs the writer above for `write` in a new process that may not make any file longer than a few bytes: the
// system ends it with SIGXFSZ in the middle of its first file write, as a kill at that moment would.
void kill_mid_write(const char* write, const fs::path& session, const fs::path& target) {
  const SelfRun run("KilledWrite.DISABLED_Writer", {{kKilledWriteVariable, write},
                                                    {kKilledSessionVariable, session.string()},
                                                    {kKilledTargetVariable, target.string()}});

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const rlimit no_core{0, 0};
    const rlimit few_bytes{16, 16};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::setrlimit(RLIMIT_FSIZE, &few_bytes);
    ::execve(run.program(), run.argv(), run.envp());
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer was not stopped mid-write: " << status;
}

// The temporary files beside `file` that writes of that file made.
std::vector<std::string> temporaries_of(const fs::path& file) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    const std::string name = entry.path().filename().native();
    if (base::is_temporary_name_of(name, file.filename().native())) names.push_back(name);
  }
  return names;
}

TEST_F(ProjectCommandsUnitTest, ASavedFilesWriteKilledMidWayLeavesNothingOnceTheProjectIsSavedAgain) {
  struct Case {
    const char* name;
    bool saved_before;
    const char* killed;  // the write stopped mid-way (KilledWrite.DISABLED_Writer)
    std::function<base::Result<void>(const fs::path& session, const fs::path& target)> next;
  } cases[] = {
      {"save-as-then-save-as", false, "save-as",
       [](const fs::path& session, const fs::path& target) -> base::Result<void> {
         if (auto saved = save_project_as(session, target); !saved) return std::move(saved).take_error();
         return base::ok();
       }},
      {"open-then-save", true, "open",
       [](const fs::path&, const fs::path& target) -> base::Result<void> {
         if (auto saved = save_project(target); !saved) return std::move(saved).take_error();
         return base::ok();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto created = create_untitled_project();
    ASSERT_TRUE(created.ok()) << created.error();
    const fs::path session = created->cache_folder;
    const fs::path target = dir() / c.name / "Episode.reelvane";
    fs::create_directories(target.parent_path());
    if (c.saved_before) {
      ASSERT_TRUE(save_project_as(session, target).ok());
    }
    const std::string before = c.saved_before ? read_file(target) : std::string();

    kill_mid_write(c.killed, session, target);
    ASSERT_EQ(temporaries_of(target).size(), 1u);
    EXPECT_EQ(exists_no_follow(target), c.saved_before);
    if (c.saved_before) {
      EXPECT_EQ(read_file(target), before);
    }
    // What is not that write's own stays: another file's leftover, a look-alike name, a write in progress.
    const std::string other = crashed_write_name("Other.reelvane");
    write_file(target.parent_path() / other, "{");
    write_file(target.parent_path() / "Episode.reelvane.old.tmp", "{");
    const base::TemporaryFile live = live_write(target, "{");

    const auto next = c.next(session, target);
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(temporaries_of(target), std::vector<std::string>{live.path().filename().native()});
    EXPECT_TRUE(exists_no_follow(target.parent_path() / other));
    EXPECT_TRUE(exists_no_follow(target.parent_path() / "Episode.reelvane.old.tmp"));
    EXPECT_EQ(read_project_file(target)->project_id, created->project_id);
  }
}

// A write of `target` under way in a process of its own: the workers' atomic writer, stopped in the middle of
// its flush until the process is ended. Its temporary file is the only one of that form for `target`.
class WriterInAnotherProcess {
 public:
  explicit WriterInAnotherProcess(const fs::path& target) {
    platform::SpawnOptions options;
    options.program = "/usr/bin/python3";
    options.environment = {"PYTHONDONTWRITEBYTECODE=1"};
    options.args = {"-c",
                    "import os, sys\n"
                    "sys.path.insert(0, sys.argv[1])\n"
                    "import json_files\n"
                    "def stop(fd):\n"
                    "    print('writing', flush=True)\n"
                    "    sys.stdin.read()\n"
                    "    raise SystemExit('let go')\n"
                    "os.fsync = stop\n"
                    "json_files.write_text_atomic(sys.argv[2], '{}')\n",
                    testing_support::source_dir() + "/scripts", target.string()};
    options.stdin_mode = platform::ChildStdio::Pipe;
    options.stdout_mode = platform::ChildStdio::Pipe;
    auto child = platform::spawn_process(options);
    EXPECT_TRUE(child.ok()) << child.error();
    child_ = *child;
    stdin_ = child_->take_stdin();
    const platform::UniqueFd out = child_->take_stdout();
    std::string line;
    char c = 0;
    while (line.find('\n') == std::string::npos && ::read(out.get(), &c, 1) == 1) line += c;
    EXPECT_EQ(line, "writing\n");
  }
  ~WriterInAnotherProcess() { end(); }
  // Kills the writer, as a crash would: its temporary file stays, and so does nothing else of it.
  void end() {
    if (!child_) return;
    child_->kill_tree();
    child_->wait();
    child_.reset();
  }

 private:
  std::shared_ptr<platform::ChildProcess> child_;
  platform::UniqueFd stdin_;
};

// Temporary file names beside a saved project, and what a save's sweep does with each: only the exact form of
// the writer's own name whose writer has provably ended (its lock is free) goes.
TEST_F(ProjectCommandsUnitTest, ASaveSweepsOnlyItsOwnWritersLeftoversWhoseWriterHasEnded) {
  auto created = create_untitled_project();
  ASSERT_TRUE(created.ok()) << created.error();
  const fs::path saved = dir() / "Talks" / "Talk.reelvane";
  fs::create_directories(saved.parent_path());
  ASSERT_TRUE(save_project_as(created->cache_folder, saved).ok());
  const fs::path folder = saved.parent_path();

  platform::SpawnOptions options;
  options.program = "/bin/true";
  auto ended_child = platform::spawn_process(options);
  ASSERT_TRUE(ended_child.ok());
  const std::uint32_t gone = (*ended_child)->pid();
  (*ended_child)->wait();

  const base::TemporaryFile live_here = live_write(saved, "{\"half");
  WriterInAnotherProcess live_elsewhere(saved);
  std::vector<std::string> elsewhere;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().native();
    if (base::is_temporary_name(name) && entry.path() != live_here.path()) elsewhere.push_back(name);
  }
  ASSERT_EQ(elsewhere.size(), 1u);

  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {"Talk.reelvane.2024-05.tmp", false},  // a person's files that merely look alike
      {fmt::format("Talk.reelvane.{}-05.tmp", gone), false},
      {fmt::format("Talk.reelvane.{}-1-05.tmp", gone), false},  // the form of an earlier version
      {"Talk.reelvane.tmp", false},
      {"Talk.reelvane.reelvane-0123456789abcdef0123456789abcdef.tmp", false},
      {".Talk.reelvane.reelvane-0123456789abcdef.tmp", false},
      {live_here.path().filename().native(), false},    // a write under way in this process
      {elsewhere[0], false},                            // ... and in another process
      {base::temporary_name("Other.reelvane"), false},  // another file's leftover
      {crashed_write_name("Talk.reelvane"), true},      // this file's, its writer gone
      {crashed_write_name("Talk.reelvane"), true},
  };
  for (const auto& c : cases) {
    if (!exists_no_follow(folder / c.name)) write_file(folder / c.name, "kept?");
  }

  ASSERT_TRUE(save_project(saved).ok());
  for (const auto& c : cases) EXPECT_EQ(exists_no_follow(folder / c.name), !c.removed) << c.name;
  EXPECT_EQ(read_project_file(saved)->project_id, created->project_id);

  // The other process's write ends by a kill: the next save takes what it left, and nothing else.
  live_elsewhere.end();
  ASSERT_TRUE(save_project(saved).ok());
  EXPECT_FALSE(exists_no_follow(folder / elsewhere[0]));
  for (const auto& c : cases) {
    if (c.name != elsewhere[0]) {
      EXPECT_EQ(exists_no_follow(folder / c.name), !c.removed) << c.name;
    }
  }
}

// A project file name of exactly `bytes` bytes: `piece` repeated, filled up with ASCII letters, and the extension.
std::string project_file_name(size_t bytes, std::string_view piece) {
  const std::string extension = ".reelvane";
  std::string stem;
  while (stem.size() + piece.size() + extension.size() <= bytes) stem += piece;
  while (stem.size() + extension.size() < bytes) stem += 'n';
  return stem + extension;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().native());
  std::sort(names.begin(), names.end());
  return names;
}

// Every file name the folder takes saves, the longest ones too, and a save leaves nothing beside the file.
TEST_F(ProjectCommandsUnitTest, EveryFileNameTheFolderTakesSavesAndLeavesNoTemporary) {
  for (const std::string_view piece : {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xac"}) {
    for (const size_t bytes : {10, 208, 209, 240, 255}) {
      const std::string name = project_file_name(bytes, piece);
      SCOPED_TRACE(fmt::format("{} bytes of {}-byte characters", bytes, piece.size()));
      ASSERT_EQ(name.size(), bytes);
      auto created = create_untitled_project();
      ASSERT_TRUE(created.ok()) << created.error();
      const fs::path folder = dir() / fmt::format("names-{}-{}", piece.size(), bytes);
      fs::create_directories(folder);
      auto saved = save_project_as(created->cache_folder, folder / name);
      ASSERT_TRUE(saved.ok()) << saved.error();
      EXPECT_EQ(saved->path, folder / name);
      auto again = save_project(saved->path);
      ASSERT_TRUE(again.ok()) << again.error();
      EXPECT_EQ(names_in(folder), std::vector<std::string>{name});
      EXPECT_EQ(read_project_file(folder / name)->project_id, created->project_id);
      ASSERT_TRUE(close_project(saved->path, false).ok());
    }
  }
}

// The sweep of a long name's leftovers: the cut form of its writer's name goes once its writer has ended, as the
// whole form does for a short name; a person's look-alike, another long name's leftover and live writes stay.
TEST_F(ProjectCommandsUnitTest, ASaveSweepsAnEndedWritersLeftoverOfALongName) {
  auto created = create_untitled_project();
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string name = project_file_name(255, "\xe2\x82\xac");
  const std::string alike = project_file_name(254, "\xe2\x82\xac") + "x";  // the same start, another name
  const fs::path folder = dir() / "Long";
  fs::create_directories(folder);
  const fs::path saved = folder / name;
  ASSERT_TRUE(save_project_as(created->cache_folder, saved).ok());

  const base::TemporaryFile live_here = live_write(saved, "{\"half");
  WriterInAnotherProcess live_elsewhere(saved);
  std::vector<std::string> elsewhere;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string found = entry.path().filename().native();
    if (base::is_temporary_name_of(found, name) && entry.path() != live_here.path()) elsewhere.push_back(found);
  }
  ASSERT_EQ(elsewhere.size(), 1u);
  EXPECT_LE(elsewhere[0].size(), 255u);

  const std::string ended = crashed_write_name(name);
  ASSERT_LE(ended.size(), 255u);
  ASSERT_TRUE(base::is_temporary_name_of(ended, name)) << ended;
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {ended, true},             // this file's, its writer gone
      {ended.substr(1), false},  // a person's file that merely looks alike (not hidden)
      {ended.substr(0, ended.size() - 4) + ".bak", false},
      {crashed_write_name(alike), false},             // another long name's leftover
      {live_here.path().filename().native(), false},  // a write under way in this process
      {elsewhere[0], false},                          // ... and in another process
  };
  for (const auto& c : cases) {
    if (!exists_no_follow(folder / c.name)) write_file(folder / c.name, "kept?");
  }
  ASSERT_TRUE(save_project(saved).ok());
  for (const auto& c : cases) EXPECT_EQ(exists_no_follow(folder / c.name), !c.removed) << c.name;

  live_elsewhere.end();
  ASSERT_TRUE(save_project(saved).ok());
  EXPECT_FALSE(exists_no_follow(folder / elsewhere[0]));
  EXPECT_EQ(read_project_file(saved)->project_id, created->project_id);
}

TEST_F(ProjectCommandsUnitTest, ProjectsAndSessionsArePrivateToTheUser) {
  const mode_t saved_mask = ::umask(022);
  auto created = create_untitled_project();
  ASSERT_TRUE(created.ok()) << created.error();
  ASSERT_TRUE(model::update_clip_trim(created->path, 1, model::ClipTrim{}).ok());
  EXPECT_EQ(fs::symlink_status(created->path / ".running").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(save_project_as(created->path, dir() / "Saved" / "Clip.reelvane").ok());
  ::umask(saved_mask);
  const auto folder_mode = fs::perms::owner_all;
  const auto file_mode = fs::perms::owner_read | fs::perms::owner_write;
  for (const fs::path& folder : {dir() / "base", dir() / "base" / "Reelvane", recovery(), created->path,
                                 created->path / "trims", dir() / "Saved"}) {
    EXPECT_EQ(fs::symlink_status(folder).permissions(), folder_mode) << folder;
  }
  for (const fs::path& file :
       {created->path / "project.json", created->path / "trims" / "clip_1.json", dir() / "Saved" / "Clip.reelvane",
        dir() / "base" / "Reelvane" / "recent-projects.json"}) {
    EXPECT_EQ(fs::symlink_status(file).permissions(), file_mode) << file;
  }
}

TEST_F(ProjectCommandsUnitTest, ASessionRecordOpenedAsASavedFileIsLockedOnce) {
  auto created = create_untitled_project();
  ASSERT_TRUE(created.ok());
  auto opened = open_project(created->path / "project.json");
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->cache_folder, created->path);
  EXPECT_TRUE(save_project(created->path / "project.json").ok());
}

TEST_F(ProjectCommandsUnitTest, ConcurrentUpdatesOfOneRecordAreNotLost) {
  auto created = create_untitled_project();
  auto saved = save_project_as(created->cache_folder, dir() / "busy.reelvane");
  ASSERT_TRUE(saved.ok());
  write_file(dir() / "video.mp4", "v");
  for (int round = 0; round < 50; ++round) {
    Project record = read_project_file(created->cache_folder / "project.json").value();
    record.source_video_path.reset();
    ASSERT_TRUE(write_project_file(created->cache_folder / "project.json", record).ok());
    std::thread saver([&] {
      for (int i = 0; i < 4; ++i) EXPECT_TRUE(save_project(saved->path).ok());
    });
    std::thread linker([&] { EXPECT_TRUE(set_source_video_path(created->cache_folder, dir() / "video.mp4").ok()); });
    saver.join();
    linker.join();
    EXPECT_EQ(read_project_file(created->cache_folder / "project.json")->source_video_path, dir() / "video.mp4");
  }
}

}  // namespace
}  // namespace projects
