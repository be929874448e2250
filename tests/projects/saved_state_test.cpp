#include "projects/saved_state.h"

#include <functional>
#include <map>
#include <string>

#include "model/edit_data.h"
#include "model/json_reader.h"
#include "model/records_caption.h"
#include "model/records_copy.h"
#include "projects/markers.h"
#include "projects/open_project_note.h"
#include "projects/project_commands.h"
#include "projects/recents.h"
#include "projects/record_io.h"
#include "projects/recovery.h"
#include "projects/source_video.h"
#include "support/command_call.h"
#include "test_support.h"

namespace projects {
namespace {

using namespace projects::testing;
using model::JsonValue;
using testing_support::call_command;
using testing_support::json_args;

// Every edit file of a session, by its path below the session: what the editor, the export and posting read.
using EditFiles = std::map<std::string, std::string>;

EditFiles edit_files(const fs::path& session) {
  EditFiles files;
  for (const std::string_view kind : model::kEditFolderNames) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(session / std::string(kind), ec)) {
      const std::string name = entry.path().filename().native();
      if (!name.starts_with('.')) files[std::string(kind) + "/" + name] = read_file(entry.path());
    }
  }
  return files;
}

model::ClipHeadline headline(const std::string& text) { return {true, text, "bold", "top", 72, "#FFFFFF", "#09090B"}; }

model::ClipSettings settings_of(const std::function<void(model::ClipSettings&)>& set) {
  model::ClipSettings settings;
  set(settings);
  return settings;
}

// One kind of edit a person makes in the editor, written as its command writes it (the open project is marked
// changed first); `version` tells two edits of the same kind apart.
struct EditKind {
  const char* name;
  std::function<base::Result<void>(const fs::path& session, int version)> write;
};

const EditKind kEditKinds[] = {
    {"a trim",
     [](const fs::path& s, int v) {
       return model::update_clip_trim(s, 1, {0.5 * v, 0.25});
     }},
    {"a caption word",
     [](const fs::path& s, int v) {
       return model::write_clip_captions(s, 2, {{{"howdy" + std::to_string(v), 0.0, 0.4}}, "karaoke", 3});
     }},
    {"a caption style",
     [](const fs::path& s, int v) {
       return model::write_clip_captions(s, 2, {{{"hello", 0.0, 0.4}}, v == 1 ? "popline" : "deep-diver", 3});
     }},
    {"a headline", [](const fs::path& s,
                      int v) { return model::write_clip_headline(s, 2, headline("BIG NEWS " + std::to_string(v))); }},
    {"a headline appearance applied to every clip",
     [](const fs::path& s, int v) {
       model::ClipHeadline source = headline("source");
       source.font_size = 60 + v;
       if (auto written = model::write_clip_headline(s, 1, source); !written) return written;
       return model::apply_headline_style_to_all(s, 1, 3);
     }},
    {"post copy",
     [](const fs::path& s, int v) {
       return model::write_clip_copy(s, 3, {"hook", "caption " + std::to_string(v), {}});
     }},
    {"a clip's title",
     [](const fs::path& s, int v) {
       return model::write_clip_settings(s, 3, settings_of([&](auto& x) { x.title = "Renamed " + std::to_string(v); }));
     }},
    {"a reframe mode",
     [](const fs::path& s, int v) {
       return model::write_clip_settings(s, 1,
                                         settings_of([&](auto& x) { x.reframe_mode = v == 1 ? "full" : "auto"; }));
     }},
    {"the caption style of a clip without captions",
     [](const fs::path& s, int v) {
       return model::write_clip_settings(s, 4, settings_of([&](auto& x) {
                                           x.caption_style = v == 1 ? "ruvel" : "grallo";
                                           x.max_words = static_cast<std::uint32_t>(v);
                                         }));
     }},
    {"the selection",
     [](const fs::path& s, int v) {
       return model::write_clip_settings(s, 2, settings_of([&](auto& x) { x.selected = v != 1; }));
     }},
};

