#include "render/clip_render.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "core/jobs.h"
#include "core/runtime_tools.h"
#include "model/json_reader.h"
#include "model/json_writer.h"
#include "support/checkout.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace render {
namespace {

namespace fs = std::filesystem;
using model::JsonValue;
using testing_support::eventually;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// A parse failure is recorded as a test failure but does not stop the caller, which goes on with a
// default JsonValue. ASSERT_TRUE cannot be used here because it needs a function returning void.
JsonValue json(std::string_view text) {
  auto parsed = model::parse_json(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : JsonValue();
}

// Answers are compared as this text, so the expected strings depend on member order and on there
// being no spaces between tokens.
std::string text(const JsonValue& value) { return model::to_json_text(value); }

// An ordinary exit carries a code and signal 0; a death by signal carries no code at all, only the
// signal number. The outcome rules tell the two apart this way.
platform::ExitStatus exited(int code) { return platform::ExitStatus{code, 0}; }
platform::ExitStatus killed() { return platform::ExitStatus{std::nullopt, SIGKILL}; }

// Starts with the parenthesis that closes "Clip rendering failed (...", so a case spells out only
// the part inside. For example "Clip rendering failed (exit code 1; stage=error;
// reason=invalid_clip_data" plus this gives the full text. A technical detail, where there is one,
// comes after it.
constexpr std::string_view kHelp =
    "). Open Help & Support and email the sanitized diagnostics when reporting this error.";

// ---- Line handling and outcome rules ------------------------------------------------------------------------

TEST(ClipRenderLines, StageAndErrorCodeFollowValidIdentifiersOnly) {
  // The lines are fed in order. "Rendering Clip" has capitals and a space, so it leaves the stage
  // alone, and "Bad Code" likewise leaves "encoder" in place. The array is ignored. The "complete"
  // line becomes the final line and stays so when "after" arrives, although "after" still moves
  // the stage on.
  WorkerReport report;
  for (auto line : {R"({"status":"starting","total_clips":2})", R"({"status":"Rendering Clip"})",
                    R"({"status":"clip_error","error_code":"encoder"})", R"({"status":"x","error_code":"Bad Code"})",
                    R"([1,2])", R"({"status":"complete","clips":[]})", R"({"status":"after"})"}) {
    report.take_line(json(line));
  }
  EXPECT_EQ(report.last_stage, "after");
  EXPECT_EQ(report.last_error_code, "encoder");
  EXPECT_EQ(text(*report.final_line), R"({"status":"complete","clips":[]})");
}

// One row of the outcome table. The fields from status to error_text are copied straight into a
// WorkerReport, so stage and error_code skip the identifier check that take_line applies.
struct OutcomeCase {
  const char* name;
  RenderKind kind;
  platform::ExitStatus status;
  const char* stage;
  std::optional<std::string> error_code;
  const char* final_line;  // "" for none
  const char* error_text;
  // Decides whether answer is compared with the reply or with the error, since both are plain
  // strings here.
  bool ok;
  std::string answer;  // the reply's compact JSON, or the error text
};

TEST(ClipRenderOutcome, RulesInOrder) {
  // One clip of two failed, yet this still counts as a success. The reply keeps total_clips,
  // successful and clips, and drops status and failed. It is used with exit 0 and exit 1 to show
  // that a final line outweighs the exit code.
  const std::string all_complete =
      R"({"status":"complete","total_clips":2,"successful":1,"failed":1,"clips":[{"success":true},{"success":false}]})";
  // For the reason, a failed clip's own valid error_code comes first, then the last code the
  // worker reported, then a classification of its error output. So "invalid_output" beats
  // "encoder", "Not Valid" falls back to "timeout", and "No space left on device" alone gives
  // disk_full. With nothing to go on after a nonzero exit, the reason is no_diagnostic_output.
  // Counts of the wrong type or sign, such as -1 and "2", are answered as 0 and do not fail the
  // render.
  const std::vector<OutcomeCase> cases = {
      {"exit 1 without final line", RenderKind::AllClips, exited(1), "error", "invalid_clip_data", "", "", false,
       "Clip rendering failed (exit code 1; stage=error; reason=invalid_clip_data" + std::string(kHelp)},
      // A signal is the whole story: neither the worker's last error code nor its output gives a reason.
      {"killed without final line", RenderKind::AllClips, killed(), "rendering_clip", "media_runtime", "",
       "Traceback: Permission denied", false,
       "Clip rendering failed (terminated by signal 9 (SIGKILL); stage=rendering_clip" + std::string(kHelp)},
      {"crashed without final line, one clip", RenderKind::SingleClip, platform::ExitStatus{std::nullopt, SIGSEGV},
       "starting", std::nullopt, "", "", false,
       "Clip rendering failed (terminated by signal 11 (SIGSEGV); stage=starting" + std::string(kHelp)},
      {"negative exit code", RenderKind::SingleClip, exited(-3), "starting", std::nullopt, "", "", false,
       "Clip rendering failed (exit code -3; stage=starting; reason=no_diagnostic_output" + std::string(kHelp)},
      {"exit 0 without final line", RenderKind::AllClips, exited(0), "starting", std::nullopt, "", "", false,
       "No results from clip rendering"},
      {"exit 0 without final line, one clip", RenderKind::SingleClip, exited(0), "x", std::nullopt, "", "", false,
       "No results from rendering"},
      {"partial success", RenderKind::AllClips, exited(0), "complete", std::nullopt, all_complete.c_str(), "", true,
       R"({"total_clips":2,"successful":1,"clips":[{"success":true},{"success":false}]})"},
      {"final line then exit 1", RenderKind::AllClips, exited(1), "complete", std::nullopt, all_complete.c_str(), "",
       true, R"({"total_clips":2,"successful":1,"clips":[{"success":true},{"success":false}]})"},
      {"all failed with detail", RenderKind::AllClips, exited(0), "complete", "encoder",
       R"({"status":"complete","total_clips":2,"successful":0,"clips":[{"success":false,"error":"x","error_code":"invalid_output"},{"error":"second","error_code":"encoder"}]})",
       "", false,
       "Clip rendering failed (all clips failed; stage=complete; reason=invalid_output" + std::string(kHelp) +
           " Technical detail: x"},
      {"all failed, first code invalid", RenderKind::AllClips, exited(0), "complete", "timeout",
       R"({"status":"complete","total_clips":1,"successful":0,"clips":[{"success":false,"error":"spec_drift: no audio\nstream in output","error_code":"Not Valid"}]})",
       "", false,
       "Clip rendering failed (all clips failed; stage=complete; reason=timeout" + std::string(kHelp) +
           " Technical detail: spec_drift: no audio stream in output"},
      {"mistyped counts", RenderKind::AllClips, exited(0), "complete", std::nullopt,
       R"({"status":"complete","total_clips":-1,"successful":"2","clips":[{"a":1}]})", "", true,
       R"({"total_clips":0,"successful":0,"clips":[{"a":1}]})"},
      {"empty clip list", RenderKind::AllClips, exited(0), "complete", std::nullopt,
       R"({"status":"complete","total_clips":0,"successful":0,"clips":[]})", "", false,
       "No results from clip rendering"},
      {"clips not an array", RenderKind::AllClips, exited(0), "complete", std::nullopt,
       R"({"status":"complete","total_clips":0,"successful":0,"clips":{}})", "", false,
       "No results from clip rendering"},
      {"one clip succeeded", RenderKind::SingleClip, exited(0), "complete", std::nullopt,
       R"({"status":"complete","clips":[{"success":true,"path":"/c/clip_2_x.mp4"}]})", "", true,
       R"({"success":true,"path":"/c/clip_2_x.mp4"})"},
      {"one clip without success member", RenderKind::SingleClip, exited(2), "complete", std::nullopt,
       R"({"status":"complete","clips":[{"path":"p"}]})", "", true, R"({"path":"p"})"},
      {"one clip without result", RenderKind::SingleClip, exited(0), "complete", std::nullopt,
       R"({"status":"complete","clips":[]})", "", false, "No results from rendering"},
      {"one clip failed with its code", RenderKind::SingleClip, exited(0), "complete", "encoder",
       R"({"status":"complete","clips":[{"success":false,"error_code":"source_read"}]})", "", false,
       "Clip rendering failed (clip failed; stage=complete; reason=source_read" + std::string(kHelp)},
      {"one clip failed, last code", RenderKind::SingleClip, exited(0), "complete", "encoder",
       R"({"status":"complete","clips":[{"success":false,"error_code":null}]})", "", false,
       "Clip rendering failed (clip failed; stage=complete; reason=encoder" + std::string(kHelp)},
      {"one clip failed, classified", RenderKind::SingleClip, exited(0), "complete", std::nullopt,
       R"({"status":"complete","clips":[{"success":false}]})", "No space left on device", false,
       "Clip rendering failed (clip failed; stage=complete; reason=disk_full" + std::string(kHelp)},
  };
  for (const auto& c : cases) {
    WorkerReport report;
    report.status = c.status;
    report.last_stage = c.stage;
    report.last_error_code = c.error_code;
    // A row without a final line must leave the optional unset, because a missing final line is
    // itself one of the cases. Parsing the empty text would also fail the check inside json().
    if (*c.final_line) report.final_line = json(c.final_line);
    report.error_text = c.error_text;
    auto outcome = decide_outcome(c.kind, report);
    // Stops the test on a wrong success or failure and prints the text actually received, since
    // the comparison below would then be between a reply and an error.
    ASSERT_EQ(outcome.ok(), c.ok) << c.name << ": " << (outcome ? text(*outcome) : outcome.error());
    EXPECT_EQ(outcome ? text(*outcome) : outcome.error(), c.answer) << c.name;
  }
}

// ---- Worker command lines ------------------------------------------------------------------------------------

TEST(ClipRenderArguments, RenderClipsInTheirOrder) {
  TempDir cache;
  // Builds the part both calls share: script, source, hand-off file, output folder and ffmpeg.
  // Each expectation then lists only the options that follow, in exact order.
  const auto base = [&](std::vector<std::string> tail) {
    std::vector<std::string> out{"/s/render_clips.py",       "/v/in.mp4", (cache / "clips_to_render.json").string(),
                                 (cache / "clips").string(), "--ffmpeg",  "/rt/ffmpeg"};
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  RenderClipsArgs args;
  args.file_path = "/v/in.mp4";
  const auto call = [&] {
    return render_clips_arguments(args, "/s/render_clips.py", "/rt/ffmpeg", cache.path(),
                                  cache / "clips_to_render.json");
  };
  // With no options set, the style defaults to "vantor" and the mode to "auto". There is no
  // --captions because transcription.json does not exist in the cache yet.
  EXPECT_EQ(call(), base({"--caption-style", "vantor", "--reframe-mode", "auto", "--skip-captions"}));
  args.vertical = true;
  // A style that is set but empty is passed on as an empty argument; only an unset style gets the
  // default.
  args.caption_style = "";
  args.reframe_mode = "full";
  args.multi_person = true;
  // The existence of this file is what adds --captions to the next call; no field of args asks for
  // it.
  write_file(cache / "transcription.json", "{}");
  EXPECT_EQ(call(), base({"--vertical", "--captions", (cache / "transcription.json").string(), "--caption-style", "",
                          "--reframe-mode", "full", "--skip-captions", "--multi-person"}));
}

TEST(ClipRenderArguments, SourcePathsAreAbsoluteSoNoneReadsAsAnOption) {
  TempDir cache;
  RenderClipsArgs args;
  // A bare name starting with a dash would look like an option to the worker's argument parser.
  // Made absolute, it starts with a directory instead, while the file name itself is unchanged.
  args.file_path = "-i.mp4";
  const auto argv = render_clips_arguments(args, "/s/r.py", "ffmpeg", cache.path(), cache / "h.json");
  EXPECT_TRUE(fs::path(argv[1]).is_absolute());
  EXPECT_EQ(fs::path(argv[1]).filename(), "-i.mp4");
}

TEST(ClipRenderArguments, SingleClipNamesItsNumberAndKeepsEditedCaptions) {
  TempDir cache;
  // The transcription is there for both calls below, so the missing --captions in the second one
  // comes from the style "none" alone.
  write_file(cache / "transcription.json", "{}");
  RenderSingleClipArgs args;
  args.file_path = "/v/in.mp4";
  args.caption_style = "karaoke";
  // --vertical is part of the fixed head although the test sets no such option. The hand-off path
  // is passed through as given, even though it lies outside the cache folder.
  const std::vector<std::string> head{"/s/r.py",  "/v/in.mp4",  "/c/h.json", (cache / "clips").string(),
                                      "--ffmpeg", "/rt/ffmpeg", "--vertical"};
  auto expect = [&](std::vector<std::string> tail) {
    auto out = head;
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  // The order differs from the full render: --skip-captions comes before --reframe-mode. The clip
  // number and --keep-captions close the list, and the run test further down finds the number by
  // counting from the end.
  EXPECT_EQ(render_single_clip_arguments(args, "/s/r.py", "/rt/ffmpeg", cache.path(), "/c/h.json", 4),
            expect({"--captions", (cache / "transcription.json").string(), "--caption-style", "karaoke",
                    "--skip-captions", "--reframe-mode", "auto", "--clip-number", "4", "--keep-captions"}));
  args.caption_style = "none";
  args.reframe_mode = "face";
  args.multi_person = true;
  EXPECT_EQ(render_single_clip_arguments(args, "/s/r.py", "/rt/ffmpeg", cache.path(), "/c/h.json", 2),
            expect({"--caption-style", "none", "--skip-captions", "--reframe-mode", "face", "--multi-person",
                    "--clip-number", "2", "--keep-captions"}));
}

TEST(ClipRenderArguments, SingleClipNumberFromTheIndexOrThePreviewName) {
  struct Case {
    std::optional<std::uint32_t> index;
    const char* clip;
    std::optional<std::uint32_t> number;
  };
  // An index wins over the file name, so 3 with clip_9_x.mp4 gives 3. Without an index the digits
  // after "clip_" count, so clip_12_Why_I_quit.mp4 gives 12. Numbers start at 1: clip_0 yields
  // none, and an index of 0 yields none too, rather than falling back to the 9 in the path. Text
  // that is not JSON also gives no number.
  const std::vector<Case> cases = {
      {3, R"({"path":"/c/clips/clip_9_x.mp4"})", 3},
      {std::nullopt, R"({"path":"/c/clips/clip_12_Why_I_quit.mp4"})", 12},
      {std::nullopt, R"({"path":"C:/c/clips/clip_2_.mp4"})", 2},
      {std::nullopt, R"({"path":"/c/clips/clip_0_x.mp4"})", std::nullopt},
      {std::nullopt, R"({"path":"/c/clips/thumb_2.jpg"})", std::nullopt},
      {std::nullopt, R"({"title":"no path"})", std::nullopt},
      {std::nullopt, R"(not json)", std::nullopt},
      {0, R"({"path":"/c/clips/clip_9_x.mp4"})", std::nullopt},
  };
  for (const auto& c : cases) {
    RenderSingleClipArgs args;
    args.clip_index = c.index;
    args.clip_json = c.clip;
    EXPECT_EQ(single_clip_number(args), c.number) << c.clip;
  }
}

// ---- Runs with a stand-in worker -------------------------------------------------------------------------------

struct FakeRun {
  TempDir cache;
  std::mutex mutex;
  std::vector<std::string> events;  // guarded by mutex

  // The cache_root and emit callbacks capture this, so the FakeRun must outlive any render using
  // them, including one on another thread.
  ClipRenderTools tools() {
    ClipRenderTools t;
    t.find_python = [] { return std::optional<fs::path>("/usr/bin/python3"); };
    t.find_ffmpeg = [] { return std::optional<fs::path>("/usr/bin/ffmpeg"); };
    t.resolve_script = [](std::string_view name) -> base::Result<fs::path> {
      EXPECT_EQ(name, "scripts/render_clips.py");
      return fs::path(testing_support::source_dir()) / "tests/render/fixtures/fake_render_worker.py";
    };
    t.cache_root = [this] { return cache.path(); };
    // May be called from a thread other than the test's own while the test polls events, hence the
    // lock.
    t.emit = [this](const JsonValue& line) {
      std::lock_guard lock(mutex);
      events.push_back(text(line));
    };
    return t;
  }
  // Returns one entry per recorded worker start. If the file does not exist the stream fails to
  // open and the list is empty, which is how tests show that no worker ran. Call it once the
  // renders have returned, as the worker processes write this file.
  std::vector<JsonValue> calls() {
    std::vector<JsonValue> out;
    std::ifstream in(cache / "clips" / "calls.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(json(line));
    return out;
  }
};

// Wraps members into a list of one clip: "a":1 becomes [{"a":1}]. The members are inserted as they
// are, so they must already be valid JSON.
std::string plan(std::string_view members) { return "[{" + std::string(members) + "}]"; }

// An unset mode leaves the choice to the default, while a given one, even an empty string, is
// passed on and checked.
RenderClipsArgs all_clips(std::string clips, std::optional<std::string> mode = std::nullopt) {
  RenderClipsArgs args;
  args.file_path = "in.mp4";
  args.clips_json = std::move(clips);
  args.vertical = true;
  args.reframe_mode = std::move(mode);
  return args;
}

// The default index 1 gives the clip a number, so tests about other things are not refused for
// lacking one. Pass nullopt to make the number come from the clip's path.
RenderSingleClipArgs one_clip(std::string clip, std::string style = "none", std::optional<std::uint32_t> index = 1) {
  RenderSingleClipArgs args;
  args.file_path = "in.mp4";
  args.clip_json = std::move(clip);
  args.caption_style = std::move(style);
  args.clip_index = index;
  return args;
}

TEST(ClipRenderRun, RelaysLinesInOrderAndAnswersTheSummary) {
  FakeRun run;
  // Mixes in a line that is not JSON and a JSON line on standard error. Neither may reach the
  // events: four output lines go in and three come out.
  const auto clips = plan(
      R"("lines":[{"status":"starting","total_clips":1},"not json",{"status":"rendering_clip","progress":0},)"
      R"({"status":"complete","total_clips":1,"successful":1,"failed":0,"clips":[{"clip_number":1,"success":true}]}],)"
      R"("stderr":"[Reelvane] diagnostic\n{\"status\":\"clip_verified\"}\n")");
  auto answer = render_clips(all_clips(clips), run.tools());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(text(*answer), R"({"total_clips":1,"successful":1,"clips":[{"clip_number":1,"success":true}]})");
  EXPECT_EQ(
      run.events,
      (std::vector<std::string>{
          R"({"status":"starting","total_clips":1})", R"({"status":"rendering_clip","progress":0})",
          R"({"status":"complete","total_clips":1,"successful":1,"failed":0,"clips":[{"clip_number":1,"success":true}]})"}));
  // The hand-off holds the caller's text unchanged, not a version parsed and written again.
  EXPECT_EQ(read_file(run.cache / "clips_to_render.json"), clips);
  const auto calls = run.calls();
  ASSERT_EQ(calls.size(), 1u);
  // An unset max_words reaches the worker as absent and is recorded as null; the single-clip test
  // below covers a set value.
  EXPECT_TRUE(calls[0].find("max_words")->is_null());
  // A finished run must leave no trace in the process-wide state, or the next render or a cancel
  // would act on a worker that is gone.
  EXPECT_TRUE(core::registered_child_pids().empty());
  EXPECT_FALSE(core::current_clip_render_pid().peek());
  EXPECT_FALSE(core::clip_render_run_flag().load());
}

TEST(ClipRenderRun, RefusesAnUnknownReframeModeBeforeStarting) {
  // Matching is exact, so "Auto" is refused although "auto" is valid. "face" is refused here too,
  // even though the single-clip command line above accepts it.
  for (const char* mode : {"face", "Auto", ""}) {
    FakeRun run;
    auto answer = render_clips(all_clips("[{}]", std::string(mode)), run.tools());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), std::string("Unsupported reframe mode: ") + mode);
    EXPECT_TRUE(run.calls().empty());
    // The hand-off file is written before the mode is checked, so it exists even after a refusal.
    EXPECT_TRUE(fs::exists(run.cache / "clips_to_render.json"));
  }
}

TEST(ClipRenderRun, MissingToolsAnswerTheirOwnTexts) {
  FakeRun run;
  auto tools = run.tools();
  // The tools are broken one after another. The script error is passed on word for word, while a
  // missing ffmpeg or Python has a fixed text. In the last call ffmpeg is still missing as well,
  // so its answer shows that Python is reported first.
  tools.resolve_script = [](std::string_view) -> base::Result<fs::path> { return base::fail("resource not found: x"); };
  EXPECT_EQ(render_clips(all_clips("[]"), tools).error(), "resource not found: x");
  tools.find_ffmpeg = [] { return std::optional<fs::path>(); };
  tools.resolve_script = run.tools().resolve_script;
  EXPECT_EQ(render_single_clip(one_clip("{}"), tools).error(), core::kVideoRuntimeIncomplete);
  tools.find_python = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(render_clips(all_clips("[]"), tools).error(), core::kLocalRuntimeIncomplete);
  EXPECT_TRUE(run.calls().empty());
}

// True while the process exists, zombie included. The killed worker is reaped by its watcher thread
// a moment after the answer, so this waits a bounded while for it to go.
bool still_alive_after_reaping(std::uint32_t pid) {
  // Signal 0 delivers nothing; the call only reports whether the pid can be signalled. The wait
  // ends at the first failure, so true here means the process was still there when time ran out.
  return !eventually([pid] { return ::kill(static_cast<pid_t>(pid), 0) != 0; });
}

TEST(ClipRenderRun, CancelEndsTheWorkerAndAnswersTheStageItReached) {
  FakeRun run;
  // Nothing creates this file, so the worker stays alive until it is killed.
  const auto never = (run.cache / "never").string();
  const auto clips = plan(R"("lines":[{"status":"starting"},{"status":"rendering_clip"}],"wait_for":")" + never + "\"");
  std::optional<base::Result<JsonValue>> answer;
  // render_clips blocks until its worker ends, so it needs its own thread. The answer is read only
  // after join, which makes the unlocked access from two threads sound.
  std::thread runner([&] { answer.emplace(render_clips(all_clips(clips), run.tools())); });
  // Waiting for the second line makes sure the stage is already rendering_clip when the cancel
  // comes; an earlier cancel could report another stage.
  EXPECT_TRUE(eventually([&run] {
    std::lock_guard lock(run.mutex);
    return run.events.size() >= 2;
  }));
  // Taken before the cancel, because the shared pid is cleared when a run ends and the check for a
  // leftover process still needs it.
  const auto pid = core::current_clip_render_pid().peek();
  ASSERT_TRUE(pid);
  core::cancel_clip_rendering();
  runner.join();
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error(),
            "Clip rendering failed (terminated by signal 9 (SIGKILL); stage=rendering_clip" + std::string(kHelp));
  EXPECT_FALSE(still_alive_after_reaping(*pid));
  EXPECT_TRUE(core::registered_child_pids().empty());
  EXPECT_FALSE(core::clip_render_run_flag().load());
}

TEST(ClipRenderRun, ANewFullRenderStopsTheOneStillRunning) {
  FakeRun first;
  const auto never = (first.cache / "never").string();
  std::optional<base::Result<JsonValue>> first_answer;
  std::thread runner([&] {
    first_answer.emplace(
        render_clips(all_clips(plan(R"("lines":[{"status":"starting"}],"wait_for":")" + never + "\"")), first.tools()));
  });
  // The second render has something to stop only once the first worker's pid is registered.
  EXPECT_TRUE(eventually([] { return core::current_clip_render_pid().peek().has_value(); }));
  // The two runs have separate caches and tools, so the second can find the first only through the
  // process-wide state.
  FakeRun second;
  auto answer = render_clips(
      all_clips(plan(R"("lines":[{"status":"complete","total_clips":1,"successful":1,"clips":[{"success":true}]}])")),
      second.tools());
  // No release is needed: the first worker waits for a file that is not created, so its thread
  // ends because the second render killed it.
  runner.join();
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(first_answer && !*first_answer);
  // The closing parenthesis right after the stage is part of the match, so it also shows that no
  // reason is given for a killed worker.
  EXPECT_NE(first_answer->error().find("(terminated by signal 9 (SIGKILL); stage=starting)"), std::string::npos)
      << first_answer->error();
}

TEST(ClipRenderRun, SingleClipRunsBesideAFullRenderWithItsOwnHandOff) {
  FakeRun run;
  // Holds the full render open until the test writes this file, so the single-clip run is sure to
  // overlap it.
  const auto release = run.cache / "release";
  std::optional<base::Result<JsonValue>> full;
  std::thread runner([&] {
    full.emplace(render_clips(
        all_clips(plan(
            R"("lines":[{"status":"complete","total_clips":1,"successful":1,"clips":[{"clip_number":1}]}],"wait_for":")" +
            release.string() + "\"")),
        run.tools()));
  });
  EXPECT_TRUE(eventually([] { return core::current_clip_render_pid().peek().has_value(); }));
  const std::string clip =
      R"({"path":"/c/clips/clip_2_Two.mp4","lines":[{"status":"complete","clips":[{"clip_number":2,"success":true}]}]})";
  // With no index, the number must come from clip_2_Two.mp4, and 2 is then expected on the command
  // line.
  auto args = one_clip(clip, "karaoke", std::nullopt);
  args.max_words = 5;
  args.multi_person = true;
  auto single = render_single_clip(args, run.tools());
  // Written only after the single clip has answered. Earlier, the full render could finish first
  // and the runs would not overlap; without it, join would wait on a worker that is still held.
  write_file(release, "");
  runner.join();
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(text(*single), R"({"clip_number":2,"success":true})");
  ASSERT_TRUE(full && *full) << full->error();
  const auto calls = run.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The two workers ran at once: find the single-clip one by its option, whatever order they wrote in.
  const auto is_single = [](const JsonValue& call) {
    for (const auto& arg : call.find("argv")->as_array()) {
      if (arg.as_string() == "--clip-number") return true;
    }
    return false;
  };
  // Exactly one of the two calls must be the single-clip one; this also makes the choice on the
  // next line valid.
  ASSERT_NE(is_single(calls[0]), is_single(calls[1]));
  const auto& one = is_single(calls[0]) ? calls[0] : calls[1];
  EXPECT_EQ(one.find("max_words")->as_string(), "5");
  // The single clip is handed over as a list of one, the same shape the full render uses.
  EXPECT_EQ(one.find("hand_off")->as_string(), "[" + clip + "]");
  const auto& argv = one.find("argv")->as_array();
  // The recorded argv leaves out the script, so the hand-off is at index 1 here and not at 2 as in
  // the argument tests. It must be a different file from the full render's, which is still in use
  // at that moment.
  EXPECT_NE(argv[1].as_string(), (run.cache / "clips_to_render.json").string());
  EXPECT_FALSE(fs::exists(argv[1].as_string())) << "the single-clip hand-off is removed after its run";
  EXPECT_EQ(argv[argv.size() - 3].as_string(), "--clip-number");
  EXPECT_EQ(argv[argv.size() - 2].as_string(), "2");
  // The full render's hand-off still contains its own wait_for, so the single-clip run did not
  // overwrite it.
  EXPECT_EQ(read_file(run.cache / "clips_to_render.json").find("wait_for") != std::string::npos, true);
}

TEST(ClipRenderRun, SingleClipWithoutANumberIsRefusedBeforeStarting) {
  FakeRun run;
  // With neither an index nor a path there is nothing to take a number from. The refusal comes
  // before any process starts, so the call record stays empty.
  auto answer = render_single_clip(one_clip(R"({"title":"x"})", "none", std::nullopt), run.tools());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The clip to re-render has no number: pass clipIndex (its position in the list plus one)");
  EXPECT_TRUE(run.calls().empty());
}

}  // namespace
}  // namespace render
