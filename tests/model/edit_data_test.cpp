/*
 * Checks the trims, captions, headlines and copy texts that are stored per clip as JSON files in a
 * cache folder, next to a project.json. Each test starts with a temporary folder holding a known
 * project, makes edits, then compares both the clip files and the project on disk with what was
 * expected. An edit write also moves the project's modified_at forward, while a read leaves it
 * alone. The tests first call the functions directly, then go through the command dispatcher, and
 * finally run many writers at once to show that the locking loses no update.
 */
#include "model/edit_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "model/json_store.h"
#include "model/records_project.h"
#include "support/command_call.h"
#include "support/temp_dir.h"

namespace model {
namespace {

namespace fs = std::filesystem;
using testing_support::call_command;
using testing_support::json_args;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Style, position, size and colors differ from the default headline's unless a test passes bold,
// so a copied style can be told from a default one.
ClipHeadline headline(std::string text, std::string style = "boxed") {
  ClipHeadline h;
  h.enabled = true;
  h.text = std::move(text);
  h.style = std::move(style);
  h.position = "bottom";
  h.font_size = 60;
  h.text_color = "#112233";
  h.accent_color = "#abcdef";
  return h;
}

// The headline is padded on purpose: a stored value without the spaces shows that validation ran.
ClipCopyAlternative alternative(std::string tone, const std::string& text) {
  return ClipCopyAlternative{std::move(tone), "  " + text + " headline ", text + " caption"};
}

// Keeps project_ as the baseline that SetUp wrote to disk; the helpers compare the stored file
// with it, so a test that changes project.json itself has to allow for that.
class EditData : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = new_project();
    // A fixed moment in the past, so a stamp taken from the clock is greater however fast the test
    // runs.
    project_.modified_at = DateTime{1700000000, 0};
    project_.last_completed_phase = "clips";
    ASSERT_TRUE(write_project_json(folder(), project_).ok());
  }
  fs::path folder() const { return temp_.path(); }
  Project stored_project() const { return read_json_file<Project>(folder() / "project.json").value(); }
  // project.json changed only in modified_at, which moved forward.
  void expect_only_modified_at_advanced() const {
    Project now = stored_project();
    EXPECT_GT(now.modified_at, project_.modified_at);
    // With the stamp put back to the baseline, comparing whole records catches a change in any
    // other field.
    now.modified_at = project_.modified_at;
    EXPECT_EQ(now, project_);
  }
  void expect_project_untouched() const { EXPECT_EQ(stored_project(), project_); }

  TempDir temp_;
  Project project_;
};

TEST_F(EditData, FilesLieInTheirFoldersNamedByClipNumber) {
  // Only paths are built here and no file is touched. The clip number is written in plain decimal
  // without padding, from 0 up to the largest 32-bit value.
  const fs::path f = "/cache";
  EXPECT_EQ(clip_trim_path(f, 3), fs::path("/cache/trims/clip_3.json"));
  EXPECT_EQ(clip_captions_path(f, 0), fs::path("/cache/captions/clip_0.json"));
  EXPECT_EQ(clip_headline_path(f, 4294967295u), fs::path("/cache/headlines/clip_4294967295.json"));
  EXPECT_EQ(clip_copy_path(f, 12), fs::path("/cache/copy/clip_12.json"));
}

TEST_F(EditData, MissingFilesGiveZeroTrimOrTheirMissingTexts) {
  // A clip without a trim file counts as untrimmed, so this read succeeds. The other three kinds
  // have no such neutral value and answer with an error that names the full path.
  const auto trim = read_clip_trim(folder(), 7);
  ASSERT_TRUE(trim.ok());
  EXPECT_EQ(*trim, (ClipTrim{0.0, 0.0}));
  // Generic because each read returns a different result type; the (ok) text makes an unexpected
  // success show up as a plain mismatch.
  const auto error_of = [](const auto& result) { return result.ok() ? std::string("(ok)") : result.error(); };
  EXPECT_EQ(error_of(read_clip_captions(folder(), 7)),
            "captions file missing: " + clip_captions_path(folder(), 7).string());
  EXPECT_EQ(error_of(read_clip_headline(folder(), 7)),
            "headline file missing: " + clip_headline_path(folder(), 7).string());
  EXPECT_EQ(error_of(read_clip_copy(folder(), 7)), "clip copy file missing: " + clip_copy_path(folder(), 7).string());
  EXPECT_EQ(read_clip_headline_or_default(folder(), 7), default_clip_headline());
  expect_project_untouched();
}

