#include "render/full_edit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "base/log.h"
#include "core/jobs.h"
#include "core/process.h"
#include "core/runtime_tools.h"
#include "model/json_reader.h"
#include "model/json_writer.h"
#include "support/checkout.h"
#include "support/command_call.h"
#include "support/media_kit.h"
#include "support/temp_dir.h"

namespace render {
namespace {

namespace fs = std::filesystem;
using model::JsonValue;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

const fs::path kSource = testing_support::source_dir();
constexpr const char* kPython = "/usr/bin/python3";

std::string text(const JsonValue& value) { return model::to_json_text(value); }

// Uses EXPECT, not ASSERT, because an ASSERT can only return from a void function. A failed
// conversion therefore marks the test as failed and carries on with a default JsonValue.
template <class T>
JsonValue json_of(const T& value) {
  auto converted = model::to_json_value(value);
  EXPECT_TRUE(converted);
  return converted ? *converted : JsonValue();
}

// ---- Rules -----------------------------------------------------------------------------------------------------

TEST(FullEditRules, TwoDecimalsAreCorrectlyRounded) {
  // 2.675 has no exact double; the nearest one lies just below it, so correct rounding gives 2.67,
  // not 2.68. Multiplying by 100 first could hide that, as the product can land on 267.5.
  const std::vector<std::pair<double, std::string>> cases = {{60, "60.00"},     {12.345678, "12.35"}, {29.97, "29.97"},
                                                             {23.976, "23.98"}, {0, "0.00"},          {2.675, "2.67"},
                                                             {-1.5, "-1.50"}};
  for (const auto& [value, expected] : cases) EXPECT_EQ(two_decimals(value), expected) << value;
}

TEST(FullEditRules, ByteCutsNeverSplitACharacter) {
  EXPECT_EQ(first_bytes_whole_characters("abc", 300), "abc");
  EXPECT_EQ(first_bytes_whole_characters("abcdef", 3), "abc");
  // é takes two bytes, C3 A9, after the two letters. A limit of 3 falls between them, so the cut
  // moves back to 2 bytes; a limit of 4 takes the character whole.
  EXPECT_EQ(first_bytes_whole_characters("ab\xC3\xA9z", 3), "ab");  // é would be cut
  EXPECT_EQ(first_bytes_whole_characters("ab\xC3\xA9z", 4), "ab\xC3\xA9");
  // Each euro sign is three bytes, so a limit of 5 holds one whole sign and the two spare bytes
  // are dropped.
  EXPECT_EQ(first_bytes_whole_characters("\xE2\x82\xAC\xE2\x82\xAC", 5), "\xE2\x82\xAC");
}

// Sets only the fields the totals depend on; the others keep the defaults of model::Segment.
model::Segment segment(double start, double end, std::string source = "main") {
  model::Segment out;
  out.start = start;
  out.end = end;
  out.source = std::move(source);
  return out;
}

TEST(FullEditRules, AnalysisTotalsAndBrollShare) {
  // The total is the sum of end minus start, and the share is the b-roll part of it in percent
  // with one decimal: 1 of 3 seconds gives 33.3. Only the exact source "broll" counts, so "Broll"
  // gives 0.
  struct Case {
    std::vector<model::Segment> segments;
    std::uint64_t count;
    double total;
    double broll;
  };
  const std::vector<Case> cases = {
      {{}, 0, 0.0, 0.0},
      {{segment(0, 1.5), segment(1.5, 1.8), segment(1.8, 4)}, 3, 4.0, 0.0},
      {{segment(0, 2), segment(2, 3, "broll")}, 2, 3.0, 33.3},
      {{segment(0, 15), segment(15, 16, "broll")}, 2, 16.0, 6.3},  // 62.5 per mille: halves away from zero
      {{segment(0, 1, "broll")}, 1, 1.0, 100.0},
      {{segment(0, 1, "Broll")}, 1, 1.0, 0.0},
      {{segment(2, 1)}, 1, -1.0, 0.0},  // no positive total: no share
  };
  for (const auto& c : cases) {
    auto analysis = content_analysis_of(c.segments);
    EXPECT_EQ(analysis.segment_count, c.count);
    // Sums of doubles such as 1.5 + 0.3 + 2.2 need not be exact, hence the tolerance. The share is
    // rounded to one decimal and can be compared directly.
    EXPECT_NEAR(analysis.total_duration, c.total, 1e-9);
    EXPECT_DOUBLE_EQ(analysis.broll_percentage, c.broll);
    EXPECT_EQ(analysis.segments, c.segments);
  }
}

TEST(FullEditRules, SizeInMibHasOneDecimal) {
  EXPECT_DOUBLE_EQ(size_in_mib(15728640), 15.0);
  EXPECT_DOUBLE_EQ(size_in_mib(0), 0.0);
  // 52429 / 1048576 is just above 0.05 and 52428 / 1048576 just below, so these two sizes, one
  // byte apart, fall on either side of the rounding limit.
  EXPECT_DOUBLE_EQ(size_in_mib(1048576 + 52429), 1.1);  // 1.05000x: rounds up
  EXPECT_DOUBLE_EQ(size_in_mib(1048576 + 52428), 1.0);
}

TEST(FullEditRules, CaptionCountFromTheLastOutputLine) {
  // Only the last line counts, with its LF or CRLF ending ignored. If that line is not JSON the
  // answer is 0, even when an earlier line holds a count. Negative, fractional and quoted numbers
  // also give 0, as does a line that is not an object; 2.0 is refused although its value is whole.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"{\"status\":\"complete\",\"caption_count\":7}\n", 7},
      {"{\"status\":\"complete\",\"caption_count\":7}\r\n", 7},
      {"noise\n{\"caption_count\":3}", 3},
      {"{\"caption_count\":3}\nnot json\n", 0},
      {"", 0},
      {"{\"caption_count\":-2}\n", 0},
      {"{\"caption_count\":2.0}\n", 0},
      {"{\"caption_count\":\"4\"}\n", 0},
      {"[4]\n", 0},
  };
  for (const auto& [output, count] : cases) EXPECT_EQ(caption_count_of(output), count) << output;
}

TEST(FullEditArguments, EachWorkerInItsOrder) {
  CalibrateArgs calibrate{"/v/in.mp4", 1920, 1080, 12.345678};
  EXPECT_EQ(calibrate_arguments(calibrate, "/s/calibrate.py", "/c/run/crop_config.json", "/rt/ffmpeg"),
            (std::vector<std::string>{"/s/calibrate.py", "/v/in.mp4", "/c/run/crop_config.json", "--ffmpeg",
                                      "/rt/ffmpeg", "--width", "1920", "--height", "1080", "--duration", "12.35"}));
  AnalyzeContentArgs analyze{{}, "High Energy", 60};
  EXPECT_EQ(analyze_arguments(analyze, "/s/analyze.py", "/r/t.json", "/r/segments.json"),
            (std::vector<std::string>{"/s/analyze.py", "/r/t.json", "/r/segments.json", "--style", "High Energy",
                                      "--duration", "60.00"}));
  FullEditRenderArgs render{"/v/in.mp4", "[]", "{}", 23.976, 1280, 720};
  EXPECT_EQ(full_edit_render_arguments(render, "/s/e.py", "/r/s.json", "/r/c.json", "/c/edited.mp4", "/rt/ffmpeg"),
            (std::vector<std::string>{"/s/e.py", "/v/in.mp4", "/r/s.json", "/r/c.json", "/c/edited.mp4", "--ffmpeg",
                                      "/rt/ffmpeg", "--fps", "23.98", "--width", "1280", "--height", "720"}));
  // An empty style is still passed as an empty argument. Dropping it would make --style take
  // --width as its value.
  SubtitleCaptionsArgs captions{{}, "", 1080, 1920};
  EXPECT_EQ(captions_arguments(captions, "/s/captions.py", "/r/w.json", "/c/captions.ass"),
            (std::vector<std::string>{"/s/captions.py", "/r/w.json", "/c/captions.ass", "--style", "", "--width",
                                      "1080", "--height", "1920"}));
}

// A relative name such as -h.mp4 would start with a dash and could be read as an option. Once
// absolute it starts with a slash. The file name itself must stay unchanged, which the check of
// its first character covers.
TEST(FullEditArguments, SourcePathsAreAbsoluteSoNoneReadsAsAnOption) {
  const auto calibrate = calibrate_arguments(CalibrateArgs{"-h.mp4", 2, 2, 0}, "s", "o", "f");
  const auto render =
      full_edit_render_arguments(FullEditRenderArgs{"-i.mp4", "", "", 30, 2, 2}, "s", "a", "b", "o", "f");
  // Index 0 is the script, so index 1 is the source path in both lists.
  for (const auto& path : {calibrate[1], render[1]}) {
    EXPECT_TRUE(fs::path(path).is_absolute()) << path;
    EXPECT_EQ(fs::path(path).filename().string()[0], '-');
  }
}

TEST(FullEditArguments, TheArgumentReaderRefusesMalformedCallsBeforeAnyWorker) {
  using testing_support::call_command;
  using testing_support::json_args;
  const auto word = [](bool with_end) {
    JsonValue w = JsonValue::object();
    w.set("word", JsonValue("hi"));
    w.set("start", JsonValue(1.0));
    if (with_end) w.set("end", JsonValue(1.5));
    return w;
  };
  JsonValue words = JsonValue::array();
  // The word has no end time, so the call must fail while its arguments are read, and the message
  // must name the field.
  words.push_back(word(false));
  auto answer =
      call_command("analyze_content",
                   json_args({{"transcriptWords", words}, {"style", JsonValue("x")}, {"duration", JsonValue(1.0)}}));
  ASSERT_FALSE(answer.ok);
  EXPECT_NE(answer.text.find("missing field `end`"), std::string::npos) << answer.text;
  // A negative number, a fraction and 4294967296, which is 2 to the power 32 and so one more than
  // an unsigned 32-bit integer can hold. They are parsed from text so that they arrive just as the
  // JSON reader delivers them.
  for (const char* width : {"-1", "2.5", "4294967296"}) {
    auto parsed = model::parse_json(width);
    ASSERT_TRUE(parsed);
    answer = call_command("calibrate_crops", json_args({{"filePath", JsonValue("v.mp4")},
                                                        {"width", *parsed},
                                                        {"height", JsonValue(2)},
                                                        {"duration", JsonValue(1)}}));
    EXPECT_FALSE(answer.ok) << width;
  }
}

// ---- Runs of the real workers (and stand-ins for their failures) --------------------------------------------------

struct EditRun {
  TempDir cache;
  TempDir scripts;
  std::mutex mutex;
  // Never cleared, so it gathers the lines of all calls made with this EditRun. A test that checks
  // exact contents must do so before its next emitting call.
  std::vector<std::string> events;             // guarded by mutex
  std::vector<std::size_t> registered_during;  // registry size at each event; guarded by mutex
  std::map<std::string, fs::path> stand_ins;   // script name -> stand-in file

