#include "projects/saved_edits.h"

#include <functional>
#include <map>
#include <string>

#include "model/edit_data.h"
#include "model/records_caption.h"
#include "model/records_copy.h"
#include "projects/markers.h"
#include "projects/open_project_note.h"
#include "projects/project_commands.h"
#include "projects/record_io.h"
#include "projects/recovery.h"
#include "projects/source_video.h"
#include "test_support.h"

namespace projects {
namespace {

using namespace projects::testing;

// Every edit file of a session, by its path below the session: what the editor and the export read.
using EditFiles = std::map<std::string, std::string>;

EditFiles edit_files(const fs::path& session) {
  EditFiles files;
  for (const std::string_view kind : kEditFolderNames) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(session / std::string(kind), ec)) {
      const std::string name = entry.path().filename().native();
      if (!name.starts_with('.')) files[std::string(kind) + "/" + name] = read_file(entry.path());
    }
  }
  return files;
}

// One kind of edit a person makes, through the command that the interface calls for it; `version` tells two edits
// of the same kind apart.
struct EditKind {
  const char* name;
  std::function<void(const fs::path& session, int version)> make;
};

model::ClipHeadline headline(const std::string& text) { return {true, text, "bold", "top", 72, "#FFFFFF", "#09090B"}; }

const EditKind kEditKinds[] = {
    {"a trim",
     [](const fs::path& session, int version) {
       ASSERT_TRUE(model::update_clip_trim(session, 1, {0.5 * version, 0.25}).ok());
     }},
    {"a caption word",
     [](const fs::path& session, int version) {
       const model::ClipCaptions captions{{{"howdy" + std::to_string(version), 0.0, 0.4}}, "Karaoke", 3};
       ASSERT_TRUE(model::write_clip_captions(session, 2, captions).ok());
     }},
    {"a caption style",
     [](const fs::path& session, int version) {
       const model::ClipCaptions captions{{{"hello", 0.0, 0.4}}, "style " + std::to_string(version), 3};
       ASSERT_TRUE(model::write_clip_captions(session, 2, captions).ok());
     }},
    {"a headline",
     [](const fs::path& session, int version) {
       ASSERT_TRUE(model::write_clip_headline(session, 2, headline("BIG NEWS " + std::to_string(version))).ok());
     }},
    {"a headline appearance applied to every clip",
     [](const fs::path& session, int version) {
       model::ClipHeadline source = headline("source");
       source.font_size = 60 + version;
       ASSERT_TRUE(model::write_clip_headline(session, 1, source).ok());
       ASSERT_TRUE(model::apply_headline_style_to_all(session, 1, 3).ok());
     }},
    {"post copy",
     [](const fs::path& session, int version) {
       ASSERT_TRUE(model::write_clip_copy(session, 3, {"hook", "caption " + std::to_string(version), {}}).ok());
     }},
};

class SavedEditsTest : public ProjectsTest {
 protected:
  // A saved project whose session holds one edit of `kind` as saved (and an untouched edit of another clip).
  ProjectInfo saved_project(const EditKind& kind, const std::string& name) {
    auto created = create_untitled_project();
    EXPECT_TRUE(created.ok()) << created.error();
    EXPECT_TRUE(model::update_clip_trim(created->cache_folder, 7, {1.0, 1.0}).ok());
    kind.make(created->cache_folder, 1);
    auto saved = save_project_as(created->cache_folder, dir() / (name + ".reelvane"));
    EXPECT_TRUE(saved.ok()) << saved.error();
    return *saved;
  }

  // A video chosen on Import: the record's own change.
  fs::path video(const std::string& name) {
    fs::path path = dir() / (name + ".mp4");
    write_file(path, "video");
    return path;
  }
};

