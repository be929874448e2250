#include "projects/open_project_note.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "model/json_reader.h"
#include "model/json_writer.h"
#include "projects/markers.h"
#include "projects/project_commands.h"
#include "projects/recovery.h"
#include "support/command_call.h"
#include "test_support.h"

namespace projects {
namespace {

using namespace projects::testing;
using model::JsonValue;
using testing_support::call_command;
using testing_support::json_args;

class OpenProjectNoteTest : public ProjectsTest {
 protected:
  void SetUp() override {
    ProjectsTest::SetUp();
    forget_noted_open_project();
  }
  void TearDown() override {
    forget_noted_open_project();
    ProjectsTest::TearDown();
  }

  // A command called as the interface calls it; its reply as JSON.
  static JsonValue call(const char* name, JsonValue args = JsonValue::object()) {
    const auto answer = call_command(name, std::move(args));
    EXPECT_TRUE(answer.ok) << name << ": " << answer.text;
    if (!answer.ok) return JsonValue();
    auto reply = model::parse_json(answer.text);
    EXPECT_TRUE(reply.ok()) << answer.text;
    return reply.ok() ? *reply : JsonValue();
  }
  static fs::path path_of(const JsonValue& info) { return info.text_of("path", ""); }
  static fs::path cache_folder_of(const JsonValue& info) { return info.text_of("cache_folder", ""); }

  static JsonValue create() { return call("create_untitled_project"); }
  static JsonValue open(const fs::path& path) {
    return call("open_project", json_args({{"path", JsonValue(path.string())}}));
  }
  static JsonValue save_as(const JsonValue& info, const fs::path& target) {
    return call("save_project_as", json_args({{"currentFolder", JsonValue(cache_folder_of(info).string())},
                                              {"targetPath", JsonValue(target.string())}}));
  }
  static void close(const JsonValue& info, bool discard) {
    call("close_project",
         json_args({{"path", JsonValue(path_of(info).string())}, {"discardIfUntitled", JsonValue(discard)}}));
  }
  // An edit written into the session of the project at `path` (its path or its folder), as the editor writes one.
  static JsonValue edit_at(const fs::path& path) {
    fs::path session = path;
    if (auto note = noted_open_project(); note && note->project.path == path) session = note->project.cache_folder;
    JsonValue trim = JsonValue::object();
    trim.set("start_offset", 0.5);
    trim.set("end_offset", 0.0);
    return call("update_clip_trim", json_args({{"cacheFolder", JsonValue(session.string())},
                                               {"clipIndex", JsonValue(1)},
                                               {"trim", std::move(trim)}}));
  }
  // What makes the project at `path` changed (an edit landing in its session) or clean again (its Save).
  static void tell(const fs::path& path, bool dirty) {
    if (dirty)
      edit_at(path);
    else
      call("save_project", json_args({{"path", JsonValue(path.string())}}));
  }

  // A saved project, closed: its file and its session folder.
  std::pair<fs::path, fs::path> saved_project(const std::string& name) {
    const JsonValue created = create();
    const JsonValue saved = save_as(created, dir() / (name + ".reelvane"));
    close(saved, false);
    return {path_of(saved), cache_folder_of(created)};
  }
  // An untitled session left open by a crash: made and never closed, as a kill leaves it.
  static fs::path crashed_session() {
    auto folder = create_untitled_session();
    EXPECT_TRUE(folder.ok()) << folder.error();
    return folder.ok() ? *folder : fs::path();
  }