  FullEditTools tools() {
    FullEditTools t;
    t.find_python = [] { return std::optional<fs::path>(kPython); };
    t.find_ffmpeg = [] { return std::optional<fs::path>("/usr/bin/ffmpeg"); };
    t.resolve_script = [this](std::string_view name) -> base::Result<fs::path> {
      if (auto found = stand_ins.find(std::string(name)); found != stand_ins.end()) return found->second;
      return kSource / name;
    };
    t.cache_root = [this] { return cache / "project"; };
    t.emit = [this](const JsonValue& line) {
      std::lock_guard lock(mutex);
      events.push_back(text(line));
      // Sampled inside the callback, while the call is still going on; after it returns the
      // registry should be empty and would prove nothing.
      registered_during.push_back(core::registered_child_pids().size());
    };
    return t;
  }
  void stand_in(std::string_view name, std::string_view python) {
    const fs::path file = scripts / fs::path(name).filename();
    write_file(file, python);
    stand_ins[std::string(name)] = file;
  }
  fs::path project() const { return cache / "project"; }
  // Both a missing and an empty parent folder count as nothing left. If the folder cannot be read,
  // is_empty returns false through the error code, so the check fails and nothing is thrown.
  bool no_run_folder_left() const {
    std::error_code ec;
    return !fs::exists(project() / "full_edit") || fs::is_empty(project() / "full_edit", ec);
  }
};

// Unreadable JSON marks the test as failed and yields an empty list, so a caller that needs words
// should check the size itself.
std::vector<model::TranscriptionWord> words_from(const std::string& json_text) {
  auto words = model::read_json<std::vector<model::TranscriptionWord>>(json_text);
  EXPECT_TRUE(words) << words.error();
  return words ? *words : std::vector<model::TranscriptionWord>{};
}

TEST(FullEditRun, CalibrationAnswersTheRecordAndKeepsItsFile) {
  EditRun run;
  // The video does not exist, yet calibration still answers, with a centre that follows from the
  // frame size: 960 is half of 1920 and 378 is 35 percent of 1080.
  auto config = calibrate_crops(CalibrateArgs{"/does/not/exist.mp4", 1920, 1080, 60}, run.tools());
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->face_center, (model::FaceCenter{960, 378}));
  ASSERT_EQ(config->crops.size(), 3u);
  // The crop is centred on the face: 317 + 1286 / 2 = 960 and 17 + 722 / 2 = 378. For the
  // punched_in crop below, 378 - 830 / 2 would be -37, so its top edge stays at 0.
  EXPECT_EQ(config->crops.at("tight").crop, (model::CropDimensions{1286, 722, 317, 17}));
  EXPECT_EQ(config->crops.at("punched_in").filter, "crop=1478:830:221:0,scale=1920:1080:flags=lanczos");
  EXPECT_FALSE(config->crops.at("normal").crop);
  EXPECT_NE(read_file(run.project() / "crop_config.json").find("\n  \"source_width\": 1920,\n"), std::string::npos);
  EXPECT_TRUE(run.no_run_folder_left());
}