TEST_F(EditData, WritesArePrettyFilesThatReadBackAndAdvanceModifiedAt) {
  ASSERT_TRUE(update_clip_trim(folder(), 3, ClipTrim{1.5, 2}).ok());
  // The whole number 2 is written as 2.0 because the field is a double. The exact text also pins
  // the two-space indent and the lack of a final newline.
  EXPECT_EQ(read_file(clip_trim_path(folder(), 3)), "{\n  \"start_offset\": 1.5,\n  \"end_offset\": 2.0\n}");
  EXPECT_EQ(*read_clip_trim(folder(), 3), (ClipTrim{1.5, 2.0}));
  expect_only_modified_at_advanced();

  const ClipCaptions captions{{{"hello", 0.0, 0.4}, {"world", 0.4, 0.9}}, "bold", 3};
  ASSERT_TRUE(write_clip_captions(folder(), 3, captions).ok());
  EXPECT_EQ(*read_clip_captions(folder(), 3), captions);
  expect_only_modified_at_advanced();
}

TEST_F(EditData, HeadlinesAreValidatedOnWriteAndOnRead) {
  ASSERT_TRUE(write_clip_headline(folder(), 2, headline("  Big news \u3000", "clean")).ok());
  EXPECT_EQ(read_clip_headline(folder(), 2)->text, "Big news");
  expect_only_modified_at_advanced();

  // The size of 500 would only be clamped, so the style alone causes the refusal. Validation comes
  // before writing, hence no file for clip 5.
  auto fancy = headline("x", "fancy");
  fancy.font_size = 500;
  const auto refused = write_clip_headline(folder(), 5, fancy);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "invalid headline style");
  EXPECT_FALSE(fs::exists(clip_headline_path(folder(), 5)));

  // A stored text of 150 characters is answered cut to 120 and left as it is on disk.
  auto long_text = headline(std::string(150, 'a'));
  // Written directly, because write_clip_headline would have cut the text before it reached the
  // disk.
  write_file(clip_headline_path(folder(), 2), write_json(long_text, JsonStyle::Pretty).value());
  EXPECT_EQ(read_clip_headline(folder(), 2)->text, std::string(120, 'a'));
  EXPECT_EQ(read_json_file<ClipHeadline>(clip_headline_path(folder(), 2))->text, std::string(150, 'a'));

  // Invalid JSON: the reader's message for the command, the default headline for everyone else.
  write_file(clip_headline_path(folder(), 2), "{\"enabled\": tru");
  const auto broken = read_clip_headline(folder(), 2);
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().find(" at line 1 column "), std::string::npos) << broken.error();
  EXPECT_EQ(read_clip_headline_or_default(folder(), 2), default_clip_headline());
}

TEST_F(EditData, FiveAlternativesAreStoredAsThree) {
  ClipCopy copy{"  hook  ", "caption", {}};
  // The unknown tone shouty is fourth, behind the limit of three, so it is dropped instead of
  // making the write fail.
  for (const char* tone : {"bold", "direct", "curiosity", "shouty", "bold"})
    copy.alternatives.push_back(alternative(tone, tone));
  ASSERT_TRUE(write_clip_copy(folder(), 1, copy).ok());
  // Reads the file without the checks of read_clip_copy, which proves that the cutting and
  // trimming happened on write. The last line of the test then shows that validating the stored
  // record again changes nothing.
  const auto stored = read_json_file<ClipCopy>(clip_copy_path(folder(), 1));
  ASSERT_TRUE(stored.ok());
  ASSERT_EQ(stored->alternatives.size(), 3u);
  EXPECT_EQ(stored->spoken_hook, "hook");
  EXPECT_EQ(stored->alternatives[2].headline, "curiosity headline");
  EXPECT_EQ(*read_clip_copy(folder(), 1), *stored);
}