void make(const EditKind& kind, const fs::path& session, int version) {
  note_session_write(session);
  auto written = kind.write(session, version);
  ASSERT_TRUE(written.ok()) << written.error();
}

class SavedStateTest : public ProjectsTest {
 protected:
  void TearDown() override {
    set_save_step_hook(nullptr);
    ProjectsTest::TearDown();
  }

  // A saved project, open, whose session holds one edit of `kind` as saved (and an untouched edit of another clip).
  ProjectInfo saved_project(const EditKind& kind, const std::string& name) {
    forget_noted_open_project();
    auto created = create_untitled_project_in_turn();
    EXPECT_TRUE(created.ok()) << created.error();
    const fs::path session = created->text_of("cache_folder", "");
    EXPECT_TRUE(model::update_clip_trim(session, 7, {1.0, 1.0}).ok());
    make(kind, session, 1);
    EXPECT_TRUE(save_project_as_in_turn(session, dir() / (name + ".reelvane")).ok());
    const auto note = noted_open_project();
    EXPECT_TRUE(note.has_value());
    EXPECT_TRUE(close_project_in_turn(note->project.path, true).ok());
    auto opened = open_project_in_turn(note->project.path);
    EXPECT_TRUE(opened.ok()) << opened.error();
    return noted_open_project()->project;
  }

  fs::path video(const std::string& name) {
    fs::path path = dir() / (name + ".mp4");
    write_file(path, "video");
    return path;
  }

  // The person's changes: the edit, and the video chosen on Import (the record's own change).
  fs::path change(const EditKind& kind, const fs::path& session, const std::string& name) {
    make(kind, session, 2);
    fs::path chosen = video(name);
    note_session_write(session);
    EXPECT_TRUE(set_source_video_path(session, chosen).ok());
    return chosen;
  }

  static bool dirty() { return noted_open_project()->dirty; }
};