TEST(FullEditRun, CalibrationFailuresAnswerTheirTexts) {
  EditRun run;
  // 400 two-byte characters are written to stderr and 300 of them, 600 bytes, come back whole in
  // the message.
  run.stand_in(kCalibrateScript, "import sys\nsys.stderr.write('é' * 400)\nsys.exit(3)\n");
  auto answer = calibrate_crops(CalibrateArgs{"v", 2, 2, 0}, run.tools());
  ASSERT_FALSE(answer);
  EXPECT_EQ(
      answer.error(), "Calibration failed: " + [] {
        std::string s;
        for (int i = 0; i < 300; ++i) s += "\xC3\xA9";
        return s;
      }());
  // This worker exits with success but writes a negative width, so the failure comes from reading
  // its result. Only the start of the message is compared, as the rest is the JSON reader's own
  // wording.
  run.stand_in(kCalibrateScript, "import sys\nopen(sys.argv[2], 'w').write('{\"source_width\": -1}')\n");
  answer = calibrate_crops(CalibrateArgs{"v", 2, 2, 0}, run.tools());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().rfind("Failed to parse crop config: ", 0), 0u) << answer.error();
  // Success without an output file is a separate failure: the worker's exit status is fine, but
  // there is nothing to read.
  run.stand_in(kCalibrateScript, "pass\n");
  answer = calibrate_crops(CalibrateArgs{"v", 2, 2, 0}, run.tools());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Failed to read crop config: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(run.project() / "crop_config.json")) << "no result of a failed run is kept";
  EXPECT_TRUE(run.no_run_folder_left());

  auto tools = run.tools();
  // From here each step breaks one more tool and leaves the earlier ones broken, so the changing
  // answer proves the order of the checks: python first, then the script, then ffmpeg.
  tools.find_ffmpeg = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(calibrate_crops(CalibrateArgs{"v", 2, 2, 0}, tools).error(), core::kVideoRuntimeIncomplete);
  tools.resolve_script = [](std::string_view) -> base::Result<fs::path> { return base::fail("resource not found: x"); };
  EXPECT_EQ(calibrate_crops(CalibrateArgs{"v", 2, 2, 0}, tools).error(), "resource not found: x");
  tools.find_python = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(calibrate_crops(CalibrateArgs{"v", 2, 2, 0}, tools).error(), core::kLocalRuntimeIncomplete);
  // Fresh tools undo the breakage above. Python is now found but cannot be started, which must
  // read differently from a worker that ran and failed.
  tools = run.tools();
  tools.find_python = [] { return std::optional<fs::path>("/nowhere/python3"); };
  EXPECT_EQ(calibrate_crops(CalibrateArgs{"v", 2, 2, 0}, tools).error(),
            "Failed to run calibration: No such file or directory (os error 2)");
}