TEST_F(EditData, ProjectJsonIsOptionalAndNeverCreated) {
  TempDir bare;
  const fs::path missing_folder = bare / "not-yet";
  // The cache folder does not exist yet: the write creates it along with trims, and succeeds
  // although there is no project to mark.
  ASSERT_TRUE(update_clip_trim(missing_folder, 1, ClipTrim{0.5, 0.5}).ok());
  EXPECT_TRUE(fs::is_regular_file(clip_trim_path(missing_folder, 1)));
  EXPECT_FALSE(fs::exists(missing_folder / "project.json"));

  write_file(folder() / "project.json", "{\"version\": \"1.0\"}");  // not a whole Project: left alone
  ASSERT_TRUE(update_clip_trim(folder(), 1, ClipTrim{}).ok());
  EXPECT_EQ(read_file(folder() / "project.json"), "{\"version\": \"1.0\"}");
}

TEST_F(EditData, StyleGoesToTheFirstTwentyClipsKeepingTheirTexts) {
  ASSERT_TRUE(write_clip_headline(folder(), 2, headline("Source")).ok());
  auto own = headline("Keep me", "bold");
  own.enabled = false;
  own.position = "top";
  ASSERT_TRUE(write_clip_headline(folder(), 4, own).ok());
  // Clip 21 lies just past the limit of twenty, so its own style must survive the call below,
  // which asks for 25 clips.
  ASSERT_TRUE(write_clip_headline(folder(), 21, own).ok());

  ASSERT_TRUE(apply_headline_style_to_all(folder(), 2, 25).ok());
  // Clip numbers start at 1 here. The source, clip 2, is among the targets and keeps its style.
  for (std::uint32_t clip = 1; clip <= 20; ++clip) {
    const auto h = read_clip_headline(folder(), clip);
    ASSERT_TRUE(h.ok()) << clip;
    EXPECT_EQ(h->style, "boxed");
    EXPECT_EQ(h->position, "bottom");
    EXPECT_EQ(h->font_size, 60u);
    EXPECT_EQ(h->text_color, "#112233");
    EXPECT_EQ(h->accent_color, "#abcdef");
  }
  EXPECT_EQ(read_clip_headline(folder(), 1)->text, "");  // had none: the default's text and flag
  EXPECT_FALSE(read_clip_headline(folder(), 1)->enabled);
  EXPECT_EQ(read_clip_headline(folder(), 4)->text, "Keep me");
  EXPECT_FALSE(read_clip_headline(folder(), 4)->enabled);
  EXPECT_EQ(read_clip_headline(folder(), 21)->position, "top");
  // Clip 22 is within the requested 25 but past the limit, so no file is created for it.
  EXPECT_FALSE(fs::exists(clip_headline_path(folder(), 22)));
  expect_only_modified_at_advanced();
}

TEST_F(EditData, StyleOfAMissingSourceIsTheDefaultAndZeroClipsStillMarkTheProject) {
  ASSERT_TRUE(apply_headline_style_to_all(folder(), 9, 2).ok());
  const auto first = read_clip_headline(folder(), 1);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, default_clip_headline());

  // Writes the old stamp again in the same folder. The call above has already advanced it, so
  // without this the check below would pass even if a count of zero did nothing.
  SetUp();  // a fresh modified_at
  ASSERT_TRUE(apply_headline_style_to_all(folder(), 1, 0).ok());
  expect_only_modified_at_advanced();
}

// --- through the dispatcher ---------------------------------------------------------------------------

