/*
 * Checks the reply built from a render folder: the clip list in clips.json, the videos and
 * thumbnails under clips, and the source named in clips_to_render.json. The fixture writes such
 * files into a temporary folder, calls the loader and turns its typed reply into a JSON value, so
 * that the tests can compare key order, nulls and left-out keys. The loader reads the disk when it
 * is called, so a test must write its files before it asks for the reply or the error. The last
 * test takes the same path through the commands, where the folder comes from a setting made by an
 * earlier call.
 */
#include "model/last_render.h"

#include <gtest/gtest.h>

#include "model/json_writer.h"
#include "model/record.h"
#include "support/command_call.h"
#include "support/temp_dir.h"

namespace {

using model::JsonValue;
using testing_support::TempDir;
using testing_support::write_file;

class LastRender : public ::testing::Test {
 protected:
  // The clips folder exists from the start but clips.json does not, which is the state the first
  // failure test begins with.
  void SetUp() override { std::filesystem::create_directories(temp_ / "clips"); }

  void clips_json(std::string_view text) { write_file(temp_ / "clips.json", text); }
  void video(const char* name) { write_file(temp_ / "clips" / name, "video"); }

  // A failed load is recorded as a test failure and gives a null value, so the caller does not ask
  // a failed result for its content.
  JsonValue load() {
    auto reply = model::load_last_render(temp_.path());
    EXPECT_TRUE(reply.ok()) << reply.error();
    return reply.ok() ? model::to_json_value(*reply).value() : JsonValue();
  }
  std::string error() {
    auto reply = model::load_last_render(temp_.path());
    EXPECT_FALSE(reply.ok());
    return reply.ok() ? std::string() : reply.error();
  }
  // The reference points into the reply, so the reply has to stay alive while it is used. An index
  // past the last clip throws.
  static const JsonValue& clip(const JsonValue& reply, size_t i) { return reply.find("clips")->as_array().at(i); }
  // Gives just the file name, so tests need not repeat the temporary folder, and "(none)" for a
  // null path.
  static std::string video_of(const JsonValue& reply, size_t i) {
    const JsonValue& path = *clip(reply, i).find("path");
    return path.is_null() ? "(none)" : std::filesystem::path(path.as_string()).filename().string();
  }

  TempDir temp_;
};

// The steps go through the stages of loading: no file, broken JSON, bytes that are not UTF-8, JSON
// of the wrong shape, and a folder in place of the file. Each step overwrites clips.json, so their
// order matters only at the two ends.
TEST_F(LastRender, FailsOnlyForAMissingUnreadableUnparsableOrMisshapenClipList) {
  EXPECT_EQ(error(), "No clips.json found \xE2\x80\x94 run a real pipeline first.");

  clips_json("[{\"title\": \"x\"");
  const std::string broken = error();
  // Searching backwards from position 0 asks whether the text starts with this prefix. The exact
  // position in the broken text is left open.
  EXPECT_EQ(broken.rfind("clips.json isn't valid JSON: EOF while parsing", 0), 0u) << broken;
  EXPECT_NE(broken.find(" at line 1 column "), std::string::npos) << broken;

  clips_json("[\"\xFF\"]");
  EXPECT_EQ(error(), "Can't read clips.json: stream did not contain valid UTF-8");

  for (const char* shape : {"{\"other\": []}", "\"clips\"", "{\"clips\": {}}", "3"}) {
    clips_json(shape);
    EXPECT_EQ(error(), "clips.json shape isn't recognised") << shape;
  }
  std::filesystem::remove(temp_ / "clips.json");
  std::filesystem::create_directory(temp_ / "clips.json");
  EXPECT_EQ(error(), "Can't read clips.json: Is a directory (os error 21)");
}

// The list may stand alone or under a "clips" key. Other keys beside it are ignored.
TEST_F(LastRender, EmptyListsInEitherShapeGiveNoClips) {
  for (const char* text : {"[]", " {\"clips\": [], \"x\": 1} "}) {
    clips_json(text);
    EXPECT_EQ(model::to_json_text(load()), "{\"clips\":[],\"source_file\":null}") << text;
  }
}

TEST_F(LastRender, WritesEachClipsKeysInOrderLeavingOutWhatIsAbsent) {
  clips_json(R"([{"title":"Why I Quit My Job!","hook":"h","post_caption":"p","duration":31,"start":2.5,"end":33.5,
                  "segments":[{"start":1,"end":4},{"start":"1","end":2},7,{"start":10.5,"end":12,"reason":"peak"}]},
                 {"hook":5,"start":1,"end":2},
                 {"title":"Only bad moments","segments":[1,{"start":1}]},
                 42])");
  video("clip_4_Why_I_Quit_My_Job.mp4");
  const JsonValue reply = load();
  const std::string folder = (temp_ / "clips").string();
  // Of the four segments only two survive: one has a string as its start and one is a bare 7.
  // Whole numbers come out as decimals, 31 as 31.0. The title loses its exclamation mark and gets
  // underscores to match the file name, which works although the file carries number 4 and this is
  // the first clip.
  EXPECT_EQ(model::to_json_text(clip(reply, 0)),
            R"({"title":"Why I Quit My Job!","hook":"h","post_caption":"p","path":")" + folder +
                R"(/clip_4_Why_I_Quit_My_Job.mp4","thumbnail":null,"duration":31.0,"start":2.5,"end":33.5,)"
                R"("segments":[{"start":1.0,"end":4.0},{"start":10.5,"end":12.0,"reason":"peak"}]})");
  // A hook that is not a string is left out like an absent one, a missing title becomes "Untitled"
  // and a missing duration 0.0. Without a segments key none is written.
  EXPECT_EQ(model::to_json_text(clip(reply, 1)),
            R"({"title":"Untitled","path":null,"thumbnail":null,"duration":0.0,"start":1.0,"end":2.0})");
  // A list was given but nothing in it was usable, so the key stays, with an empty list.
  EXPECT_EQ(model::to_json_text(*clip(reply, 2).find("segments")), "[]");
  // Not an object: only the number search can still give it a video (here its own, clip_4).
  EXPECT_EQ(model::to_json_text(clip(reply, 3)),
            R"({"title":"Untitled","path":")" + folder +
                R"(/clip_4_Why_I_Quit_My_Job.mp4","thumbnail":null,"duration":0.0,"start":0.0,"end":0.0})");
}

