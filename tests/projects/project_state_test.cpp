/*
 * Checks how inspect_project_state turns a project's cache folder into a phase, a clip list or an
 * error text, and which folder dev_find_rendered_project picks. Tests build real folders on disk
 * and then inspect them, so file names and file contents are the only input. A clip's file and
 * thumbnail are found by the clip's 1-based place in clips.json, not by its title.
 */
#include "projects/project_state.h"

#include "test_support.h"

namespace projects {
namespace {

using namespace projects::testing;

using ProjectStateTest = ProjectsTest;

// The first clip has a hook but no segments and the second the reverse, so one list covers both
// present and absent optional fields.
const char* kTwoClips = R"([
  {"title": "One", "hook": "h1", "start": 1.0, "end": 2.5, "duration": 1.5, "virality_score": 90},
  {"title": "Two", "start": 3, "end": 4, "duration": 1, "segments": [{"start": 3, "end": 4, "reason": "r"}]}
])";

// An empty clip list counts as no clips at all and leaves the phase at "import". The near misses
// pin the file name pattern: clip_12_a.mp4 belongs to neither clip 1 nor clip 2, the extension
// must be lower case, and an underscore must follow the number.
TEST_F(ProjectStateTest, PhaseFollowsWhatLiesInTheFolder) {
  const struct {
    const char* name;
    const char* clips_json;  // null: no clips.json
    bool transcription;
    std::vector<const char*> clip_files;
    const char* phase;
  } cases[] = {
      {"only-record", nullptr, false, {}, "import"},
      {"transcribed", nullptr, true, {}, "processing"},
      {"empty-list", "[]", false, {}, "import"},
      {"found-not-rendered", kTwoClips, false, {}, "processing"},
      {"rendered", kTwoClips, false, {"clip_2_final.mp4", "thumb_2.jpg"}, "editor"},
      {"near-misses", kTwoClips, false, {"clip_12_a.mp4", "clip_1_a.MP4", "clip_1.mp4"}, "processing"},
  };
  for (const auto& c : cases) {
    const fs::path folder = dir() / c.name;
    write_session_record(folder, std::chrono::seconds(0));
    if (c.clips_json) write_file(folder / "clips.json", c.clips_json);
    if (c.transcription) write_file(folder / "transcription.json", "{}");
    // The bytes are no real video or image: the phase depends on names alone.
    for (const char* file : c.clip_files) write_file(folder / "clips" / file, "jpgbytes");
    auto state = inspect_project_state(folder);
    ASSERT_TRUE(state.ok()) << c.name << ": " << state.error();
    EXPECT_EQ(state->last_phase, c.phase) << c.name;
    for (const auto& clip : state->rendered_clips) {
      // Only the "rendered" case has a matching clip file, so in the others a clip may be listed
      // but must have no path.
      if (std::string(c.name) != "rendered") {
        EXPECT_FALSE(clip.path) << c.name;
      }
    }
  }
}

TEST_F(ProjectStateTest, RenderedClipsCarryTheirFileAndThumbnail) {
  const fs::path folder = dir() / "p";
  fs::create_directories(folder);
  write_file(folder / "clips.json", kTwoClips);
  write_file(folder / "clips" / "clip_2_final.mp4", "mp4");
  write_file(folder / "clips" / "thumb_2.jpg", "abcd");
  auto state = inspect_project_state(folder);
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_FALSE(state->source_video_path);  // no project.json: no source, no error
  const auto json = to_json(*state);
  const auto& clips = json.find("rendered_clips")->as_array();
  ASSERT_EQ(clips.size(), 2u);
  // A clip without a file stays in the list with null fields, so positions still match clips.json.
  EXPECT_TRUE(clips[0].find("path")->is_null());
  EXPECT_TRUE(clips[0].find("thumbnail")->is_null());
  EXPECT_TRUE(clips[0].find("segments")->is_null());
  EXPECT_TRUE(clips[0].find("post_caption")->is_null());
  EXPECT_EQ(clips[0].find("hook")->as_string(), "h1");
  EXPECT_EQ(clips[1].find("path")->as_string(), (folder / "clips" / "clip_2_final.mp4").string());
  // The four bytes "abcd" encode as YWJj for "abc" and ZA== for the lone "d".
  EXPECT_EQ(clips[1].find("thumbnail")->as_string(), "data:image/jpeg;base64,YWJjZA==");
  EXPECT_EQ(clips[1].find("segments")->as_array().size(), 1u);
  const char* keys[] = {"title", "hook", "post_caption", "start", "end", "duration", "path", "thumbnail", "segments"};
  // Compares by position, so the order of the keys in the reply is fixed as well as their names.
  for (size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(clips[1].as_object()[i].first, keys[i]);
}

TEST_F(ProjectStateTest, ErrorsNameTheCause) {
  auto missing = inspect_project_state(dir() / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "cache folder missing: " + (dir() / "nope").string());
  write_file(dir() / "bad" / "clips.json", "[{]");
  write_session_record(dir() / "bad", std::chrono::seconds(0));
  auto bad = inspect_project_state(dir() / "bad");
  ASSERT_FALSE(bad.ok());
  // rfind with position 0 tests for a prefix, which leaves the parser's own wording free.
  EXPECT_EQ(bad.error().rfind("parse clips.json: ", 0), 0u) << bad.error();
  fs::create_directories(dir() / "odd" / "clips.json");  // present but unreadable: the system's text alone
  auto unreadable = inspect_project_state(dir() / "odd");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(), "Is a directory (os error 21)");
}

TEST_F(ProjectStateTest, DevLookupPrefersFoldersWithCaptionsAndAddsARecord) {
  EXPECT_EQ(dev_find_rendered_project().error(), "No project with rendered clips found. Run the pipeline once first.");
  const fs::path older = recovery() / "older";
  const fs::path newer = recovery() / "newer";
  write_file(older / "clips.json", "[]");
  fs::create_directories(older / "captions");
  write_file(newer / "clips.json", "[]");
  // Makes the folder with captions the older one, so picking the newest would give the wrong
  // answer.
  set_last_write(older / "clips.json", std::chrono::system_clock::now() - std::chrono::hours(2));
  auto found = dev_find_rendered_project();
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, older);
  // Neither folder was given a project.json, so the lookup itself must have written this one.
  EXPECT_TRUE(read_project_file(older / "project.json").ok());
}

}  // namespace
}  // namespace projects