// Each answer of the question a changed project asks, with each kind of edit: what the files hold afterwards, and
// what the project opened again holds.
TEST_F(SavedEditsTest, EachAnswerGivesTheProjectBackAsItSays) {
  enum class Answer { kSave, kDontSave, kEndKeepingTheSession };
  const struct {
    const char* name;
    Answer answer;
  } answers[] = {{"Save", Answer::kSave},
                 {"Don't save", Answer::kDontSave},
                 {"an end that keeps the session", Answer::kEndKeepingTheSession}};
  int n = 0;
  for (const auto& kind : kEditKinds) {
    for (const auto& answer : answers) {
      SCOPED_TRACE(std::string(kind.name) + ", " + answer.name);
      forget_noted_open_project();
      const ProjectInfo saved = saved_project(kind, "Talk " + std::to_string(++n));
      const fs::path session = saved.cache_folder;
      ASSERT_TRUE(open_project_in_turn(saved.path).ok());
      const EditFiles as_saved = edit_files(session);
      const std::string file_as_saved = read_file(saved.path);

      // The person's changes: the edit, and the video chosen on Import.
      kind.make(session, 2);
      const fs::path chosen = video("chosen " + std::to_string(n));
      ASSERT_TRUE(set_source_video_path(session, chosen).ok());
      note_unsaved_work(saved.path, true);
      const EditFiles as_changed = edit_files(session);
      ASSERT_NE(as_changed, as_saved);

      switch (answer.answer) {
        case Answer::kSave:
          ASSERT_TRUE(save_project(saved.path).ok());
          note_unsaved_work(saved.path, false);
          ASSERT_TRUE(close_project_in_turn(saved.path, true).ok());
          EXPECT_EQ(edit_files(session), as_changed);
          EXPECT_EQ(read_project_file(saved.path).value().source_video_path, chosen);
          break;
        case Answer::kDontSave:
          ASSERT_TRUE(close_project_in_turn(saved.path, true).ok());
          EXPECT_EQ(edit_files(session), as_saved);
          EXPECT_EQ(read_file(saved.path), file_as_saved);
          break;
        case Answer::kEndKeepingTheSession:
          ASSERT_EQ(close_noted_project_on_ending().value(), EndingClose::kSessionKept);
          EXPECT_EQ(edit_files(session), as_changed);
          EXPECT_EQ(read_file(saved.path), file_as_saved);
          break;
      }

      // The next start opens it.
      forget_noted_open_project();
      auto reopened = open_project(saved.path);
      ASSERT_TRUE(reopened.ok()) << reopened.error();
      const bool changes_stand = answer.answer != Answer::kDontSave;
      EXPECT_EQ(edit_files(session), changes_stand ? as_changed : as_saved);
      EXPECT_EQ(read_project_file(session / "project.json").value().source_video_path,
                changes_stand ? std::optional<fs::path>(chosen) : std::nullopt);
      EXPECT_EQ(reopened->holds_unsaved_work, answer.answer == Answer::kEndKeepingTheSession);

      // Changes kept by an end and then given up at the next run go back to the last save too.
      if (answer.answer == Answer::kEndKeepingTheSession) {
        ASSERT_TRUE(close_project(saved.path, true).ok());
        EXPECT_EQ(edit_files(session), as_saved);
        auto again = open_project(saved.path);
        ASSERT_TRUE(again.ok()) << again.error();
        EXPECT_EQ(edit_files(session), as_saved);
        EXPECT_EQ(read_project_file(session / "project.json").value().source_video_path, std::nullopt);
      }
      ASSERT_TRUE(close_project(saved.path, true).ok());
    }
  }
}

// "Don't save" on the question that opening the same project again asks: the open reads the file afresh, clip edits
// included.
TEST_F(SavedEditsTest, OpeningTheOpenProjectAgainGivesItBackAsSaved) {
  for (const auto& kind : kEditKinds) {
    SCOPED_TRACE(kind.name);
    forget_noted_open_project();
    const ProjectInfo saved = saved_project(kind, kind.name);
    ASSERT_TRUE(open_project(saved.path).ok());
    const EditFiles as_saved = edit_files(saved.cache_folder);
    kind.make(saved.cache_folder, 2);
    auto again = open_project(saved.path);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(edit_files(saved.cache_folder), as_saved);
  }
}