// Each answer of the question a changed project asks, with each kind of edit: what the files hold afterwards, and what
// the project opened again holds, changed or not.
TEST_F(SavedStateTest, EachAnswerGivesTheProjectBackAsItSays) {
  enum class Answer { kSave, kSaveAs, kDontSave, kEndKeepingTheSession, kOpenAgain };
  const struct {
    const char* name;
    Answer answer;
  } answers[] = {{"Save", Answer::kSave},
                 {"Save As", Answer::kSaveAs},
                 {"Don't save", Answer::kDontSave},
                 {"an end that keeps the session", Answer::kEndKeepingTheSession},
                 {"Don't save on opening it again", Answer::kOpenAgain}};
  int n = 0;
  for (const auto& kind : kEditKinds) {
    for (const auto& answer : answers) {
      SCOPED_TRACE(std::string(kind.name) + ", " + answer.name);
      const ProjectInfo saved = saved_project(kind, "Talk " + std::to_string(++n));
      const fs::path session = saved.cache_folder;
      const EditFiles as_saved = edit_files(session);
      const std::string file_as_saved = read_file(saved.path);
      EXPECT_FALSE(dirty());

      const fs::path chosen = change(kind, session, "chosen " + std::to_string(n));
      EXPECT_TRUE(dirty());
      EXPECT_TRUE(exists_no_follow(session / ".unsaved"));
      const EditFiles as_changed = edit_files(session);
      ASSERT_NE(as_changed, as_saved);

      fs::path copy_file;
      switch (answer.answer) {
        case Answer::kSave:
          ASSERT_TRUE(save_project_in_turn(saved.path).ok());
          EXPECT_FALSE(dirty());
          EXPECT_FALSE(exists_no_follow(session / ".unsaved"));
          ASSERT_TRUE(close_project_in_turn(saved.path, true).ok());
          EXPECT_EQ(edit_files(session), as_changed);
          EXPECT_EQ(read_project_file(saved.path).value().source_video_path, chosen);
          break;
        case Answer::kSaveAs: {
          copy_file = dir() / ("Copy " + std::to_string(n) + ".reelvane");
          ASSERT_TRUE(save_project_as_in_turn(session, copy_file).ok());
          const auto note = noted_open_project();
          EXPECT_FALSE(note->dirty);
          EXPECT_NE(note->project.cache_folder, session);
          EXPECT_EQ(edit_files(note->project.cache_folder), as_changed);
          // The original went back to its saved state at once.
          EXPECT_EQ(edit_files(session), as_saved);
          ASSERT_TRUE(close_project_in_turn(copy_file, true).ok());
          break;
        }
        case Answer::kDontSave:
          ASSERT_TRUE(close_project_in_turn(saved.path, true).ok());
          EXPECT_EQ(edit_files(session), as_saved);
          EXPECT_EQ(read_project_file(session / "project.json").value().source_video_path, std::nullopt);
          EXPECT_EQ(read_file(saved.path), file_as_saved);
          break;
        case Answer::kEndKeepingTheSession:
          ASSERT_EQ(close_noted_project_on_ending().value(), EndingClose::kSessionKept);
          EXPECT_EQ(edit_files(session), as_changed);
          EXPECT_EQ(read_file(saved.path), file_as_saved);
          break;
        case Answer::kOpenAgain:
          ASSERT_TRUE(open_project_in_turn(saved.path).ok());
          EXPECT_FALSE(dirty());
          EXPECT_EQ(edit_files(session), as_saved);
          ASSERT_TRUE(close_project_in_turn(saved.path, true).ok());
          break;
      }

      // The next start opens the original, and the copy where there is one.
      forget_noted_open_project();
      auto reopened = open_project(saved.path);
      ASSERT_TRUE(reopened.ok()) << reopened.error();
      const bool changes_stand = answer.answer == Answer::kSave || answer.answer == Answer::kEndKeepingTheSession;
      EXPECT_EQ(edit_files(session), changes_stand ? as_changed : as_saved);
      EXPECT_EQ(read_project_file(session / "project.json").value().source_video_path,
                changes_stand ? std::optional<fs::path>(chosen) : std::nullopt);
      EXPECT_EQ(reopened->holds_unsaved_work, answer.answer == Answer::kEndKeepingTheSession);
      if (answer.answer == Answer::kEndKeepingTheSession) {
        // Kept changes given up at the next run go back to the last Save too.
        ASSERT_TRUE(close_project(saved.path, true).ok());
        EXPECT_EQ(edit_files(session), as_saved);
      } else {
        ASSERT_TRUE(close_project(saved.path, true).ok());
      }
      if (!copy_file.empty()) {
        auto copy = open_project(copy_file);
        ASSERT_TRUE(copy.ok()) << copy.error();
        EXPECT_EQ(edit_files(copy->cache_folder), as_changed);
        EXPECT_EQ(read_project_file(copy->cache_folder / "project.json").value().source_video_path, chosen);
        ASSERT_TRUE(close_project(copy_file, true).ok());
      }
    }
  }
}