TEST_F(EditData, CommandsReadTheirArgumentsInOrderAndAnswerCompactRecords) {
  const std::string f = folder().string();
  const auto written = call_command(
      "update_clip_trim",
      json_args(
          {{"cacheFolder", f}, {"clipIndex", 0}, {"trim", json_args({{"start_offset", 2}, {"end_offset", 1.25}})}}));
  ASSERT_TRUE(written.ok) << written.text;
  EXPECT_EQ(written.text, "null");
  EXPECT_EQ(call_command("read_clip_trim", json_args({{"cacheFolder", f}, {"clipIndex", 0}})).text,
            "{\"start_offset\":2.0,\"end_offset\":1.25}");

  // A negative number has the right type but a bad value, whereas a fraction or a string has the
  // wrong type. Nothing is rounded or converted from text.
  const struct {
    model::JsonValue index;
    const char* text;
  } bad_indexes[] = {
      {-1, "invalid args `clipIndex` for command `read_clip_trim`: invalid value: integer `-1`, expected u32"},
      {1.5, "invalid args `clipIndex` for command `read_clip_trim`: invalid type: floating point `1.5`, expected u32"},
      {"1", "invalid args `clipIndex` for command `read_clip_trim`: invalid type: string \"1\", expected u32"},
  };
  for (const auto& c : bad_indexes) {
    EXPECT_EQ(call_command("read_clip_trim", json_args({{"cacheFolder", f}, {"clipIndex", c.index}})).text, c.text);
  }
  // A trim must be complete: a missing offset is an error, not zero.
  EXPECT_EQ(call_command("update_clip_trim",
                         json_args({{"cacheFolder", f}, {"clipIndex", 1}, {"trim", json_args({{"start_offset", 1}})}}))
                .text,
            "invalid args `trim` for command `update_clip_trim`: missing field `end_offset`");
  // The copy argument is missing too, but cacheFolder is read first and so names the error.
  EXPECT_EQ(call_command("write_clip_copy", json_args({{"clipIndex", 1}})).text,
            "invalid args `cacheFolder` for command `write_clip_copy`: command write_clip_copy missing required key "
            "cacheFolder");
}

// An empty cache folder would put the files in the application's current folder, far from any project, and
// would rewrite a project.json that happens to lie there: every command refuses it and touches nothing.
TEST_F(EditData, EmptyCacheFolderIsRefusedAndNothingLandsInTheCurrentFolder) {
  // The current folder belongs to the whole process, so the destructor restores it even when a
  // failed ASSERT leaves the test early. It also runs before the fixture removes the temporary
  // folder, which some systems refuse while it is the current one.
  struct CurrentFolder {
    explicit CurrentFolder(const fs::path& to) : before(fs::current_path()) { fs::current_path(to); }
    ~CurrentFolder() { fs::current_path(before); }
    fs::path before;
  } in_session(folder());
  // With the current folder set to this one, a relative path such as trims/clip_1.json would hit
  // these real files, so a stray read or write cannot go unnoticed.
  ASSERT_TRUE(update_clip_trim(folder(), 1, ClipTrim{1, 2}).ok());
  ASSERT_TRUE(write_clip_headline(folder(), 1, headline("Stray")).ok());
  // Taken after the writes above, since they have already moved modified_at.
  const std::string project_before = read_file("project.json");
  const std::string headline_before = read_file(clip_headline_path(folder(), 1));

  const JsonValue trim = to_json_value(ClipTrim{5, 6}).value();
  const JsonValue captions = to_json_value(ClipCaptions{{{"w", 0, 1}}, "bold", 2}).value();
  const JsonValue new_headline = to_json_value(headline("New")).value();
  const JsonValue copy = to_json_value(ClipCopy{"hook", "caption", {}}).value();
  // A null record marks a command that takes none; the pointers refer to the values above, which
  // differ from the stored ones.
  const struct {
    const char* command;
    const char* record_key;
    const JsonValue* record;
  } commands[] = {
      {"read_clip_trim", nullptr, nullptr},
      {"update_clip_trim", "trim", &trim},
      {"read_clip_captions", nullptr, nullptr},
      {"write_clip_captions", "captions", &captions},
      {"read_clip_headline", nullptr, nullptr},
      {"write_clip_headline", "headline", &new_headline},
      {"read_clip_copy", nullptr, nullptr},
      {"write_clip_copy", "copy", &copy},
      {"apply_headline_style_to_all", nullptr, nullptr},
  };
  for (const auto& c : commands) {
    // One set of arguments serves all the commands, so some receive keys they do not use. The
    // folder is the only bad value, which makes it the only possible reason for the refusal.
    JsonValue args = json_args({{"cacheFolder", ""}, {"clipIndex", 1}, {"sourceClipIndex", 1}, {"clipCount", 3}});
    if (c.record != nullptr) args.set(c.record_key, *c.record);
    const auto answer = call_command(c.command, args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.text, std::string(kEmptyCacheFolder)) << c.command;
  }
  // These two calls return no error, so an empty folder has to end in the default headline and in
  // no action.
  EXPECT_EQ(read_clip_headline_or_default("", 1), default_clip_headline());
  mark_project_modified("");

  EXPECT_EQ(read_file("project.json"), project_before);
  EXPECT_EQ(read_file(clip_headline_path(folder(), 1)), headline_before);
  EXPECT_EQ(read_clip_trim(folder(), 1).value(), (ClipTrim{1, 2}));
  EXPECT_FALSE(fs::exists("captions"));
  EXPECT_FALSE(fs::exists("copy"));
  // Copying the style to three clips would have created this file.
  EXPECT_FALSE(fs::exists(clip_headline_path(folder(), 2)));
}