  // What the next start's recovery check offers back.
  static std::vector<fs::path> offered() {
    auto sessions = list_recoverable_sessions();
    EXPECT_TRUE(sessions.ok()) << sessions.error();
    std::vector<fs::path> folders;
    if (sessions.ok())
      for (const auto& session : *sessions) folders.push_back(session.folder);
    return folders;
  }
};

// The native side knows the open project from the commands that open it, at once: an ending at any moment, before the
// interface has said a word of it too, closes a project that holds nothing the person made (an untitled one is
// discarded, a saved one's session left closed), and keeps the session of one that holds work (changed, or an
// untitled session taken back from crash recovery) for the next start to offer back.
TEST_F(OpenProjectNoteTest, AnEndingClosesACleanProjectAndKeepsTheSessionOfOneHoldingWork) {
  const struct {
    const char* name;
    // Opens the project in the way under test; returns its reply.
    std::function<JsonValue()> open_it;
    std::optional<bool> told_dirty;  // the interface's word, when it came before the ending
    EndingClose expected;
    bool discarded;  // its session folder is gone
  } cases[] = {
      {"new, before any word", [] { return create(); }, std::nullopt, EndingClose::kClosed, true},
      {"new, said clean", [] { return create(); }, false, EndingClose::kClosed, true},
      {"new, changed", [] { return create(); }, true, EndingClose::kSessionKept, false},
      {"saved, just opened", [this] { return open(saved_project("opened").first); }, std::nullopt, EndingClose::kClosed,
       false},
      {"saved, changed", [this] { return open(saved_project("changed").first); }, true, EndingClose::kSessionKept,
       false},
      {"recovered, just opened", [] { return open(crashed_session()); }, std::nullopt, EndingClose::kSessionKept,
       false},
      {"recovered, said clean", [] { return open(crashed_session()); }, false, EndingClose::kSessionKept, false},
      {"recovered, then saved as", [this] { return save_as(open(crashed_session()), dir() / "taken.reelvane"); },
       std::nullopt, EndingClose::kClosed, false},
      {"saved as after changes",
       [this] {
         const JsonValue created = create();
         tell(path_of(created), true);
         return save_as(created, dir() / "done.reelvane");
       },
       std::nullopt, EndingClose::kClosed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget_noted_open_project();
    const JsonValue opened = c.open_it();
    const fs::path path = path_of(opened), session = cache_folder_of(opened);
    ASSERT_FALSE(path.empty());
    if (c.told_dirty) tell(path, *c.told_dirty);

    auto ended = close_noted_project_on_ending();
    ASSERT_TRUE(ended.ok()) << ended.error();
    EXPECT_EQ(*ended, c.expected);
    EXPECT_EQ(exists_no_follow(session), !c.discarded);
    const bool kept = c.expected == EndingClose::kSessionKept;
    EXPECT_EQ(exists_no_follow(session / ".running"), kept);
    // The next start offers back the kept session, and nothing else.
    forget_sessions_opened_in_this_run();
    const auto folders = offered();
    EXPECT_EQ(std::count(folders.begin(), folders.end(), session), kept ? 1 : 0);
    if (kept) {
      ASSERT_TRUE(close_project(path, true).ok());
    }
  }
}

// Closing the open project leaves none open; a close of another project (the one a new project replaced) and a word
// on a project no longer open (it was on its way while the new one opened) leave the open one as it is.
TEST_F(OpenProjectNoteTest, OnlyTheOpenProjectIsClosedOrChangedByTheInterfacesWord) {
  const JsonValue first = create();
  tell(path_of(first), true);
  const JsonValue second = create();
  tell(path_of(first), true);  // late
  close(first, true);
  ASSERT_FALSE(exists_no_follow(path_of(first)));
  auto noted = noted_open_project();
  ASSERT_TRUE(noted.has_value());
  EXPECT_EQ(noted->project.path, path_of(second));
  EXPECT_FALSE(noted->dirty);

  close(second, true);
  EXPECT_FALSE(noted_open_project().has_value());
  auto ended = close_noted_project_on_ending();
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_EQ(*ended, EndingClose::kNothingOpen);
}

// get_open_project answers what a page loaded again takes up: the project as its command answered, whether it holds
// unsaved work and whether it came back from crash recovery; null while none is open.
TEST_F(OpenProjectNoteTest, ThePageAsksWhichProjectIsOpen) {
  EXPECT_TRUE(call("get_open_project").is_null());

  const JsonValue recovered = open(crashed_session());
  JsonValue answer = call("get_open_project");
  ASSERT_TRUE(answer.is_object());
  EXPECT_EQ(model::to_json_text(*answer.find("project")), model::to_json_text(recovered));
  EXPECT_EQ(recovered.text_of("name", ""), "Untitled");
  EXPECT_FALSE(answer.find("dirty")->as_bool());
  EXPECT_TRUE(answer.find("recovered")->as_bool());

  tell(path_of(recovered), true);
  const JsonValue saved = save_as(recovered, dir() / "Talk.reelvane");
  tell(path_of(saved), true);
  answer = call("get_open_project");
  EXPECT_EQ(model::to_json_text(*answer.find("project")), model::to_json_text(saved));
  EXPECT_EQ(saved.text_of("name", ""), "Talk");
  EXPECT_TRUE(answer.find("dirty")->as_bool());
  EXPECT_FALSE(answer.find("recovered")->as_bool());

  close(saved, true);
  EXPECT_TRUE(call("get_open_project").is_null());
}

// Once the ending has closed, nothing opens a project any more: a New Project that came too late leaves no session
// behind to be offered back.
TEST_F(OpenProjectNoteTest, NothingOpensAfterTheEndingClosed) {
  const auto [saved, session] = saved_project("late");
  ASSERT_TRUE(close_noted_project_on_ending().ok());
  for (const auto& [name, args] : {std::pair{"create_untitled_project", JsonValue::object()},
                                   std::pair{"open_project", json_args({{"path", JsonValue(saved.string())}})}}) {
    SCOPED_TRACE(name);
    const auto answer = call_command(name, args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, kEndingRefusedText);
  }
  EXPECT_EQ(offered(), std::vector<fs::path>{});
  EXPECT_FALSE(exists_no_follow(session / ".running"));
  EXPECT_FALSE(noted_open_project().has_value());
}

// A saved project whose session an end kept with unsaved changes comes back at the next start as the person left it:
// opened from its session under its own name, changed from the moment it opens, with every change the session held
// (its record and its per-clip edits), and its saved file untouched until the person saves, whatever ended the run
// (an ending that kept the session, or a kill that ended nothing) and however many starts come before the save.
TEST_F(OpenProjectNoteTest, AKeptSessionOfASavedProjectComesBackChangedUntilSaved) {
  write_file(dir() / "talk.mp4", "first video");
  write_file(dir() / "talk2.mp4", "second video");
  const struct {
    const char* name;
    bool saved_as_in_this_run;  // the project became saved by Save As in the run that changed it
    bool ending;                // the run ended through the ending's close, not by a kill
    bool days_later;            // the next start comes past the recovery check's age limit
  } cases[] = {
      {"kept by the ending", false, true, false},
      {"killed", false, false, false},
      {"killed, the next start a day later", false, false, true},
      {"saved as in the run that was killed", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget_noted_open_project();
    const fs::path file = dir() / (std::string(c.name) + ".reelvane");
    const std::string name = file.stem().string();
    // A saved project holding talk.mp4.
    JsonValue opened;
    if (c.saved_as_in_this_run) {
      const JsonValue created = create();
      call("set_source_video_path", json_args({{"cacheFolder", JsonValue(cache_folder_of(created).string())},
                                               {"path", JsonValue((dir() / "talk.mp4").string())}}));
      opened = save_as(created, file);
    } else {
      const JsonValue created = create();
      call("set_source_video_path", json_args({{"cacheFolder", JsonValue(cache_folder_of(created).string())},
                                               {"path", JsonValue((dir() / "talk.mp4").string())}}));
      close(save_as(created, file), true);
      forget_noted_open_project();
      opened = open(file);
    }
    const fs::path session = cache_folder_of(opened);
    const std::string saved_bytes = read_file(file);

    // The person chooses another video and edits a clip; the interface says the project is changed.
    call("set_source_video_path", json_args({{"cacheFolder", JsonValue(session.string())},
                                             {"path", JsonValue((dir() / "talk2.mp4").string())}}));
    write_file(session / "captions" / "clip_1.json", R"({"style":"bold"})");
    tell(file, true);
    const Project left = read_project_file(session / "project.json").value();
    if (c.ending) {
      auto ended = close_noted_project_on_ending();
      ASSERT_TRUE(ended.ok()) << ended.error();
      EXPECT_EQ(*ended, EndingClose::kSessionKept);
    }
    if (c.days_later) {
      AgePolicy later;
      later.clock = [] { return std::chrono::system_clock::now() + std::chrono::hours(30); };
      forget_sessions_opened_in_this_run();  // a start that late
      ASSERT_TRUE(list_recoverable_sessions(later).ok());
      EXPECT_FALSE(exists_no_follow(session / ".running"));  // the check took the stale marker away
    }
    EXPECT_EQ(read_file(file), saved_bytes);

    // Two starts in a row, the first one killed before the person did anything: both give the changes back.
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE(start);
      forget_noted_open_project();
      const JsonValue again = open(file);
      EXPECT_EQ(path_of(again), file);
      EXPECT_EQ(cache_folder_of(again), session);
      EXPECT_EQ(again.text_of("name", ""), name);
      EXPECT_FALSE(again.find("untitled")->as_bool());
      const JsonValue answer = call("get_open_project");
      ASSERT_TRUE(answer.is_object());
      EXPECT_TRUE(answer.find("dirty")->as_bool());
      EXPECT_FALSE(answer.find("recovered")->as_bool());
      Project record = read_project_file(session / "project.json").value();
      EXPECT_EQ(record.source_video_path, dir() / "talk2.mp4");
      record.last_opened_at = left.last_opened_at;
      EXPECT_EQ(record, left);  // the session's record as the person left it; only its opening time is new
      EXPECT_EQ(read_file(session / "captions" / "clip_1.json"), R"({"style":"bold"})");
      EXPECT_EQ(read_file(file), saved_bytes);
    }
    // An ending before the person's word keeps it too: it holds work from the moment it opened.
    auto ended = close_noted_project_on_ending();
    ASSERT_TRUE(ended.ok()) << ended.error();
    EXPECT_EQ(*ended, EndingClose::kSessionKept);

    // Save writes the changes to the file; from then on the file is the project again.
    forget_noted_open_project();
    open(file);
    call("save_project", json_args({{"path", JsonValue(file.string())}}));
    tell(file, false);
    EXPECT_EQ(read_project_file(file).value().source_video_path, dir() / "talk2.mp4");
    EXPECT_EQ(read_file(file), read_file(session / "project.json"));
    close(opened, true);
    forget_noted_open_project();
    const JsonValue clean = open(file);
    EXPECT_FALSE(call("get_open_project").find("dirty")->as_bool());
    close(clean, true);
  }
}

// Changes the person gave up are not given back, and saved ones are the project from then on: the saved file's record
// is the project, as it always was when a saved file opens.
TEST_F(OpenProjectNoteTest, ASavedProjectOpensFromItsFileUnlessItsSessionWasKeptWithChanges) {
  write_file(dir() / "talk.mp4", "first video");
  write_file(dir() / "talk2.mp4", "second video");
  const struct {
    const char* name;
    // What the run does with the changed project before it ends (killed, unless it closes it).
    std::function<void(const fs::path& file, const JsonValue& opened)> then;
    const char* source;  // the source video the next start finds
  } cases[] = {
      {"don't save", [](const fs::path&, const JsonValue& opened) { close(opened, true); }, "talk.mp4"},
      {"saved", [](const fs::path& file, const JsonValue&) { tell(file, false); }, "talk2.mp4"},
      {"don't save, then opened again in the same run",
       [](const fs::path& file, const JsonValue&) {
         const JsonValue again = open(file);
         EXPECT_FALSE(call("get_open_project").find("dirty")->as_bool());
         EXPECT_EQ(read_project_file(cache_folder_of(again) / "project.json").value().source_video_path,
                   read_project_file(file).value().source_video_path);
       },
       "talk.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget_noted_open_project();
    const auto [file, session] = saved_project(c.name);
    call("set_source_video_path",
         json_args({{"cacheFolder", JsonValue(session.string())}, {"path", JsonValue((dir() / "talk.mp4").string())}}));
    call("save_project", json_args({{"path", JsonValue(file.string())}}));
    const JsonValue opened = open(file);
    call("set_source_video_path", json_args({{"cacheFolder", JsonValue(session.string())},
                                             {"path", JsonValue((dir() / "talk2.mp4").string())}}));
    EXPECT_TRUE(call("get_open_project").find("dirty")->as_bool());
    c.then(file, opened);

    forget_noted_open_project();  // the next start
    const JsonValue again = open(file);
    EXPECT_EQ(again.text_of("name", ""), file.stem().string());
    EXPECT_FALSE(call("get_open_project").find("dirty")->as_bool());
    const Project record = read_project_file(session / "project.json").value();
    EXPECT_EQ(record.source_video_path, dir() / c.source);
    Project in_file = read_project_file(file).value();
    EXPECT_EQ(in_file, record);  // opening wrote the file's record, with its new last_opened_at, to both
    close(again, true);
  }
}

TEST_F(OpenProjectNoteTest, AnEditRefusedBeforeItsBodyChangesNothing) {
  create();
  JsonValue trim = JsonValue::object();
  trim.set("start_offset", 1.0);
  trim.set("end_offset", 0.0);
  const auto written = call_command(
      "update_clip_trim",
      json_args({{"cacheFolder", JsonValue("recovery/abc")}, {"clipIndex", JsonValue(1)}, {"trim", std::move(trim)}}));
  EXPECT_FALSE(written.ok);
  EXPECT_FALSE(noted_open_project()->dirty);
}

}  // namespace
}  // namespace projects