// Save As of a saved project parts the two: each file has its own id and session, a later edit and Save of one never
// reaches the other, and the recent list names both. The rendered clips are linked, the rest copied.
TEST_F(SavedStateTest, SaveAsPartsTheCopies) {
  const ProjectInfo talk = saved_project(kEditKinds[3], "Talk");
  write_file(talk.cache_folder / "clips" / "clip_1_intro.mp4", "rendered");
  write_file(talk.cache_folder / "clips" / "thumb_1.jpg", "thumbnail");
  write_file(talk.cache_folder / "clips.json", "[]");
  make(kEditKinds[3], talk.cache_folder, 5);
  ASSERT_TRUE(save_project_in_turn(talk.path).ok());
  const EditFiles talk_saved = edit_files(talk.cache_folder);

  const fs::path copy_path = dir() / "Talk copy.reelvane";
  auto copy_reply = save_project_as_in_turn(talk.cache_folder, copy_path);
  ASSERT_TRUE(copy_reply.ok()) << copy_reply.error();
  const fs::path copy_session = copy_reply->text_of("cache_folder", "");
  ASSERT_NE(copy_session, talk.cache_folder);
  EXPECT_NE(copy_reply->text_of("project_id", ""), talk.project_id);
  EXPECT_EQ(copy_session.filename(), copy_reply->text_of("project_id", ""));
  EXPECT_EQ(read_file(copy_session / "clips.json"), "[]");
  EXPECT_EQ(read_file(copy_session / "clips" / "thumb_1.jpg"), "thumbnail");
  EXPECT_EQ(fs::hard_link_count(copy_session / "clips" / "clip_1_intro.mp4"), 2u);
  EXPECT_EQ(fs::hard_link_count(copy_session / "clips" / "thumb_1.jpg"), 1u);

  // The copy's edit, saved; then the original opened again.
  make(kEditKinds[3], copy_session, 9);
  make(kEditKinds[6], copy_session, 9);
  ASSERT_TRUE(save_project_in_turn(copy_path).ok());
  const EditFiles copy_saved = edit_files(copy_session);
  ASSERT_TRUE(close_project_in_turn(copy_path, true).ok());
  ASSERT_TRUE(open_project_in_turn(talk.path).ok());
  EXPECT_EQ(noted_open_project()->project.cache_folder, talk.cache_folder);
  EXPECT_EQ(edit_files(talk.cache_folder), talk_saved);
  EXPECT_EQ(model::read_clip_headline(talk.cache_folder, 2)->text, "BIG NEWS 5");
  make(kEditKinds[3], talk.cache_folder, 11);
  ASSERT_TRUE(save_project_in_turn(talk.path).ok());
  ASSERT_TRUE(close_project_in_turn(talk.path, true).ok());
  ASSERT_TRUE(open_project_in_turn(copy_path).ok());
  EXPECT_EQ(edit_files(copy_session), copy_saved);
  ASSERT_TRUE(close_project_in_turn(copy_path, true).ok());

  std::vector<fs::path> recent;
  for (const auto& entry : load_recent_projects()) recent.push_back(entry.path);
  EXPECT_NE(std::find(recent.begin(), recent.end(), talk.path), recent.end());
  EXPECT_NE(std::find(recent.begin(), recent.end(), copy_path), recent.end());
}