TEST(FullEditRun, AnalysisOfWordsAndItsFailures) {
  EditRun run;
  auto empty = analyze_content(AnalyzeContentArgs{{}, "confident", 0}, run.tools());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(text(json_of(*empty)), R"({"segments":[],"segment_count":0,"total_duration":0.0,"broll_percentage":0.0})");
  auto one = analyze_content(AnalyzeContentArgs{words_from(R"([{"word":"Hello","start":1.0,"end":1.4}])"), "x", 2},
                             run.tools());
  ASSERT_TRUE(one) << one.error();
  // The total is passed on unrounded: 1.4 - 1.0 in doubles is 0.3999999999999999.
  EXPECT_EQ(text(json_of(*one)),
            R"({"segments":[{"start":1.0,"end":1.4,"source":"main","crop":"normal","content_type":"factual",)"
            R"("silence":false,"caption_highlight":"Hello"}],"segment_count":1,"total_duration":0.3999999999999999,)"
            R"("broll_percentage":0.0})");
  EXPECT_TRUE(fs::exists(run.project() / "segments.json"));
  EXPECT_TRUE(run.no_run_folder_left());

  run.stand_in(kAnalyzeScript, "import sys\nsys.stderr.write('Traceback ' + 'y' * 600)\nsys.exit(1)\n");
  auto failed = analyze_content(AnalyzeContentArgs{{}, "confident", 0}, run.tools());
  ASSERT_FALSE(failed);
  // The message keeps 500 bytes of stderr: "Traceback " is 10 of them, which leaves room for 490
  // of the 600 letters.
  EXPECT_EQ(failed.error(), "Analysis failed: Traceback " + std::string(490, 'y'));
  run.stand_in(kAnalyzeScript, "import sys\nopen(sys.argv[2], 'w').write('[{\"start\": 1}]')\n");
  failed = analyze_content(AnalyzeContentArgs{{}, "confident", 0}, run.tools());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("Failed to parse analysis output: missing field `end`", 0), 0u) << failed.error();
}