// Clip numbers start at 1, so index 1 is clip 2. Its new title no longer matches the file, and the
// clip_2_ prefix finds the video instead. The thumbnail goes by number alone and is embedded as
// base64: the bytes FF D8 FF become `/9j/`.
TEST_F(LastRender, RetitledClipFindsItsVideoAndThumbnailByNumber) {
  clips_json(R"({"clips":[{"title":"First"},{"title":"A New Title"}]})");
  video("clip_1_First.mp4");
  video("clip_2_Old_Title.mp4");
  write_file(temp_ / "clips" / "thumb_2.jpg", std::string("\xFF\xD8\xFF\xE0jpeg", 8));
  const JsonValue reply = load();
  EXPECT_EQ(video_of(reply, 1), "clip_2_Old_Title.mp4");
  EXPECT_EQ(clip(reply, 1).find("thumbnail")->as_string(), "data:image/jpeg;base64,/9j/4GpwZWc=");
  EXPECT_TRUE(clip(reply, 0).find("thumbnail")->is_null());
}

TEST_F(LastRender, NeverGivesAClipAnotherClipsVideo) {
  // Clip 1 has a title of punctuation only, clip 2 of emoji only, clip 3 an empty one; the videos of clips
  // 10 to 12 and one whose name has no letters must go to nobody else.
  std::string list = R"([{"title":"?!..."},{"title":"\ud83d\udd25\ud83d\udd25"},{"title":""})";
  // Fills the list up to clip 12, so that numbers starting with the digit 1 have two digits as
  // well.
  for (int n = 4; n <= 12; ++n) list += ",{\"title\":\"Story " + std::to_string(n) + "\"}";
  clips_json(list + "]");
  video("clip_10_Story_10.mp4");
  video("clip_11_Story_11.mp4");
  video("clip_12_Story_12.mp4");
  video("___.mp4");
  video("clip_2_.mp4");
  const JsonValue reply = load();
  // Clip 1 may take neither clip_10_ to clip_12_, whose numbers only begin with 1, nor `___.mp4`,
  // although its title has no letters to compare.
  EXPECT_EQ(video_of(reply, 0), "(none)");
  EXPECT_EQ(video_of(reply, 1), "clip_2_.mp4");
  EXPECT_EQ(video_of(reply, 2), "(none)");
  // Indexes 3 to 8 are clips 4 to 9. Their titles also begin with "Story" but have no file.
  for (size_t i = 3; i < 9; ++i) EXPECT_EQ(video_of(reply, i), "(none)") << i;
  EXPECT_EQ(video_of(reply, 9), "clip_10_Story_10.mp4");
  EXPECT_EQ(video_of(reply, 11), "clip_12_Story_12.mp4");
}

// Undoes the folder made in the setup. The reply still succeeds, with nulls for both.
TEST_F(LastRender, WithoutAClipsFolderEveryClipHasNoVideoOrThumbnail) {
  std::filesystem::remove_all(temp_ / "clips");
  clips_json(R"([{"title":"One"}])");
  const JsonValue reply = load();
  EXPECT_TRUE(clip(reply, 0).find("path")->is_null());
  EXPECT_TRUE(clip(reply, 0).find("thumbnail")->is_null());
}

// A bare list, a source that is a number and a file that does not parse all give null. None of
// them makes the load fail, since the source is only extra information beside the clips.
TEST_F(LastRender, SourceFileComesOnlyFromAStringSource) {
  clips_json("[]");
  const struct {
    const char* text;
    const char* source;
  } cases[] = {{"[{\"source\":\"a.mp4\"}]", "null"},
               {"{\"source\":\"/videos/talk.mp4\",\"clips\":[]}", "\"/videos/talk.mp4\""},
               {"{\"source\":3}", "null"},
               {"{\"source\":", "null"}};
  for (const auto& c : cases) {
    write_file(temp_ / "clips_to_render.json", c.text);
    // The temporary reply lives to the end of this statement, so looking into it here is fine.
    EXPECT_EQ(model::to_json_text(*load().find("source_file")), c.source) << c.text;
  }
}

}  // namespace

namespace {

// The load command gets no arguments: it uses the folder set by the call before it.
TEST(LastRenderCommand, ReadsTheActiveProjectCache) {
  TempDir temp;
  write_file(temp / "clips.json", R"([{"title":"One","duration":1}])");
  ASSERT_EQ(testing_support::call_command("set_active_project_cache",
                                          testing_support::json_args({{"cacheFolder", temp.path().string()}}))
                .text,
            "null");
  const auto answer = testing_support::call_command("load_last_render");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text,
            R"({"clips":[{"title":"One","path":null,"thumbnail":null,"duration":1.0,"start":0.0,"end":0.0}],)"
            R"("source_file":null})");
  // The setting outlives this test, so it is changed before the temporary folder is deleted.
  testing_support::call_command("set_active_project_cache", testing_support::json_args({{"cacheFolder", ""}}));
}

}  // namespace