// A Save or a Save As stopped after each of its steps, as an end of the application would stop it: the next start
// finds one whole saved state, the previous Save's or the new one's, never a mix, and nothing the person made is lost.
TEST_F(SavedStateTest, ASaveCutAtAnyStepLeavesOneWholeSavedState) {
  const struct {
    const char* name;
    SaveStep step;
    bool save_as;
    bool new_state;  // the next start's saved state is the new one
  } cases[] = {
      {"Save, after the working record", SaveStep::kRecordWritten, false, false},
      {"Save, after the saved state", SaveStep::kStateKept, false, false},
      {"Save, after the saved file", SaveStep::kFileWritten, false, true},
      {"Save As, after the copy's session", SaveStep::kSessionCopied, true, false},
      {"Save As, after the copy's file", SaveStep::kFileWritten, true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProjectInfo saved = saved_project(kEditKinds[0], "Cut " + std::to_string(++n));
    const fs::path session = saved.cache_folder;
    const EditFiles as_saved = edit_files(session);
    const fs::path chosen = change(kEditKinds[0], session, "cut " + std::to_string(n));
    make(kEditKinds[6], session, 2);
    const EditFiles as_changed = edit_files(session);
    const fs::path copy_path = dir() / ("Cut copy " + std::to_string(n) + ".reelvane");

    set_save_step_hook([&](SaveStep step) { return step == c.step; });
    if (c.save_as)
      EXPECT_FALSE(save_project_as(session, copy_path, saved.path).ok());
    else
      EXPECT_FALSE(save_project(saved.path).ok());
    set_save_step_hook(nullptr);

    // The next start: the session was left changed, and comes back so.
    forget_noted_open_project();
    auto reopened = open_project(saved.path);
    ASSERT_TRUE(reopened.ok()) << reopened.error();
    EXPECT_TRUE(reopened->holds_unsaved_work);
    EXPECT_EQ(edit_files(session), as_changed);
    // "Don't save" then gives back the saved file's own state, record and edits together.
    ASSERT_TRUE(close_project(saved.path, true).ok());
    const bool original_new = c.new_state && !c.save_as;
    EXPECT_EQ(edit_files(session), original_new ? as_changed : as_saved);
    const auto source = read_project_file(session / "project.json").value().source_video_path;
    EXPECT_EQ(source, original_new ? std::optional<fs::path>(chosen) : std::nullopt);
    EXPECT_EQ(read_project_file(saved.path).value().source_video_path, source);
    // The copy exists whole, or not at all.
    EXPECT_EQ(exists_no_follow(copy_path), c.save_as && c.new_state);
    if (exists_no_follow(copy_path)) {
      auto copy = open_project(copy_path);
      ASSERT_TRUE(copy.ok()) << copy.error();
      EXPECT_EQ(edit_files(copy->cache_folder), as_changed);
      ASSERT_TRUE(close_project(copy_path, true).ok());
    }
    // The next Save works and leaves the saved state its file names, at most one earlier one, and nothing partial.
    ASSERT_TRUE(open_project(saved.path).ok());
    make(kEditKinds[0], session, 3);
    ASSERT_TRUE(save_project(saved.path).ok());
    const std::string named = saved_state_name(read_project_file(saved.path).value().modified_at);
    std::vector<std::string> states;
    for (const auto& entry : fs::directory_iterator(session / std::string(kSavedStateFolderName))) {
      states.push_back(entry.path().filename().native());
      EXPECT_FALSE(states.back().starts_with('.'));
    }
    EXPECT_NE(std::find(states.begin(), states.end(), named), states.end());
    EXPECT_LE(states.size(), 2u);
    for (const auto& entry : fs::directory_iterator(session)) {
      EXPECT_FALSE(entry.path().filename().native().starts_with(kCopyPrefix));
    }
    ASSERT_TRUE(close_project(saved.path, true).ok());
  }
}

// A Save that fails names the folder and its cause, leaves the saved file and the saved state as they were and
// nothing partial behind, and the next Save works once the cause is gone.
TEST_F(SavedStateTest, AFailedSaveNamesItsCauseAndTheNextSaveWorks) {
  const ProjectInfo saved = saved_project(kEditKinds[1], "Blocked");
  const fs::path session = saved.cache_folder;
  const fs::path states = session / std::string(kSavedStateFolderName);
  const std::string file_before = read_file(saved.path);
  make(kEditKinds[1], session, 2);
  ASSERT_EQ(remove_folder_tree(states), std::error_code());
  write_file(states, "in the way");

  auto failed = save_project_in_turn(saved.path);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            "Could not keep the saved clip edits in " + states.string() + ": Not a directory (os error 20)");
  EXPECT_EQ(read_file(saved.path), file_before);
  EXPECT_TRUE(dirty());
  EXPECT_TRUE(exists_no_follow(session / ".unsaved"));

  fs::remove(states);
  ASSERT_TRUE(save_project_in_turn(saved.path).ok());
  EXPECT_FALSE(dirty());
  const EditFiles as_saved = edit_files(session);
  make(kEditKinds[1], session, 3);
  ASSERT_TRUE(close_project_in_turn(saved.path, true).ok());
  EXPECT_EQ(edit_files(session), as_saved);
}

