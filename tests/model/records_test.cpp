// Records read and written by the engine: the reading sorts, strict kinds, omitted-versus-null keys, error
// texts with positions (from text) and without (from a value), and the records' own operations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "model/json_reader.h"
#include "model/record.h"
#include "model/records_caption.h"
#include "model/records_clip.h"
#include "model/records_copy.h"
#include "model/records_media.h"
#include "model/records_project.h"
#include "model/records_recent.h"
#include "model/records_reply.h"

namespace model {
namespace {

// A record that cannot be written is noted as a failure and gives an empty text, so the comparison
// in the caller fails too instead of touching a missing value.
template <class T>
std::string compact(const T& value) {
  auto text = write_json(value, JsonStyle::Compact);
  EXPECT_TRUE(text.ok()) << text.error();
  return text.ok() ? text.value() : std::string();
}

// For texts that must be refused. If one is read after all, the failure names it and the result is
// empty.
template <class T>
std::string read_error(std::string_view text) {
  const auto read = read_json<T>(text);
  EXPECT_FALSE(read.ok()) << text;
  return read.ok() ? std::string() : read.error();
}

// Parses first and then reads the record from the parsed value, which no longer knows where
// anything stood, so the message has no position. The text must be valid JSON, because the value
// is taken without a further check.
template <class T>
std::string value_error(std::string_view text) {
  const auto value = parse_json(text);
  EXPECT_TRUE(value.ok()) << text;
  const auto read = read_json_value<T>(value.value());
  EXPECT_FALSE(read.ok()) << text;
  return read.ok() ? std::string() : read.error();
}

// ---- conventions --------------------------------------------------------------------------------------

TEST(RecordConventions, ReadsKeysInAnyOrderAndDropsKeysThatAreNotFields) {
  // The skipped key holds nested lists and objects, so skipping has to pass over a whole value.
  // Writing follows the order of the record, not of the text read, and the 2 comes back as 2.0.
  const auto trim = read_json<ClipTrim>(R"({"extra":{"deep":[1,{"x":null}]},"end_offset":2,"start_offset":1.5})");
  ASSERT_TRUE(trim.ok()) << trim.error();
  EXPECT_EQ(compact(*trim), R"({"start_offset":1.5,"end_offset":2.0})");
  EXPECT_EQ(write_json(*trim, JsonStyle::Pretty).value(), "{\n  \"start_offset\": 1.5,\n  \"end_offset\": 2.0\n}");
}

// A missing field is reported at the closing brace, which in the first text is byte 18. A wrong
// string, number or null is reported at its last byte, so `"1"` in bytes 17 to 19 gives 19. A
// wrong list or object is reported just before its bracket, which is why `[1,2]` gives column 0. A
// repeated field is reported just before its colon: here a blank precedes the colon at 34, so the
// column is 33.
TEST(RecordConventions, ReportsReadErrorsWithPositionsFromTextAndWithoutFromAValue) {
  struct Case {
    std::string text;
    std::string from_text;
    std::string from_value;  // empty: the same message without a position
  };
  const Case cases[] = {
      {R"({"start_offset":1})", "missing field `end_offset` at line 1 column 18", "missing field `end_offset`"},
      {R"({"start_offset":1,"start_offset" :2,"end_offset":0})", "duplicate field `start_offset` at line 1 column 33",
       ""},
      {R"({"start_offset":"1","end_offset":0})", "invalid type: string \"1\", expected f64 at line 1 column 19",
       "invalid type: string \"1\", expected f64"},
      {R"({"start_offset":{},"end_offset":0})", "invalid type: map, expected f64 at line 1 column 16",
       "invalid type: map, expected f64"},
      {R"({"start_offset":null,"end_offset":0})", "invalid type: null, expected f64 at line 1 column 20",
       "invalid type: null, expected f64"},
      {R"([1,2])", "invalid type: sequence, expected struct ClipTrim at line 1 column 0",
       "invalid type: sequence, expected struct ClipTrim"},
      {R"("trim")", "invalid type: string \"trim\", expected struct ClipTrim at line 1 column 6",
       "invalid type: string \"trim\", expected struct ClipTrim"},
      {R"({"start_offset":1,"end_offset":0} x)", "trailing characters at line 1 column 35", "-"},
      {R"({"start_offset":1,"end_offset":0,})", "trailing comma at line 1 column 34", "-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error<ClipTrim>(c.text), c.from_text) << c.text;
    if (c.from_value == "-") continue;   // not a value
    // While parsing, the later of two equal keys replaces the earlier, so reading from the value
    // finds nothing repeated and succeeds.
    if (c.from_value.empty()) continue;  // the value holds the key once
    EXPECT_EQ(value_error<ClipTrim>(c.text), c.from_value) << c.text;
  }
}

// How the number is written decides first: `3.0` and `1e3` are refused although they are whole. An
// integer outside 0 to 4294967295 has the right kind and so gets "invalid value" instead. The
// message shows the number as the writer would lay it out, `1e3` as 1000.0.
TEST(RecordConventions, CountsTakeOnlyIntegersWithinTheirRange) {
  const std::string head = R"({"words":[],"style_preset":"bold","max_words":)";
  const std::pair<std::string, std::string> refused[] = {
      {"3.0", "invalid type: floating point `3.0`, expected u32"},
      {"1e3", "invalid type: floating point `1000.0`, expected u32"},
      {"2.5", "invalid type: floating point `2.5`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"\"3\"", "invalid type: string \"3\", expected u32"},
  };
  for (const auto& [number, message] : refused) {
    const std::string text = head + number + "}";
    // One byte, the closing brace, follows the number, so its last digit is at the text's size
    // minus 1.
    EXPECT_EQ(read_error<ClipCaptions>(text), message + " at line 1 column " + std::to_string(text.size() - 1));
    EXPECT_EQ(value_error<ClipCaptions>(text), message);
  }
  // The largest count, 2^32 - 1, is still accepted; one more is refused above.
  const auto largest = read_json<ClipCaptions>(head + "4294967295}");
  ASSERT_TRUE(largest.ok());
  EXPECT_EQ(largest->max_words, 4294967295u);
}

// Decimal fields are more lenient than counts and take integers of either sign.
TEST(RecordConventions, NumbersTakeIntegersAndWriteNonFiniteAsNull) {
  const auto trim = read_json<ClipTrim>(R"({"start_offset":2,"end_offset":-3})");
  ASSERT_TRUE(trim.ok());
  EXPECT_EQ(compact(*trim), R"({"start_offset":2.0,"end_offset":-3.0})");

  const ClipTrim odd{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
  const std::string text = compact(odd);
  EXPECT_EQ(text, R"({"start_offset":null,"end_offset":null})");
  // Writing a non-finite number succeeds but the result cannot be read back, since null is not a
  // number. The first null ends at byte 20 and is the one reported.
  EXPECT_EQ(read_error<ClipTrim>(text), "invalid type: null, expected f64 at line 1 column 20");
}

TEST(RecordConventions, EmptyListsWriteAsBracketsInBothLayouts) {
  const ClipCaptions captions{{}, "bold", 3};
  EXPECT_EQ(compact(captions), R"({"words":[],"style_preset":"bold","max_words":3})");
  const std::string pretty = write_json(captions, JsonStyle::Pretty).value();
  EXPECT_EQ(pretty, "{\n  \"words\": [],\n  \"style_preset\": \"bold\",\n  \"max_words\": 3\n}");
  EXPECT_EQ(read_json<ClipCaptions>(pretty).value(), captions);
}

// Keys that are not fields are still checked for depth, so unknown data cannot nest further than
// known data.
TEST(RecordConventions, NestingIsLimitedInSkippedValuesToo) {
  const auto nested = [](int depth) {
    std::string text = R"({"start_offset":1,"end_offset":2,"x":)";
    // The object itself is the first level, so the list adds one less than the depth. For depth
    // 128, 127 brackets follow a head of 37 bytes, and the last of them is byte 164, the reported
    // column.
    text += std::string(static_cast<size_t>(depth - 1), '[') + std::string(static_cast<size_t>(depth - 1), ']');
    return text + "}";
  };
  EXPECT_TRUE(read_json<ClipTrim>(nested(127)).ok());
  EXPECT_EQ(read_error<ClipTrim>(nested(128)), "recursion limit exceeded at line 1 column 164");
}

// ---- project ------------------------------------------------------------------------------------------

TEST(ProjectRecord, NewProjectHasAFreshIdentityAndEqualTimes) {
  const Project project = new_project();
  EXPECT_EQ(project.version, "1.0");
  EXPECT_TRUE(project.untitled);
  EXPECT_FALSE(project.consolidated);
  EXPECT_EQ(project.created_at, project.modified_at);
  EXPECT_EQ(project.created_at, project.last_opened_at);
  EXPECT_FALSE(project.source_video_path);
  EXPECT_FALSE(project.last_completed_phase);
  // Must hold before the next lines pick single characters by index, as it settles the length and
  // layout.
  ASSERT_TRUE(is_plain_uuid(project.project_id));
  // Index 14 is the version digit of a UUID, here 4 for a random one. Index 19 is the variant
  // digit, for which the standard form allows 8, 9, a and b.
  EXPECT_EQ(project.project_id[14], '4');
  EXPECT_NE(std::string("89ab").find(project.project_id[19]), std::string::npos);
  // New identities use lower-case hex digits only, although upper-case ones are recognised too.
  for (const char c : project.project_id) EXPECT_FALSE(c >= 'A' && c <= 'F');
  // A set drops repeats, so 200 entries mean that no two projects got the same identity.
  std::set<std::string> ids;
  for (int i = 0; i < 200; ++i) ids.insert(new_project().project_id);
  EXPECT_EQ(ids.size(), 200u);

  const std::string text = write_json(project, JsonStyle::Pretty).value();
  // Absent optional fields are written as null, not left out. The second search includes the
  // closing brace and so also proves that this key is the last.
  EXPECT_NE(text.find("\n  \"source_video_path\": null,\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"last_completed_phase\": null\n}"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(read_json<Project>(text).value(), project);
}

TEST(ProjectRecord, ReadsOptionalKeysAsAbsentAndRequiresTheRest) {
  // Has no source_video_path and no last_completed_phase, the two keys that may be missing, and
  // one key the record does not know. The three times are spelled differently on purpose: with an
  // offset, with a fraction and plain.
  const std::string full = R"({
  "version": "2.0",
  "project_id": "0b5d2c1e-8f2a-4c7e-9d1b-3a4f5e6d7c8b",
  "untitled": false,
  "created_at": "2025-01-01T10:00:00+02:00",
  "modified_at": "2025-01-01T10:00:00.12Z",
  "last_opened_at": "2025-01-01T10:00:00Z",
  "consolidated": true,
  "future_key": {"kept": false}
})";
  const auto project = read_json<Project>(full);
  ASSERT_TRUE(project.ok()) << project.error();
  EXPECT_FALSE(project->source_video_path);
  // Times come out in UTC, so 10:00 at +02:00 becomes 08:00, and the fraction .12 is filled up to
  // .120. The unknown key is gone, so a file from a program that knows more loses that data when
  // it is written again.
  EXPECT_EQ(compact(*project),
            R"({"version":"2.0","project_id":"0b5d2c1e-8f2a-4c7e-9d1b-3a4f5e6d7c8b","untitled":false,)"
            R"("created_at":"2025-01-01T08:00:00Z","modified_at":"2025-01-01T10:00:00.120Z",)"
            R"("last_opened_at":"2025-01-01T10:00:00Z","source_video_path":null,"consolidated":true,)"
            R"("last_completed_phase":null})");

  std::string without_consolidated = full;
  without_consolidated.erase(without_consolidated.find("  \"consolidated\": true,\n"), 25);
  EXPECT_EQ(read_error<Project>(without_consolidated), "missing field `consolidated` at line 9 column 1");

  std::string twice = full;
  twice.insert(twice.find("  \"consolidated\""), "  \"modified_at\": \"2025-01-02T00:00:00Z\",\n");
  EXPECT_EQ(read_error<Project>(twice), "duplicate field `modified_at` at line 8 column 15");

  std::string bad_date = full;
  bad_date.replace(bad_date.find("2025-01-01T10:00:00Z"), 20, "2025-01-01T25:00:00Z");
  EXPECT_EQ(read_error<Project>(bad_date), "input is out of range at line 7 column 42");
  EXPECT_EQ(value_error<Project>(bad_date), "input is out of range");
}

// FF cannot occur in UTF-8, and JSON text has to be UTF-8. The write fails as a whole, both as
// text and as a value, instead of storing a changed path.
TEST(ProjectRecord, PathFieldThatIsNotUtf8CannotBeWritten) {
  Project project = new_project();
  project.source_video_path = std::filesystem::path("/videos/\xff.mp4");
  const auto text = write_json(project, JsonStyle::Pretty);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
  EXPECT_FALSE(to_json_value(project).ok());
}

// Letters may be of either case, but length, dashes and digits must all fit. The refused texts
// each break one rule: no dashes, a digit too few, the letter g, a slash in place of the last
// dash, a blank in place of the first digit.
TEST(ProjectRecord, RecognisesPlainUuids) {
  EXPECT_TRUE(is_plain_uuid("0b5d2c1e-8f2a-4c7e-9d1b-3a4f5e6d7c8b"));
  EXPECT_TRUE(is_plain_uuid("0B5D2C1E-8F2A-4C7E-9D1B-3A4F5E6D7C8B"));
  for (const char* bad : {"", "0b5d2c1e8f2a4c7e9d1b3a4f5e6d7c8b", "../../../../../../../../../../../etc",
                          "0b5d2c1e-8f2a-4c7e-9d1b-3a4f5e6d7c8", "0b5d2c1e-8f2a-4c7e-9d1b-3a4f5e6d7c8g",
                          "0b5d2c1e-8f2a-4c7e-9d1b/3a4f5e6d7c8b", " b5d2c1e-8f2a-4c7e-9d1b-3a4f5e6d7c8b"}) {
    EXPECT_FALSE(is_plain_uuid(bad)) << bad;
  }
}

// ---- omitted versus null, per record ------------------------------------------------------------------

TEST(RecordKeys, OptionalFieldsAreWrittenAsNullOrLeftOutAsEachRecordSays) {
  // The written text is kept as a result, so that a record which fails to read can be reported
  // under its name in the loop below.
  struct Case {
    std::string name;
    base::Result<std::string> written;
    std::string expected;
  };
  // Reads a record and writes it straight back in the compact layout. The tag is an empty object
  // that only carries the record type, so no record has to be made to choose it. A read error is
  // passed on as the result.
  const auto through = [](auto tag, std::string_view text) -> base::Result<std::string> {
    using T = typename decltype(tag)::type;
    auto read = read_json<T>(text);
    if (!read.ok()) return std::move(read).take_error();
    return write_json(read.value(), JsonStyle::Compact);
  };
  // For a clip, five optional fields are written as null, while segments and post_caption are left
  // out when absent or null. An empty segments list is kept as `[]`, so it stays different from no
  // list. A clip segment leaves out its reason, yet the segment record writes a null
  // caption_highlight. Texts such as the zoom level "wobbly" are not checked against a list of
  // names. When the crops name "tight" twice the later one counts, and it comes out after
  // "normal".
  const Case cases[] = {
      {"clip with start and end only", through(std::type_identity<Clip>{}, R"({"start":1,"end":2})"),
       R"({"start":1.0,"end":2.0,"duration":null,"title":null,"hook":null,"content_type":null,"zoom_moments":null})"},
      {"clip with null segments and caption",
       through(std::type_identity<Clip>{}, R"({"start":1,"end":2,"segments":null,"post_caption":null})"),
       R"({"start":1.0,"end":2.0,"duration":null,"title":null,"hook":null,"content_type":null,"zoom_moments":null})"},
      {"clip with empty segments", through(std::type_identity<Clip>{}, R"({"start":1,"end":2,"segments":[]})"),
       R"({"start":1.0,"end":2.0,"duration":null,"title":null,"hook":null,"content_type":null,"zoom_moments":null,"segments":[]})"},
      {"clip with everything",
       through(std::type_identity<Clip>{},
               R"({"segments":[{"start":1,"end":1.5,"reason":null},{"start":2,"end":3,"reason":"why"}],"start":1,)"
               R"("end":3,"duration":1.5,"title":"T","hook":"H","post_caption":"P","content_type":"rant",)"
               R"("zoom_moments":[{"time":1,"level":"wobbly"}]})"),
       R"({"start":1.0,"end":3.0,"duration":1.5,"title":"T","hook":"H","post_caption":"P","content_type":"rant",)"
       R"("zoom_moments":[{"time":1.0,"level":"wobbly"}],"segments":[{"start":1.0,"end":1.5},{"start":2.0,"end":3.0,"reason":"why"}]})"},
      {"segment without highlight",
       through(std::type_identity<Segment>{},
               R"({"start":0,"end":1,"source":"main","crop":"tight","content_type":"cta","silence":false})"),
       R"({"start":0.0,"end":1.0,"source":"main","crop":"tight","content_type":"cta","silence":false,"caption_highlight":null})"},
      {"crop preset without rectangle",
       through(
           std::type_identity<CropConfig>{},
           R"({"source_width":1920,"source_height":1080,"face_center":{"x":960,"y":540},)"
           R"("crops":{"tight":{"filter":"a"},"normal":{"crop":null,"filter":"b"},"tight":{"crop":{"w":1,"h":2,"x":3,"y":4},"filter":"c"}}})"),
       R"({"source_width":1920,"source_height":1080,"face_center":{"x":960,"y":540},)"
       R"("crops":{"normal":{"crop":null,"filter":"b"},"tight":{"crop":{"w":1,"h":2,"x":3,"y":4},"filter":"c"}}})"},
      {"storage without folder", through(std::type_identity<StorageConfig>{}, R"({})"), R"({"models_root":null})"},
      {"storage with folder and extra key",
       through(std::type_identity<StorageConfig>{}, R"({"models_root":"/m","other":1})"), R"({"models_root":"/m"})"},
      {"recent project without thumbnail",
       through(std::type_identity<RecentsList>{},
               R"({"projects":[{"path":"/p/a.reelvane","name":"A","last_opened_at":"2025-01-01T00:00:00Z"}]})"),
       R"({"projects":[{"path":"/p/a.reelvane","name":"A","last_opened_at":"2025-01-01T00:00:00Z","thumbnail_path":null}]})"},
      {"post copy without alternatives",
       through(std::type_identity<ClipCopy>{}, R"({"spoken_hook":"h","post_caption":"p"})"),
       R"({"spoken_hook":"h","post_caption":"p","alternatives":[]})"},
      {"transcript with the worker's time offset",
       through(
           std::type_identity<TranscriptionFileOutput>{},
           R"({"words":[{"word":"hi","start":3,"end":3.5}],"word_count":7,"duration":0,"language":"unknown","time_offset":12.5})"),
       R"({"words":[{"word":"hi","start":3.0,"end":3.5}],"word_count":7,"duration":0.0,"language":"unknown"})"},
      {"probe with partial streams",
       through(std::type_identity<FfprobeOutput>{},
               R"({"streams":[{"codec_type":"audio","channels":2,"sample_rate":"48000","index":1},)"
               R"({"codec_type":"video","width":null,"height":720}],"format":{}})"),
       R"({"streams":[{"codec_type":"audio","codec_name":null,"width":null,"height":null,"r_frame_rate":null,"channels":2,"sample_rate":"48000"},)"
       R"({"codec_type":"video","codec_name":null,"width":null,"height":720,"r_frame_rate":null,"channels":null,"sample_rate":null}],)"
       R"("format":{"duration":null,"size":null,"filename":null}})"},
  };
  // The table is complete before the first check. A failed read ends the test here with the name
  // and error of its case.
  for (const auto& c : cases) {
    ASSERT_TRUE(c.written.ok()) << c.name << ": " << c.written.error();
    EXPECT_EQ(c.written.value(), c.expected) << c.name;
  }
}

// One bad field refuses the whole record, and one bad record the whole list around it. A
// clips.json entry needs its title, which a plain clip may lack. Alternatives may be missing, as
// shown above, but not null. In the last text the path is wrong and the time is no date either;
// the error reported is the one that comes first.
TEST(RecordKeys, RequiredFieldsAndStrictKindsRefuseTheWholeRecord) {
  // Each message is wrapped as a failed result, so that both sides of a pair can be built in the
  // table. The reads run while the table is being made, and the helper notes a text that is read
  // by mistake.
  const std::pair<base::Result<std::string>, std::string> cases[] = {
      {base::Result<std::string>(base::fail(read_error<std::vector<ClipsJsonEntry>>(R"([{"start":1,"end":2}])"))),
       "missing field `title` at line 1 column 20"},
      {base::fail(read_error<std::vector<Clip>>(R"([{"start":1,"end":2},{"start":1}])")),
       "missing field `end` at line 1 column 32"},
      {base::fail(read_error<std::vector<Clip>>(R"([{"start":1,"end":2,"zoom_moments":[{"time":1}]}])")),
       "missing field `level` at line 1 column 46"},
      {base::fail(read_error<std::vector<Segment>>(
           R"([{"start":0,"end":1,"source":"main","content_type":"cta","silence":false}])")),
       "missing field `crop` at line 1 column 73"},
      {base::fail(read_error<ClipCopy>(R"({"spoken_hook":"h","post_caption":"p","alternatives":null})")),
       "invalid type: null, expected a sequence at line 1 column 57"},
      {base::fail(read_error<TranscriptionFileOutput>(R"({"words":[],"word_count":12.0,"duration":0,"language":"x"})")),
       "invalid type: floating point `12.0`, expected u64 at line 1 column 29"},
      {base::fail(read_error<TranscriptionFileOutput>(R"({"words":null,"word_count":1,"duration":0,"language":"x"})")),
       "invalid type: null, expected a sequence at line 1 column 13"},
      {base::fail(read_error<TranscriptionFileOutput>(R"({"words":[],"word_count":1,"duration":0})")),
       "missing field `language` at line 1 column 40"},
      {base::fail(read_error<FfprobeOutput>(R"({"streams":[]})")), "missing field `format` at line 1 column 14"},
      {base::fail(read_error<FfprobeOutput>(R"({"streams":[{"codec_type":"video","width":1.5}],"format":{}})")),
       "invalid type: floating point `1.5`, expected u32 at line 1 column 45"},
      {base::fail(
           read_error<CropConfig>(R"({"source_width":1,"source_height":1,"face_center":{"x":1,"y":1},"crops":[]})")),
       "invalid type: sequence, expected a map at line 1 column 72"},
      {base::fail(
           read_error<CropConfig>(R"({"source_width":1,"source_height":1,"face_center":{"x":-1,"y":1},"crops":{}})")),
       "invalid value: integer `-1`, expected u32 at line 1 column 57"},
      {base::fail(read_error<RecentsList>(R"({"projects":[{"path":"/a","name":"A"}]})")),
       "missing field `last_opened_at` at line 1 column 37"},
      {base::fail(read_error<RecentsList>(R"({"projects":[{"path":5,"name":"A","last_opened_at":"x"}]})")),
       "invalid type: integer `5`, expected path string at line 1 column 22"},
  };
  // Compares the message with its position, which for a missing field is the closing brace of the
  // innermost record that lacks it.
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual.error(), expected);
}

TEST(RecordKeys, ViralityScoreIsASigned64BitInteger) {
  // Stops right before the score, so that each case adds only its number and the closing brackets.
  const std::string head =
      R"([{"title":"t","start":1,"end":2,"duration":1,"content_type":"x","zoom_moments":[],"virality_score":)";
  const auto read = read_json<std::vector<ClipsJsonEntry>>(head + "87}]");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->at(0).virality_score, 87);
  // A null score is read as no score, and the entry stays valid.
  EXPECT_FALSE(read_json<std::vector<ClipsJsonEntry>>(head + "null}]")->at(0).virality_score);
  EXPECT_EQ(read_json<std::vector<ClipsJsonEntry>>(head + "-9223372036854775808}]")->at(0).virality_score,
            std::numeric_limits<std::int64_t>::min());
  // 9223372036854775808 is 2^63, one above the range, but still an unsigned integer, so it is an
  // invalid value. 18446744073709551616 is 2^64, which no 64-bit integer holds, so it is read as a
  // decimal and becomes an invalid type.
  const std::pair<std::string, std::string> refused[] = {
      {"87.5", "invalid type: floating point `87.5`, expected i64"},
      {"8.7e1", "invalid type: floating point `87.0`, expected i64"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected i64"},
  };
  for (const auto& [number, message] : refused) {
    const std::string text = head + number + "}]";
    // The closing `}]` takes two bytes, so the number ends at the text's size minus 2.
    EXPECT_EQ(read_error<std::vector<ClipsJsonEntry>>(text),
              message + " at line 1 column " + std::to_string(text.size() - 2));
  }
  // A plain clip has no such field and skips the key, whatever its number looks like.
  EXPECT_TRUE(read_json<std::vector<Clip>>(head + "87.5}]").ok());
}

// ---- captions and trim --------------------------------------------------------------------------------

TEST(CaptionRecords, PrettyFormIndentsWordsAndAFailingWordNamesItsEnd) {
  // The inner objects are indented by two more blanks for each level, with one key per line at
  // every depth.
  const ClipCaptions captions{{{"one", 0.0, 0.5}, {"two", 0.5, 1.0}}, "custom:neon", 3};
  EXPECT_EQ(write_json(captions, JsonStyle::Pretty).value(),
            "{\n"
            "  \"words\": [\n"
            "    {\n"
            "      \"word\": \"one\",\n"
            "      \"start\": 0.0,\n"
            "      \"end\": 0.5\n"
            "    },\n"
            "    {\n"
            "      \"word\": \"two\",\n"
            "      \"start\": 0.5,\n"
            "      \"end\": 1.0\n"
            "    }\n"
            "  ],\n"
            "  \"style_preset\": \"custom:neon\",\n"
            "  \"max_words\": 3\n"
            "}");
  const std::string broken = R"({
  "words": [
    {"word": "a", "start": 0, "end": 1},
    {"word": "b", "start": 1, "end": 2, "emphasis": true},
    {"word": "c",
     "start": 2},
    {"word": "d", "start": 3, "end": 4}
  ],
  "style_preset": "bold",
  "max_words": 3
})";
  EXPECT_EQ(read_error<ClipCaptions>(broken), "missing field `end` at line 6 column 16");
  EXPECT_EQ(value_error<ClipCaptions>(broken), "missing field `end`");
  // An element that is no object is refused by the name of the record it should have been.
  EXPECT_EQ(value_error<ClipCaptions>(R"({"words":[1],"style_preset":"x","max_words":1})"),
            "invalid type: integer `1`, expected struct CaptionWord");
}

// ---- clips --------------------------------------------------------------------------------------------

TEST(ClipRecords, BrollSecondsCountsOnlyExactBroll) {
  // Only times and source vary; the other fields are fixed values that the sum does not use.
  const auto segment = [](double start, double end, std::string source) {
    return Segment{start, end, std::move(source), "normal", "factual", false, std::nullopt};
  };
  // Adds 4.5 and 1.0 seconds. "Broll" with a capital and " broll" with a blank do not count, as
  // the source is compared exactly. Both lengths and the sum are exact in binary, so comparing
  // doubles with == is sound here.
  EXPECT_EQ(broll_seconds({segment(0, 10, "main"), segment(10.0, 14.5, "broll"), segment(20.0, 21.0, "broll"),
                           segment(30, 40, "Broll"), segment(40, 50, " broll")}),
            5.5);
  EXPECT_EQ(broll_seconds({}), 0.0);
  // The length is a plain difference: a segment that ends before it starts counts as 3 - 5 = -2
  // and is not raised to zero.
  EXPECT_EQ(broll_seconds({segment(5, 3, "broll")}), -2.0);
}

TEST(ClipRecords, SegmentsFieldIsAnArrayOrNull) {
  JsonValue object = JsonValue::object();
  object.set("start", 1.0);
  // Sets the key on an object that already has others and leaves those in place. A segment without
  // a reason is written without that key.
  serialize_segments_field(object, std::vector<ClipSegment>{{1.0, 2.0, std::nullopt}, {3.0, 4.0, "r"}});
  EXPECT_EQ(to_json_text(object),
            R"({"start":1.0,"segments":[{"start":1.0,"end":2.0},{"start":3.0,"end":4.0,"reason":"r"}]})");
  // The second call replaces the list in the same place. Here an absent list is written as null,
  // unlike in a whole clip, where the key is left out.
  serialize_segments_field(object, std::nullopt);
  EXPECT_EQ(to_json_text(object), R"({"start":1.0,"segments":null})");
}

// ---- values and replies -------------------------------------------------------------------------------

TEST(ReplyRecords, WriteEveryKeyWithNullsAndEnumerationTexts) {
  // The records are filled by position, so the order of their fields counts here: swapping two
  // fields of one type would compile and fail only in the comparison. An absent graphics entry
  // shows as null.
  SystemInfo system{"cpu", 4, 8, 15.5, std::nullopt, {{"/", 100.0, 25.25, true}}, "Debian"};
  EXPECT_EQ(compact(system),
            R"({"cpu_name":"cpu","physical_cores":4,"logical_cores":8,"ram_gb":15.5,"gpu":null,)"
            R"("drives":[{"letter":"/","total_gb":100.0,"free_gb":25.25,"is_system":true}],"os":"Debian"})");
  EXPECT_EQ(compact(CudaStatus{false, "12.4", std::nullopt, "/c", "legacy"}),
            R"({"installed":false,"expected_version":"12.4","installed_version":null,"path":"/c","flavor":"legacy"})");
  EXPECT_EQ(compact(ApiKeyCheck{"invalid", std::nullopt, "nope"}),
            R"({"outcome":"invalid","http_status":null,"reason":"nope"})");
  EXPECT_EQ(compact(ApiKeyCheck{"ok", std::uint16_t{200}, std::nullopt}),
            R"({"outcome":"ok","http_status":200,"reason":null})");
  // The platform is an enumeration in memory and a lower-case word in the reply.
  EXPECT_EQ(compact(OnlineVideo{"/v.mp4", "T", 12.0, VideoPlatform::Twitch}),
            R"({"file_path":"/v.mp4","title":"T","duration":12.0,"platform":"twitch"})");
  VideoInfo info;
  info.fps = std::numeric_limits<double>::quiet_NaN();
  // Searches for the one key, since the other fields of this record are left at their defaults and
  // do not matter here.
  EXPECT_NE(compact(info).find(R"("fps":null)"), std::string::npos);
  // The clips of a summary are free JSON values and pass through as they are, even when objects,
  // numbers and nulls are mixed.
  const RenderSummary summary{3, 2, {parse_json(R"({"ok":true,"path":"a"})").value(), JsonValue(7), JsonValue()}};
  EXPECT_EQ(compact(summary), R"({"total_clips":3,"successful":2,"clips":[{"ok":true,"path":"a"},7,null]})");
  // Writing straight to text and going through a value must agree, so callers may use either way.
  EXPECT_EQ(to_json_text(to_json_value(summary).value()), compact(summary));

  auto transcript = read_json<TranscriptionFileOutput>(
      R"({"words":[{"word":"a","start":1,"end":2}],"word_count":5,"duration":3,"language":"en","time_offset":1})");
  ASSERT_TRUE(transcript.ok());
  // The transcript is moved into the call and not used afterwards. Its word count of 5 is kept
  // although there is one word, and the time offset is dropped without shifting the word's start.
  EXPECT_EQ(compact(transcription_result(std::move(transcript).value())),
            R"({"words":[{"word":"a","start":1.0,"end":2.0}],"word_count":5,"duration":3.0,"language":"en"})");
}

// The rules are those for text, including the strict counts and the dropped keys; only the
// positions are missing. A list type names itself "a sequence" when it meets null or an object.
TEST(ValueReading, ArgumentsAreReadWithTheSameRulesWithoutPositions) {
  EXPECT_EQ(value_error<std::vector<TranscriptionWord>>(R"(null)"), "invalid type: null, expected a sequence");
  EXPECT_EQ(value_error<std::vector<TranscriptionWord>>(R"({"word":"a"})"), "invalid type: map, expected a sequence");
  EXPECT_EQ(value_error<std::vector<TranscriptionWord>>(R"([{"word":"a","start":"1","end":2}])"),
            "invalid type: string \"1\", expected f64");
  EXPECT_EQ(value_error<ClipCaptions>(R"({"words":[],"style_preset":"x","max_words":2.5})"),
            "invalid type: floating point `2.5`, expected u32");
  const auto words =
      read_json_value<std::vector<TranscriptionWord>>(parse_json(R"([{"word":"a","start":3,"end":4,"x":1}])").value());
  ASSERT_TRUE(words.ok());
  EXPECT_EQ(compact(words.value()), R"([{"word":"a","start":3.0,"end":4.0}])");
  // Goes from records to a value and back again. Equality at the end shows that this way loses
  // nothing that the records hold.
  const auto value = to_json_value(words.value());
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(read_json_value<std::vector<TranscriptionWord>>(value.value()).value(), words.value());
}

}  // namespace
}  // namespace model