// Save As makes the edits of the moment the saved state of the new file; an untitled project given up is discarded.
TEST_F(SavedEditsTest, SaveAsKeepsTheEditsAndAnUntitledProjectGivenUpGoes) {
  auto created = create_untitled_project();
  ASSERT_TRUE(created.ok()) << created.error();
  const fs::path session = created->cache_folder;
  for (const auto& kind : kEditKinds) kind.make(session, 1);
  const EditFiles at_save_as = edit_files(session);
  auto saved = save_project_as(session, dir() / "Named");
  ASSERT_TRUE(saved.ok()) << saved.error();
  for (const auto& kind : kEditKinds) kind.make(session, 2);
  ASSERT_TRUE(close_project(saved->path, true).ok());
  EXPECT_EQ(edit_files(session), at_save_as);

  auto untitled = create_untitled_project();
  ASSERT_TRUE(untitled.ok()) << untitled.error();
  for (const auto& kind : kEditKinds) kind.make(untitled->cache_folder, 1);
  ASSERT_TRUE(close_project(untitled->path, true).ok());
  EXPECT_FALSE(exists_no_follow(untitled->cache_folder));
}

// A project saved by the version before keeps no saved state of its edits: the edits as they stand when it first
// opens become it, so nothing the person had is lost, and "Don't save" from then on gives them back.
TEST_F(SavedEditsTest, AProjectSavedByTheVersionBeforeOpensWithItsEdits) {
  const ProjectInfo saved = saved_project(kEditKinds[3], "Before");
  const fs::path session = saved.cache_folder;
  ASSERT_EQ(remove_folder_tree(session / std::string(kSavedEditsFolderName)), std::error_code());
  kEditKinds[0].make(session, 3);  // an edit the version before saved
  const EditFiles as_left = edit_files(session);

  auto opened = open_project(saved.path);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(edit_files(session), as_left);
  kEditKinds[3].make(session, 4);
  ASSERT_TRUE(close_project(saved.path, true).ok());
  EXPECT_EQ(edit_files(session), as_left);
}