// --- concurrency -------------------------------------------------------------------------------------

TEST_F(EditData, ConcurrentEditWritesAndProjectUpdatesLoseNothing) {
  constexpr int kRounds = 60;
  constexpr int kProjectWriters = 2;
  // Worker threads record a failed read or write here, and the main thread checks the flag after
  // joining them.
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;

  // Other writers of project.json (saves, source path changes) count up in last_completed_phase under the
  // file's lock; every edit write below bumps modified_at of the same file at the same time.
  Project counted = stored_project();
  // The counter needs a number to start from, because std::stoi would throw on the text clips that
  // SetUp stored.
  counted.last_completed_phase = "0";
  ASSERT_TRUE(write_json_atomic(folder() / "project.json", counted).ok());
  for (int w = 0; w < kProjectWriters; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // Held across the read, the increment and the write. Without it two threads could both
        // read 5 and both store 6, or an edit write could put back an older count. It is released
        // after each round, so the others get their turn.
        const PathLock lock = lock_path(folder() / "project.json");
        auto project = read_json_file<Project>(folder() / "project.json");
        if (!project.ok()) {
          torn = true;
          return;
        }
        project->last_completed_phase = std::to_string(std::stoi(*project->last_completed_phase) + 1);
        if (!write_json_atomic(folder() / "project.json", *project).ok()) torn = true;
      }
    });
  }
  // Editors of clip 1: trims and captions from several threads, a headline writer, and style copies.
  for (int w = 0; w < 3; ++w) {
    // The number w is copied because the loop variable changes while the thread runs; what is
    // captured by reference outlives the join.
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        if (!update_clip_trim(folder(), 1, ClipTrim{double(w), double(i)}).ok()) torn = true;
        if (!write_clip_captions(folder(), 1, ClipCaptions{{{"w", double(w), double(i)}}, "bold", 2}).ok()) torn = true;
        if (!read_clip_trim(folder(), 1).ok() || !read_clip_captions(folder(), 1).ok()) torn = true;
      }
    });
  }
  // A single thread writes headlines, so the last text is known to be text 60.
  threads.emplace_back([&] {
    for (int i = 1; i <= kRounds; ++i) {
      if (!write_clip_headline(folder(), 1, headline("text " + std::to_string(i))).ok()) torn = true;
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Clip 1 is both source and target, so each copy rewrites the headline that the thread above
      // is changing. Reading the text and writing it back must be one locked step, or an older
      // text would return.
      if (!apply_headline_style_to_all(folder(), 1, 3).ok()) torn = true;
    }
  });
  // Join before checking anything: the files are still changing until then, and destroying a
  // running std::thread ends the program.
  for (auto& thread : threads) thread.join();

  EXPECT_FALSE(torn);
  const Project final_project = stored_project();
  // Two writers of 60 rounds each give 120; a smaller number means an increment was overwritten.
  EXPECT_EQ(final_project.last_completed_phase, std::to_string(kProjectWriters * kRounds));
  EXPECT_GT(final_project.modified_at, project_.modified_at);
  EXPECT_EQ(final_project.project_id, project_.project_id);
  // The last headline write's text survives every style copy that ran beside it.
  EXPECT_EQ(read_clip_headline(folder(), 1)->text, "text " + std::to_string(kRounds));
  // Whichever trim thread writes last, its last round has i at 59, so the end offset is certain
  // while the start offset is not.
  EXPECT_EQ(read_clip_trim(folder(), 1)->end_offset, kRounds - 1);
  // The copy folder is left out because no thread here writes one, and iterating over a missing
  // folder throws.
  for (const char* sub : {"trims", "captions", "headlines"}) {
    for (const auto& entry : fs::directory_iterator(folder() / sub)) {
      EXPECT_EQ(entry.path().extension(), ".json") << entry.path();  // no temporary file left behind
    }
  }
}

}  // namespace
}  // namespace model