TEST(FullEditRun, RenderFailuresAnswerTheFixedTextAndKeepThePreviousEdit) {
  EditRun run;
  fs::create_directories(run.project());
  write_file(run.project() / "edited.mp4", "previous");
  // The only segment is a silence, so nothing remains to render. The worker's own reason reaches
  // the caller as an event, while the answer carries the fixed text.
  FullEditRenderArgs args{"/nowhere/in.mp4", R"([{"start":0,"end":1,"silence":true}])", "{}", 30, 320, 180};
  auto answer = generate_and_render(args, run.tools());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Video rendering failed. Check ffmpeg output.");
  EXPECT_EQ(run.events, (std::vector<std::string>{R"({"status":"error","message":"No segments to render"})"}));
  EXPECT_EQ(read_file(run.project() / "edited.mp4"), "previous");
  EXPECT_TRUE(run.no_run_folder_left());

  // argv[4] is the output path. It must already exist when the worker starts, or os.remove would
  // raise and the script would fail instead of reporting success. The answer then has to come from
  // the missing file, not from the worker's claim.
  run.stand_in(kEditAndRenderScript, "import os, sys\nos.remove(sys.argv[4])\nprint('{\"status\": \"complete\"}')\n");
  answer = generate_and_render(args, run.tools());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Output file not found: No such file or directory (os error 2)");
  EXPECT_TRUE(core::registered_child_pids().empty());
}

