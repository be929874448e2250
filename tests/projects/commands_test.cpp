/*
 * Calls project commands by name through call_command with JSON arguments, then checks both the
 * answer (an ok flag with JSON or error text) and what is left on disk. The ProjectCommandsTest
 * cases take commands one at a time, mostly to see unsuitable arguments refused without side
 * effects. The ProjectFlowTest cases chain commands, using member to pull a folder or file out of
 * one answer and pass it to the next call. Both suite names are aliases of the one ProjectsTest
 * fixture, so a change to it reaches every test here.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "projects/markers.h"
#include "support/command_call.h"
#include "test_support.h"

namespace projects {
namespace {

using namespace projects::testing;
using model::JsonValue;
using testing_support::call_command;
using testing_support::json_args;

using ProjectCommandsTest = ProjectsTest;

// A copy's source that is a device or a FIFO is refused at once with a clear text, and no temporary file of the
// copy is left beside the destination.
TEST_F(ProjectCommandsTest, CopyRefusesADeviceOrAPipeAsItsSource) {
  const fs::path fifo = dir() / "pipe.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int holder = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // both ends open: no open of it ever waits
  ASSERT_GE(holder, 0);
  // The destination folder has to exist, so that the refusal can only come from the source, and it
  // starts empty, so that the last check notices any leftover, b.mp4 included.
  fs::create_directories(dir() / "out");
  const struct {
    std::string from;
    const char* error;
  } cases[] = {{fifo.string(), "Failed to copy file: not a regular file (FIFO)"},
               {"/dev/zero", "Failed to copy file: not a regular file (device)"}};
  for (const auto& c : cases) {
    const auto copied =
        call_command("copy_file", json_args({{"from", c.from}, {"to", (dir() / "out" / "b.mp4").string()}}));
    EXPECT_FALSE(copied.ok) << c.from;
    EXPECT_EQ(copied.text, c.error);
  }
  ::close(holder);
  EXPECT_TRUE(fs::is_empty(dir() / "out"));
}

TEST_F(ProjectCommandsTest, FileAndFolderCommandsAnswerThroughTheDispatcher) {
  auto temp = call_command("get_temp_dir");
  ASSERT_TRUE(temp.ok) << temp.text;
  // The answer is JSON text, so a plain string comes back inside quotes.
  EXPECT_EQ(temp.text, "\"" + fallback_cache().string() + "\"");

  write_file(dir() / "a.txt", "abc");
  auto copied =
      call_command("copy_file", json_args({{"from", (dir() / "a.txt").string()}, {"to", (dir() / "b.txt").string()}}));
  ASSERT_TRUE(copied.ok) << copied.text;
  // A command that succeeds with nothing to report answers JSON null.
  EXPECT_EQ(copied.text, "null");
  EXPECT_EQ(read_file(dir() / "b.txt"), "abc");

  auto missing = call_command("copy_file", json_args({{"from", (dir() / "a.txt").string()}}));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "invalid args `to` for command `copy_file`: command copy_file missing required key to");

  // The command named next deletes folders, so the refusal alone is not enough: the file inside
  // must still be there.
  write_file(dir() / "outside" / "keep.txt", "keep");
  auto refused = call_command("discard_recovery_session", json_args({{"folder", (dir() / "outside").string()}}));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(read_file(dir() / "outside" / "keep.txt"), "keep");

  write_file(recovery() / "0b9f3c1e-5a4d-4c2b-9e8f-1a2b3c4d5e6f" / "project.json", "{}");
  auto purged = call_command("purge_all_recovery_sessions");
  ASSERT_TRUE(purged.ok) << purged.text;
  // The purge takes away the recovery folder itself, not only the sessions in it.
  EXPECT_FALSE(exists_no_follow(recovery()));
}

TEST_F(ProjectCommandsTest, RelativePathsThatLeadToWritesOrDeletionsAreRefused) {
  auto session = call_command("create_untitled_project");
  ASSERT_TRUE(session.ok) << session.text;
  const std::string folder = dir().string() + "/cwd";
  fs::create_directories(folder);
  write_file(dir() / "a.txt", "abc");
  // Each row below has exactly one relative path. The other arguments are absolute and well
  // formed, so the refusal can only be about that one.
  const std::string video = (dir() / "a.txt").string();
  JsonValue trim = JsonValue::object();
  trim.set("start_offset", 0.0);
  trim.set("end_offset", 1.0);
  const struct {
    const char* command;
    JsonValue args;
    // The offending path exactly as passed in. The error must repeat it unchanged, so "~/cache"
    // stays "~/cache" and is not expanded to a home folder.
    const char* relative;
  } cases[] = {
      {"set_active_project_cache", json_args({{"cacheFolder", "~"}}), "~"},
      {"copy_file", json_args({{"from", video}, {"to", "out/b.txt"}}), "out/b.txt"},
      {"discard_recovery_session", json_args({{"folder", "session"}}), "session"},
      {"open_project", json_args({{"path", "Clip.reelvane"}}), "Clip.reelvane"},
      {"save_project", json_args({{"path", "./Clip.reelvane"}}), "./Clip.reelvane"},
      {"save_project_as", json_args({{"currentFolder", folder}, {"targetPath", "Saved/Clip"}}), "Saved/Clip"},
      {"close_project", json_args({{"path", "session"}, {"discardIfUntitled", true}}), "session"},
      {"consolidate_project", json_args({{"path", "Clip.reelvane"}}), "Clip.reelvane"},
      {"set_source_video_path", json_args({{"cacheFolder", "~/cache"}, {"path", video}}), "~/cache"},
      {"inspect_project_state", json_args({{"cacheFolder", "cache"}}), "cache"},
      {"update_clip_trim", json_args({{"cacheFolder", "~"}, {"clipIndex", 1}, {"trim", trim}}), "~"},
  };
  // The working folder belongs to the whole process, so it must be put back for later tests. The
  // loop uses EXPECT checks, which do not return early and skip that step.
  const fs::path saved_cwd = fs::current_path();
  fs::current_path(folder);
  for (const auto& c : cases) {
    // Something to find there, were the relative path followed.
    write_file(fs::path(folder) / "session" / "project.json", "{}");
    const auto answer = call_command(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.text, std::string("path must be absolute: ") + c.relative) << c.command;
    // The planted folder goes first, so that whatever is_empty still finds was made by the
    // command. remove_all accepts a path that is already gone, and the next turn plants the folder
    // again.
    fs::remove_all(fs::path(folder) / "session");
    EXPECT_TRUE(fs::is_empty(folder)) << c.command << " wrote into the working folder";
  }
  fs::current_path(saved_cwd);
}

TEST_F(ProjectCommandsTest, PathsHoldingANulCharacterAreRefused) {
  using namespace std::string_literals;
  auto session = call_command("create_untitled_project");
  ASSERT_TRUE(session.ok) << session.text;
  const auto sessions = fs::directory_iterator(recovery());
  // Guards the dereference below, since reading through an end iterator is undefined. The first
  // entry is taken as the session, which relies on the recovery folder holding nothing else.
  ASSERT_NE(sessions, fs::directory_iterator());
  const std::string folder = sessions->path().string();
  // The system would read each path only up to the NUL: the session folder itself, or a file beside it.
  const std::string cut = folder + "\0/x"s;
  // The s suffix keeps the literal's full length. Without it, folder + "\0/x" would stop at the
  // NUL and give just the folder, and the rows would test ordinary paths.
  const struct {
    const char* command;
    JsonValue args;
  } cases[] = {
      {"discard_recovery_session", json_args({{"folder", cut}})},
      {"close_project", json_args({{"path", cut}, {"discardIfUntitled", true}})},
      {"copy_file", json_args({{"from", folder + "/project.json"}, {"to", folder + "/copy\0.json"s}})},
  };
  for (const auto& c : cases) {
    const auto answer = call_command(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    // rfind with position 0 matches only at the start of the text. All three bad paths begin with
    // the session folder, so one prefix serves every row.
    EXPECT_EQ(answer.text.rfind("path must not contain a NUL character: " + folder, 0), 0u) << answer.text;
    EXPECT_NE(answer.text.find('\0'), std::string::npos) << c.command;
  }
  // Cut at the NUL, the first two rows would name the live session folder and the third would
  // write a file called "copy". Neither effect may show.
  EXPECT_TRUE(fs::exists(fs::path(folder) / "project.json"));
  EXPECT_FALSE(fs::exists(fs::path(folder) / "copy"));
}

using ProjectFlowTest = ProjectsTest;

// Extracts a string member from an answer's compact JSON text, e.g. "cache_folder".
std::string member(const std::string& json, const std::string& key) {
  // For "cache_folder" the marker is "cache_folder":" with no space after the colon, so this works
  // on compact JSON only. The first match wins, the value ends at the next quote without
  // unescaping, and a missing key gives an empty string.
  const std::string marker = "\"" + key + "\":\"";
  const size_t start = json.find(marker);
  if (start == std::string::npos) return {};
  const size_t from = start + marker.size();
  return json.substr(from, json.find('"', from) - from);
}

TEST_F(ProjectFlowTest, UntitledProjectSavedClosedAndReopenedKeepsItsState) {
  auto created = call_command("create_untitled_project");
  ASSERT_TRUE(created.ok) << created.text;
  const std::string session = member(created.text, "cache_folder");
  EXPECT_NE(created.text.find("\"name\":\"Untitled\""), std::string::npos);
  write_file(fs::path(session) / "transcription.json", "{}");
  write_file(fs::path(session) / "clips.json", R"([{"title":"A","start":0,"end":1,"duration":1}])");
  write_file(fs::path(session) / "clips" / "clip_1_a.mp4", "mp4");

  // Taken before the save and compared as whole text after the reopening, so any difference in the
  // reported state fails the test.
  auto before = call_command("inspect_project_state", json_args({{"cacheFolder", session}}));
  ASSERT_TRUE(before.ok) << before.text;

  const std::string target = (dir() / "Shows" / "Episode").string();
  auto saved = call_command("save_project_as", json_args({{"currentFolder", session}, {"targetPath", target}}));
  ASSERT_TRUE(saved.ok) << saved.text;
  const std::string file = member(saved.text, "path");
  // The target was given without an extension; the save appends it, turning Shows/Episode into
  // Shows/Episode.reelvane.
  EXPECT_EQ(file, target + ".reelvane");

  // The discard flag is true, yet the session must survive because the project now has a saved
  // file. The reopening below finds the same session folder.
  auto closed = call_command("close_project", json_args({{"path", file}, {"discardIfUntitled", true}}));
  ASSERT_TRUE(closed.ok) << closed.text;
  EXPECT_EQ(closed.text, "null");

  auto reopened = call_command("open_project", json_args({{"path", file}}));
  ASSERT_TRUE(reopened.ok) << reopened.text;
  EXPECT_EQ(member(reopened.text, "cache_folder"), session);
  EXPECT_EQ(member(reopened.text, "name"), "Episode");

  auto after = call_command("inspect_project_state", json_args({{"cacheFolder", session}}));
  ASSERT_TRUE(after.ok) << after.text;
  EXPECT_EQ(after.text, before.text);
  // Equal answers could both be wrong in the same way, so one expected value is checked on its
  // own.
  EXPECT_NE(after.text.find("\"last_phase\":\"editor\""), std::string::npos);

  auto recents = call_command("list_recent_projects");
  ASSERT_TRUE(recents.ok) << recents.text;
  EXPECT_EQ(member(recents.text, "path"), file);

  // The string "yes" is not converted to a boolean; the error names the argument, the command and
  // the type received.
  auto wrong = call_command("close_project", json_args({{"path", file}, {"discardIfUntitled", "yes"}}));
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.text,
            "invalid args `discardIfUntitled` for command `close_project`: invalid type: string \"yes\", expected a "
            "boolean");
}

TEST_F(ProjectFlowTest, ASessionLeftOpenIsOfferedBackAndCanBeDiscarded) {
  auto created = call_command("create_untitled_project");
  ASSERT_TRUE(created.ok) << created.text;
  const std::string session = member(created.text, "cache_folder");
  // The run ends without closing the project: its `.running` stays behind for the next start.
  forget_sessions_opened_in_this_run();
  auto check = call_command("check_crash_recovery");
  ASSERT_TRUE(check.ok) << check.text;
  EXPECT_EQ(member(check.text, "folder"), session);
  // Pins the shape of the answer: the list comes first, and each entry would begin with its
  // folder.
  EXPECT_EQ(check.text.rfind("{\"untitled_recoveries\":[{\"folder\":", 0), 0u) << check.text;

  auto discarded = call_command("discard_recovery_session", json_args({{"folder", session}}));
  ASSERT_TRUE(discarded.ok) << discarded.text;
  EXPECT_FALSE(exists_no_follow(session));
  auto empty = call_command("check_crash_recovery");
  EXPECT_EQ(empty.text, "{\"untitled_recoveries\":[]}");

  // The discard already removed the only session, so the sweep has nothing to delete and all its
  // counters are zero.
  auto sweep = call_command("cleanup_orphan_caches");
  ASSERT_TRUE(sweep.ok) << sweep.text;
  EXPECT_EQ(sweep.text, "{\"recovery_folders_deleted\":0,\"legacy_temp_files_deleted\":0,\"bytes_freed\":0}");
}

}  // namespace
}  // namespace projects