// A project saved by the versions before: with their one copy of the edit folders (or none), it opens with that as its
// saved state, so nothing the person had is lost, and "Don't save" from then on gives it back.
TEST_F(SavedStateTest, AProjectSavedByEarlierVersionsOpensWithItsSavedEdits) {
  for (const bool had_copy : {true, false}) {
    SCOPED_TRACE(had_copy ? "with saved-edits" : "without");
    const ProjectInfo saved = saved_project(kEditKinds[3], had_copy ? "Copied" : "Bare");
    ASSERT_TRUE(close_project_in_turn(saved.path, true).ok());
    const fs::path session = saved.cache_folder;
    ASSERT_EQ(remove_folder_tree(session / std::string(kSavedStateFolderName)), std::error_code());
    if (had_copy) {
      fs::create_directories(session / "saved-edits");
      fs::copy(session / "headlines", session / "saved-edits" / "headlines");
      make(kEditKinds[3], session, 7);  // kept by an end, with the mark
      write_file(session / ".unsaved", "");
    }
    const EditFiles saved_edits = had_copy ? edit_files(session / "saved-edits") : edit_files(session);
    const EditFiles as_left = edit_files(session);
    forget_noted_open_project();
    forget_sessions_opened_in_this_run();

    auto opened = open_project(saved.path);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(edit_files(session), as_left);
    make(kEditKinds[3], session, 4);
    ASSERT_TRUE(close_project(saved.path, true).ok());
    EXPECT_EQ(edit_files(session), saved_edits);
    EXPECT_FALSE(exists_no_follow(session / "saved-edits") && !had_copy);
  }
}

// The settings the editor reads for every clip: what each clip's file holds, the captions file's style where the clip
// has captions, nothing for a clip without a file; a write merges.
TEST_F(SavedStateTest, ClipSettingsReadAsTheEditorTakesThem) {
  const fs::path session = dir() / "session";
  ASSERT_TRUE(model::write_clip_captions(session, 1, {{{"hi", 0.0, 0.2}}, "popline", 4}).ok());
  auto write = [&](int clip, const char* settings) {
    return call_command("write_clip_settings", json_args({{"cacheFolder", JsonValue(session.string())},
                                                          {"clipIndex", JsonValue(clip)},
                                                          {"settings", model::parse_json(settings).value()}}));
  };
  EXPECT_TRUE(write(1, R"({"caption_style": "ruvel", "title": "  One  "})").ok);
  EXPECT_TRUE(write(2, R"({"reframe_mode": "full"})").ok);
  EXPECT_TRUE(write(2, R"({"selected": false, "caption_style": "grallo", "max_words": 2})").ok);
  const struct {
    const char* settings;
    const char* error;
  } refused[] = {{R"({"reframe_mode": "sideways"})", "invalid reframe mode: sideways"},
                 {R"({"max_words": 9})", "words per phrase must be 1 to 5"},
                 {R"({"caption_style": ""})", "invalid caption style"}};
  for (const auto& r : refused) {
    const auto answer = write(2, r.settings);
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.text.find(r.error), std::string::npos) << answer.text;
  }
  const auto read = call_command(
      "read_clip_settings", json_args({{"cacheFolder", JsonValue(session.string())}, {"clipCount", JsonValue(3)}}));
  ASSERT_TRUE(read.ok) << read.text;
  EXPECT_EQ(model::to_json_text(model::parse_json(read.text).value()),
            R"([{"title":"One","reframe_mode":null,"caption_style":"popline","max_words":4,"selected":null},)"
            R"({"title":null,"reframe_mode":"full","caption_style":"grallo","max_words":2,"selected":false},)"
            R"({"title":null,"reframe_mode":null,"caption_style":null,"max_words":null,"selected":null}])");
  EXPECT_FALSE(call_command("read_clip_settings",
                            json_args({{"cacheFolder", JsonValue(session.string())}, {"clipCount", JsonValue(1001)}}))
                   .ok);
}

}  // namespace
}  // namespace projects