// ---- The whole mode on about a minute of speech -------------------------------------------------------------------

double probe_duration(const fs::path& file) {
  auto probed = testing_support::probe_media(file);
  EXPECT_TRUE(probed) << probed.error();
  return probed ? probed->duration_seconds : -1;
}

TEST(FullEditRun, CalibrateAnalyzeRenderAndCaptionASpokenMinute) {
  EditRun run;
  TempDir media;
  {
    // The fixture script fills the media folder with spoken.mp4 and words.json. An ASSERT stops
    // the test here if that fails, since all later steps need both files.
    auto fixture = core::hidden_command(kPython);
    fixture.args({(kSource / "tests/scripts/fulledit/fulledit_support.py").string(), media.path().string()});
    auto made = core::run_captured(std::move(fixture));
    ASSERT_TRUE(made && made->status.success()) << (made ? made->stderr_text : made.error());
  }
  const fs::path video = media / "spoken.mp4";
  const auto words = words_from(read_file(media / "words.json"));
  ASSERT_GT(words.size(), 100u);

  auto config = calibrate_crops(CalibrateArgs{video.string(), 320, 180, probe_duration(video)}, run.tools());
  ASSERT_TRUE(config) << config.error();
  auto analysis = analyze_content(AnalyzeContentArgs{words, "confident", 51.8}, run.tools());
  ASSERT_TRUE(analysis) << analysis.error();
  // Each kept segment carries the source frames inside it (10 a second in the fixture); concat pads its sound to
  // its picture, so that is the length of the edit.
  double kept = 0;
  std::size_t silences = 0;
  std::set<std::string> crops;
  for (const auto& s : analysis->segments) {
    if (s.silence) {
      ++silences;
    } else {
      // Counts the frames at multiples of 0.1 s from start up to, but not including, end. For 1.23
      // to 2.0 that is 20 - 13 = 7 frames, 1.3 to 1.9, or 0.7 s.
      kept += (std::ceil(s.end * 10) - std::ceil(s.start * 10)) / 10;
      crops.insert(s.crop);
    }
  }
  EXPECT_GE(silences, 4u);
  // All three presets must occur in kept segments. Otherwise the altered "tight" preset below
  // might never be asked for, and its absence from the graph would prove nothing.
  EXPECT_EQ(crops, (std::set<std::string>{"normal", "punched_in", "tight"}));

  // The calibration travels back as text, one preset made hostile on the way: it is not used.
  auto config_json = json_of(*config);
  auto crops_json = config_json.find("crops")->as_object();
  JsonValue hostile = JsonValue::object();
  hostile.set("crop", JsonValue());
  // movie= is an ffmpeg source filter that opens a file by itself, and the labels would splice
  // extra chains into the graph.
  hostile.set("filter", JsonValue("movie=" + video.string() + "[m];[m]nullsink;[0:v]scale=320:180"));
  JsonValue new_crops = JsonValue::object();
  for (const auto& [name, preset] : crops_json) new_crops.set(name, name == "tight" ? hostile : preset);
  config_json.set("crops", new_crops);

  FullEditRenderArgs render{video.string(), text(json_of(analysis->segments)), text(config_json), 29.97, 320, 180};
  auto rendered = generate_and_render(render, run.tools());
  ASSERT_TRUE(rendered) << rendered.error() << "\n" << read_file(run.project() / "edited-error.log");
  EXPECT_EQ(rendered->output_path, (run.project() / "edited.mp4").string());
  // The answer reports 0 as duration even after a good render, so the length is probed from the
  // file below.
  EXPECT_EQ(rendered->duration_secs, 0.0);
  EXPECT_DOUBLE_EQ(rendered->file_size_mb, size_in_mib(fs::file_size(run.project() / "edited.mp4")));
  // The tolerance is a little more than one source frame, which lasts 0.1 s.
  EXPECT_NEAR(probe_duration(run.project() / "edited.mp4"), kept, 0.12);
  const auto graph = read_file(run.project() / "edited-filter.txt");
  EXPECT_EQ(graph.find("movie="), std::string::npos);
  // A plain crop still reaches the graph, centred across the picture: 37 + 246 / 2 = 160, half of
  // 320.
  EXPECT_NE(graph.find("crop=246:138:37:0,scale=320:180:flags=lanczos"), std::string::npos);
  // Calibration and analysis used the same recorder, so exactly five lines also means that neither
  // of them emitted any.
  ASSERT_EQ(run.events.size(), 5u);
  EXPECT_EQ(run.events[0].rfind(R"({"status":"generating","segment_count":)", 0), 0u);
  EXPECT_EQ(run.events[1].rfind(R"({"status":"rendering_start","expected_duration":)", 0), 0u);
  EXPECT_EQ(run.events[2], R"({"status":"rendering","progress":10,"message":"Encoding video..."})");
  EXPECT_EQ(run.events[3], R"({"status":"rendering","progress":90,"message":"Finalizing..."})");
  EXPECT_EQ(run.events[4].rfind(R"({"status":"complete","output":)", 0), 0u);
  for (auto registered : run.registered_during) EXPECT_GE(registered, 1u) << "the worker is registered while it runs";
  EXPECT_TRUE(core::registered_child_pids().empty());
  EXPECT_TRUE(run.no_run_folder_left());

  auto captions = generate_captions(SubtitleCaptionsArgs{words, "Clean Professional", 320, 180}, run.tools());
  ASSERT_TRUE(captions) << captions.error();
  EXPECT_GT(captions->caption_count, 20u);
  EXPECT_EQ(captions->ass_path, (run.project() / "captions.ass").string());
  // Burning four seconds shows that ffmpeg accepts the caption file. It must happen before the
  // next generate_captions call, which replaces captions.ass with an empty file.
  auto burn = core::hidden_command("/usr/bin/ffmpeg");
  burn.args({"-v", "error", "-y", "-t", "4", "-i", video.string(), "-vf",
             "subtitles=filename='" + captions->ass_path + "'", "-c:v", "libx264", "-preset", "ultrafast", "-an",
             (media / "burnt.mp4").string()});
  auto burnt = core::run_captured(std::move(burn));
  ASSERT_TRUE(burnt);
  EXPECT_TRUE(burnt->status.success()) << burnt->stderr_text;
  // This style yields no captions, which is a success with a count of 0. The file is still
  // written, so captions from the earlier style do not linger.
  auto none = generate_captions(SubtitleCaptionsArgs{words, "Confident Cuts", 320, 180}, run.tools());
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->caption_count, 0u);
  EXPECT_EQ(read_file(run.project() / "captions.ass"), "");
}

}  // namespace
}  // namespace render