// A save cut short leaves one whole saved state: before its renames the one it replaces, between them the one set
// aside, which the next use takes back.
TEST_F(SavedEditsTest, ASaveCutShortLeavesTheSavedStateBefore) {
  const fs::path session = dir() / "session";
  ASSERT_TRUE(model::update_clip_trim(session, 1, {1.0, 0.0}).ok());
  ASSERT_TRUE(keep_saved_edits(session).ok());
  const EditFiles as_saved = edit_files(session);
  const fs::path saved = session / std::string(kSavedEditsFolderName);

  const struct {
    const char* name;
    std::function<void()> cut;
  } cases[] = {
      {"before the renames: a part-made copy",
       [&] { write_file(session / "saved-edits.new" / "trims" / "clip_1.json", "{\"start_"); }},
      {"between the renames: the state set aside", [&] { fs::rename(saved, session / "saved-edits.old"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(model::update_clip_trim(session, 1, {2.0, 0.0}).ok());
    ASSERT_TRUE(model::update_clip_trim(session, 4, {2.0, 0.0}).ok());
    c.cut();
    EXPECT_TRUE(has_saved_edits(session));
    ASSERT_TRUE(restore_saved_edits(session).ok());
    EXPECT_EQ(edit_files(session), as_saved);
    EXPECT_TRUE(exists_no_follow(saved));
    EXPECT_FALSE(exists_no_follow(session / "saved-edits.old"));

    // The next save finishes cleanly over what was left.
    ASSERT_TRUE(model::update_clip_trim(session, 1, {3.0, 0.0}).ok());
    ASSERT_TRUE(keep_saved_edits(session).ok());
    EXPECT_FALSE(exists_no_follow(session / "saved-edits.new"));
    const EditFiles resaved = edit_files(session);
    ASSERT_TRUE(model::update_clip_trim(session, 1, {4.0, 0.0}).ok());
    ASSERT_TRUE(restore_saved_edits(session).ok());
    EXPECT_EQ(edit_files(session), resaved);
    ASSERT_TRUE(model::update_clip_trim(session, 1, {1.0, 0.0}).ok());
    ASSERT_TRUE(keep_saved_edits(session).ok());
  }
}

// A kept session whose record cannot be read: the record is set aside beside it, byte for byte, the open goes on from
// the saved file, the kept clip edits stay (still changed), and the person is told where the record lies.
TEST_F(SavedEditsTest, AnUnreadableKeptRecordIsSetAsideAndTheFileOpens) {
  const struct {
    const char* name;
    std::function<void(const fs::path& record)> spoil;
    bool kept;
  } cases[] = {
      {"garbage", [](const fs::path& record) { write_file(record, "\x01\x02 not json"); }, true},
      {"cut short", [](const fs::path& record) { write_file(record, read_file(record).substr(0, 40)); }, true},
      {"a field of the wrong type",
       [](const fs::path& record) {
         std::string text = read_file(record);
         text.replace(text.find("\"untitled\": false"), 17, "\"untitled\": \"no\"");
         write_file(record, text);
       },
       true},
      {"a folder in a kept session", [](const fs::path& record) { fs::remove(record), fs::create_directory(record); },
       true},
      {"a folder in a closed session", [](const fs::path& record) { fs::remove(record), fs::create_directory(record); },
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget_noted_open_project();
    const ProjectInfo saved = saved_project(kEditKinds[3], "Spoilt " + std::to_string(++n));
    const fs::path session = saved.cache_folder;
    kEditKinds[3].make(session, 2);
    const EditFiles as_kept = edit_files(session);
    if (c.kept) write_file(session / ".unsaved", "");
    const fs::path record = session / "project.json";
    c.spoil(record);
    const bool folder = fs::is_directory(record);
    const std::string spoilt = folder ? std::string() : read_file(record);
    const std::string file_before = read_file(saved.path);
    forget_sessions_opened_in_this_run();  // the next start

    auto opened = open_project_in_turn(saved.path);
    ASSERT_TRUE(opened.ok()) << opened.error();
    const auto note = noted_open_project();
    ASSERT_TRUE(note.has_value());
    const auto aside = note->project.set_aside_record;
    ASSERT_TRUE(aside.has_value());
    EXPECT_EQ(aside->parent_path(), session);
    EXPECT_TRUE(aside->filename().native().starts_with(kSetAsideRecordPrefix));
    if (folder)
      EXPECT_TRUE(fs::is_directory(*aside));
    else
      EXPECT_EQ(read_file(*aside), spoilt);
    const auto told = open_project_json().value();
    ASSERT_NE(told.find("set_aside_record"), nullptr);
    EXPECT_EQ(told.find("set_aside_record")->as_string(), aside->native());

    // The record is the saved file's; the saved file is untouched while the session still holds kept changes.
    Project opened_record = read_project_file(record).value();
    Project file_record = read_project_file(saved.path).value();
    opened_record.last_opened_at = file_record.last_opened_at;
    EXPECT_EQ(opened_record, file_record);
    EXPECT_EQ(note->dirty, c.kept);
    EXPECT_EQ(exists_no_follow(session / ".unsaved"), c.kept);
    if (c.kept) {
      EXPECT_EQ(read_file(saved.path), file_before);
      EXPECT_EQ(edit_files(session), as_kept);
    }
    ASSERT_TRUE(close_project_in_turn(saved.path, true).ok());
  }
}

}  // namespace
}  // namespace projects
