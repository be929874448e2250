#include "render/clip_export.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "base/log.h"
#include "core/jobs.h"
#include "core/process.h"
#include "core/worker_scratch.h"
#include "model/edit_data.h"
#include "model/json_reader.h"
#include "model/json_writer.h"
#include "platform/env_store.h"
#include "platform/scratch_folders.h"
#include "platform/system_info.h"
#include "render/commands.h"
#include "support/checkout.h"
#include "support/declared_events.h"
#include "support/eventually.h"
#include "support/file_size_cap.h"
#include "support/media_kit.h"
#include "support/private_temporary.h"
#include "support/proc_stat.h"
#include "support/temp_dir.h"

namespace render {
namespace {

namespace fs = std::filesystem;
using model::JsonValue;
using testing_support::eventually;
using testing_support::PrivateTemporaryFolder;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// An export's answer as the page reads it: the reply's JSON ("\"exported\"", "\"cancelled\"") or the error text.
std::string answer_text(const base::Result<ExportEnd>& answer) {
  return answer ? model::to_json_text(model::to_json_value(*answer).value()) : answer.error();
}
constexpr const char* kExported = "\"exported\"";
constexpr const char* kCancelled = "\"cancelled\"";

TEST(ExportOffsets, ShortestDecimalWithoutExponent) {
  const std::pair<double, const char*> cases[] = {{0.0, "0"},
                                                  {2.0, "2"},
                                                  {1.25, "1.25"},
                                                  {0.1, "0.1"},
                                                  {29.5, "29.5"},
                                                  {0.00001, "0.00001"},
                                                  {1e21, "1000000000000000000000"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(format_offset(value), text) << value;
}

TEST(ExportWorkerArgs, OrderAndOptionalFlags) {
  ExportRequest request{
      .cache_folder = "/p/cache", .clip_index = 3, .preview_mp4 = "/p/clip_3.mp4", .output_path = "/out/clip 3.mp4"};
  const model::ClipTrim trim{.start_offset = 2.0, .end_offset = 1.25};
  const RendererPlan gpu{.browsers = 3, .browser_gpu = true};
  const std::vector<std::string> base{"/s/export_clip_with_captions.py",
                                      "/p/clip_3.mp4",
                                      "/h/c.json",
                                      "/out/clip 3.mp4",
                                      "--start-offset",
                                      "2",
                                      "--end-offset",
                                      "1.25",
                                      "--headline-json",
                                      "/h/h.json",
                                      "--render-workers",
                                      "3",
                                      "--renderer-checked"};
  EXPECT_EQ(export_worker_args("/s/export_clip_with_captions.py", request, "/h/c.json", "/h/h.json", trim, gpu), base);
  request.max_resolution = 0;
  request.multi_person = true;
  auto with = base;
  with.pop_back();
  with.back() = "1";
  with.insert(with.end(), {"--no-browser-gpu", "--renderer-checked", "--max-resolution", "0", "--multi-person"});
  EXPECT_EQ(export_worker_args("/s/export_clip_with_captions.py", request, "/h/c.json", "/h/h.json", trim,
                               RendererPlan{.browsers = 1, .browser_gpu = false}),
            with);
}

TEST(CaptionRendererPlan, BrowsersFromCoresMemoryAndOtherWork) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  struct Case {
    RendererMachine machine;
    RendererPlan plan;
  };
  const Case cases[] = {
      {{.cores = 8, .available_memory_bytes = 16 * kGiB}, {7, false}},
      {{.cores = 8, .available_memory_bytes = 16 * kGiB, .gpu = true}, {7, true}},
      {{.cores = 8, .available_memory_bytes = 16 * kGiB, .other_jobs = 1}, {3, false}},
      {{.cores = 8, .available_memory_bytes = 16 * kGiB, .other_jobs = 3}, {2, false}},
      {{.cores = 2, .available_memory_bytes = 16 * kGiB, .other_jobs = 2}, {1, false}},
      {{.cores = 4, .available_memory_bytes = 16 * kGiB}, {3, false}},
      {{.cores = 3, .available_memory_bytes = 16 * kGiB}, {3, false}},
      {{.cores = 2, .available_memory_bytes = 16 * kGiB}, {2, false}},
      {{.cores = 1, .available_memory_bytes = 16 * kGiB}, {1, false}},
      {{.cores = 0}, {1, false}},
      {{.cores = 64, .available_memory_bytes = 64 * kGiB}, {8, false}},
      {{.cores = 8, .available_memory_bytes = 2 * kGiB}, {2, false}},
      {{.cores = 8, .available_memory_bytes = kGiB + (512ull << 20) - 1}, {1, false}},
      {{.cores = 8, .available_memory_bytes = kGiB / 2}, {1, false}},
      {{.cores = 8}, {7, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(caption_renderer_plan(c.machine), c.plan)
        << c.machine.cores << " cores, " << c.machine.other_jobs << " other jobs, memory "
        << c.machine.available_memory_bytes.value_or(0);
  }
}

TEST(CaptionRendererPlan, ThisMachineCountsTheApplicationsRunningWorkers) {
  const RendererMachine idle = this_machine();
  EXPECT_EQ(idle.cores, platform::usable_cores());
  EXPECT_GE(idle.cores, 1u);
  EXPECT_TRUE(idle.available_memory_bytes.has_value());
  EXPECT_EQ(idle.other_jobs, 0u);
  core::current_transcription_pid().store(4000001);
  core::current_clip_render_pid().store(4000002);
  const unsigned busy = this_machine().other_jobs;
  core::current_transcription_pid().take();
  core::current_clip_render_pid().take();
  EXPECT_EQ(busy, 2u);
}

TEST(ExportStageReader, RelaysStageLinesAndCollectsEverything) {
  ExportStageReader reader(4);
  struct Case {
    const char* line;
    const char* payload;  // compact JSON of the event, or nullptr for none
  };
  const Case cases[] = {
      {R"({"status": "stage", "stage": "trimming"})", R"({"clip_index":4,"stage":"trimming"})"},
      {R"(  {"status": "stage", "stage": "rendering_captions", "duration_s": 27.5}  )",
       R"({"clip_index":4,"stage":"rendering_captions","duration_s":27.5})"},
      {R"({"status": "stage", "duration_s": 1})", R"({"clip_index":4,"duration_s":1})"},
      {R"({"status": "stage", "stage": 7})", R"({"clip_index":4,"stage":7})"},
      {R"({"status": "exported", "output": "x"})", nullptr},
      {R"({"status": "stage", broken)", nullptr},
      {R"({"stage": "trimming"})", nullptr},
      {"[log] Traceback (most recent call last):", nullptr},
      {"command failed: ffmpeg (exit code 1)", nullptr},
  };
  std::string expected_collected;
  for (const auto& c : cases) {
    const auto payload = reader.take_line(c.line);
    expected_collected += std::string(c.line) + "\n";
    if (c.payload == nullptr) {
      EXPECT_FALSE(payload.has_value()) << c.line;
    } else {
      ASSERT_TRUE(payload.has_value()) << c.line;
      EXPECT_EQ(model::to_json_text(*payload), c.payload);
    }
  }
  EXPECT_EQ(reader.collected(), expected_collected);
  EXPECT_EQ(shown_error_text(reader.collected()).find("[log]"), std::string::npos);
  EXPECT_NE(shown_error_text(reader.collected()).find("command failed: ffmpeg (exit code 1)\n"), std::string::npos);
}

TEST(ExportExitStatus, CodesAndSignals) {
  EXPECT_EQ(export_exit_status_text({.code = 1}), "exit code: 1");
  EXPECT_EQ(export_exit_status_text({.code = static_cast<int>(0xC0000005u)}), "exit code: 0xc0000005");
  EXPECT_EQ(export_exit_status_text({.code = std::nullopt, .signal = 9}), "terminated by signal 9 (SIGKILL)");
}

TEST(ExportCancel, NothingRunningIsANoOp) {
  cancel_export();
  EXPECT_FALSE(current_export_pid().peek().has_value());
}

// ---- Runs with a stand-in worker -------------------------------------------------------------------------------

// A project cache folder with clip 2's captions, an output folder with the stand-in's plan, and tools that run
// tests/render/fixtures/fake_export_worker.py and record the events.
struct FakeExport {
  TempDir dir;
  fs::path cache = dir / "cache";
  fs::path out = dir / "exports";
  std::mutex mutex;
  std::vector<std::string> events;  // guarded by mutex
  std::vector<std::string> resolved;
  int runtime_checks = 0;
  base::Result<void> runtime = base::ok();

  FakeExport() {
    fs::create_directories(cache);
    fs::create_directories(out);
    model::ClipCaptions captions{
        .words = {{"Hello", 0.5, 0.9}, {"there", 1.0, 1.4}}, .style_preset = "karaoke", .max_words = 3};
    EXPECT_TRUE(model::write_clip_captions(cache, 2, captions));
  }
  void plan(std::string_view json) { write_file(out / "plan.json", json); }

  ExportRequest request() {
    return ExportRequest{.cache_folder = cache,
                         .clip_index = 2,
                         .preview_mp4 = cache / "clips" / "clip_2_Two.mp4",
                         .output_path = out / "Two final.mp4"};
  }
  ExportTools tools() {
    ExportTools t;
    t.resolve_script = [this](std::string_view name) -> base::Result<fs::path> {
      resolved.emplace_back(name);
      return fs::path(testing_support::source_dir()) / "tests/render/fixtures/fake_export_worker.py";
    };
    t.check_caption_runtime = [this](const ProbeStop&) {
      ++runtime_checks;
      return runtime;
    };
    t.find_python = [] { return std::optional<fs::path>("/usr/bin/python3"); };
    t.machine = [] { return RendererMachine{.cores = 4, .available_memory_bytes = 8ull << 30}; };
    t.emit = [this](const JsonValue& payload) {
      EXPECT_EQ(testing_support::payload_problem(core::kExportProgressEvent, payload), "");
      std::lock_guard lock(mutex);
      events.push_back(model::to_json_text(payload));
    };
    return t;
  }
  std::size_t seen() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  // Starts an export on a thread of its own whose worker reports the trimming stage and then waits for a file
  // that never comes; returns once that stage has arrived. The caller ends the worker and joins the thread.
  std::thread start_stalled(std::optional<base::Result<ExportEnd>>& answer) {
    plan(R"({"stderr": [{"status": "stage", "stage": "trimming"}], "wait_for": ")" + (dir / "never").string() + "\"}");
    std::thread exporter([this, &answer] { answer.emplace(export_clip(request(), tools())); });
    EXPECT_TRUE(eventually([this] { return seen() >= 2; }));
    return exporter;
  }
  std::vector<JsonValue> calls() {
    std::vector<JsonValue> found;
    std::ifstream in(out / "calls.jsonl");
    for (std::string line; std::getline(in, line);) found.push_back(*model::parse_json(line));
    return found;
  }
  // Anything the export left in the cache folder besides the clip's edit data.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(cache)) {
      const auto name = entry.path().filename().string();
      if (name != "captions" && name != "trims" && name != "headlines") names.push_back(name);
    }
    return names;
  }
};

struct LogToFile {
  TempDir dir;
  LogToFile() { base::set_session_log_path(dir / "reelvane.log"); }
  ~LogToFile() { base::clear_session_log_path(); }
  std::string text() { return read_file(dir / "reelvane.log"); }
};

// The scratch folder a stand-in worker ran with: its temporary folder and that folder's mode, as it recorded them.
std::pair<fs::path, unsigned> worker_temporary(FakeExport& run) {
  const auto calls = run.calls();
  if (calls.size() != 1) return {};
  return {fs::path(calls[0].find("temporary")->as_string()),
          static_cast<unsigned>(calls[0].find("temporary_mode")->as_unsigned())};
}

TEST(ExportRun, RelaysStagesInOrderWithItsHandOffFilesAndCleansUp) {
  LogToFile log;
  FakeExport run;
  ASSERT_TRUE(model::update_clip_trim(run.cache, 2, {.start_offset = 2.0, .end_offset = 1.25}));
  model::ClipHeadline headline = model::read_clip_headline_or_default(run.cache, 2);
  headline.enabled = true;
  headline.text = "Why it works";
  ASSERT_TRUE(model::write_clip_headline(run.cache, 2, headline));
  run.plan(R"({"stderr": [{"status": "stage", "stage": "trimming"}, "ffmpeg noise",
              {"status": "stage", "stage": "rendering_captions", "duration_s": 27.5},
              {"status": "stage", "stage": "compositing"}],
              "stdout": "{\"status\": \"exported\"}\n", "write_output": true})");
  auto request = run.request();
  request.max_resolution = 720;
  request.multi_person = true;

  const auto answer = export_clip(request, run.tools());
  EXPECT_EQ(answer_text(answer), kExported);
  EXPECT_EQ(run.resolved, std::vector<std::string>{"scripts/export_clip_with_captions.py"});
  EXPECT_EQ(run.runtime_checks, 1);
  EXPECT_EQ(run.events, (std::vector<std::string>{
                            R"({"clip_index":2,"stage":"starting"})", R"({"clip_index":2,"stage":"trimming"})",
                            R"({"clip_index":2,"stage":"rendering_captions","duration_s":27.5})",
                            R"({"clip_index":2,"stage":"compositing"})",
                            R"({"clip_index":2,"stage":"done","output":")" + request.output_path.string() + "\"}"}));
  EXPECT_EQ(read_file(request.output_path), "exported");

  const auto calls = run.calls();
  ASSERT_EQ(calls.size(), 1u);
  std::vector<std::string> argv;
  for (const auto& arg : calls[0].find("argv")->as_array()) argv.push_back(arg.as_string());
  // The stand-in records the arguments after the script's own path.
  ASSERT_EQ(argv.size(), 16u);
  const fs::path captions_file = argv[1], headline_file = argv[8];
  EXPECT_EQ(argv,
            (std::vector<std::string>{
                request.preview_mp4.string(), captions_file.string(), request.output_path.string(), "--start-offset",
                "2", "--end-offset", "1.25", "--headline-json", headline_file.string(), "--render-workers", "3",
                "--no-browser-gpu", "--renderer-checked", "--max-resolution", "720", "--multi-person"}));
  // The hand-off files: compact records in the run's scratch folder (the worker's temporary folder), never in the
  // project's folders, gone afterwards.
  EXPECT_EQ(captions_file.filename(), "export_captions_2.json");
  EXPECT_EQ(headline_file.filename(), "export_headline_2.json");
  EXPECT_EQ(captions_file.parent_path(), fs::path(calls[0].find("temporary")->as_string()));
  EXPECT_EQ(captions_file.parent_path(), headline_file.parent_path());
  EXPECT_FALSE(fs::exists(captions_file.parent_path()));
  EXPECT_EQ(calls[0].find("captions")->as_string(),
            R"({"words":[{"word":"Hello","start":0.5,"end":0.9},{"word":"there","start":1.0,"end":1.4}],)"
            R"("style_preset":"karaoke","max_words":3})");
  EXPECT_EQ(calls[0].find("headline")->as_string(),
            *model::write_json(model::read_clip_headline_or_default(run.cache, 2)));
  EXPECT_NE(calls[0].find("headline")->as_string().find("\"text\":\"Why it works\""), std::string::npos);
  EXPECT_EQ(run.leftovers(), std::vector<std::string>{});
  EXPECT_FALSE(current_export_pid().peek());
  EXPECT_TRUE(core::registered_child_pids().empty());

  const std::string written = log.text();
  EXPECT_NE(written.find("[INFO] Exporting clip 2 (max resolution 720, multi-person true)"), std::string::npos);
  EXPECT_NE(written.find("[INFO] Caption renderer for the export: 3 browsers, software drawing (no GPU)"),
            std::string::npos);
  EXPECT_NE(written.find("[INFO] Export stage: rendering_captions (clip 2)"), std::string::npos);
  EXPECT_NE(written.find("[INFO] Export finished (clip 2, "), std::string::npos);
}

TEST(ExportRun, WithoutTrimOrHeadlinePassesZeroOffsetsAndTheDefaultHeadline) {
  FakeExport run;
  run.plan(R"({"exit": 0})");
  auto request = run.request();
  request.max_resolution = 0;
  ASSERT_EQ(answer_text(export_clip(request, run.tools())), kExported);
  const auto calls = run.calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& argv = calls[0].find("argv")->as_array();
  ASSERT_EQ(argv.size(), 15u);
  EXPECT_EQ(argv[4].as_string(), "0");
  EXPECT_EQ(argv[6].as_string(), "0");
  EXPECT_EQ(argv[13].as_string(), "--max-resolution");
  EXPECT_EQ(argv[14].as_string(), "0");
  EXPECT_EQ(calls[0].find("headline")->as_string(),
            *model::write_json(model::read_clip_headline_or_default(run.cache, 2)));
  EXPECT_NE(calls[0].find("headline")->as_string().find("\"enabled\":false"), std::string::npos);
}

TEST(ExportRun, AWorkerFailureShowsItsLinesWithoutTheLogDetail) {
  LogToFile log;
  FakeExport run;
  run.plan(R"({"stderr": [{"status": "stage", "stage": "trimming"},
              "[log] Traceback (most recent call last):", "[log] ffmpeg -y -i /secret/place -c:v libx264",
              "[output_locked] The output file is open in another program."], "exit": 1})");
  const auto answer = export_clip(run.request(), run.tools());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "export failed: {\"status\": \"stage\", \"stage\": \"trimming\"}\n"
            "[output_locked] The output file is open in another program.\n");
  EXPECT_EQ(run.events.back(), R"({"clip_index":2,"stage":"trimming"})");
  EXPECT_EQ(run.leftovers(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(run.request().output_path));
  const std::string written = log.text();
  EXPECT_NE(written.find("[ERROR] Export failed (clip 2, exit code: 1, after "), std::string::npos);
  EXPECT_NE(written.find("[STDERR] [export] [log] ffmpeg -y -i /secret/place -c:v libx264"), std::string::npos);
}

// The answer says that the export was cancelled; the stage lines the worker printed are no error of its own.
TEST(ExportRun, CancelEndsTheWorkerAndAnswersThatTheExportWasCancelled) {
  FakeExport run;
  LogToFile log;
  std::optional<base::Result<ExportEnd>> answer;
  std::thread exporter = run.start_stalled(answer);
  const auto pid = current_export_pid().peek();
  ASSERT_TRUE(pid);
  cancel_export();
  exporter.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer_text(*answer), kCancelled);
  EXPECT_EQ(run.events.back(), R"({"clip_index":2,"stage":"trimming"})");  // no "done"
  EXPECT_NE(log.text().find("[INFO] Export cancelled (clip 2)"), std::string::npos);
  EXPECT_EQ(log.text().find("[ERROR]"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return ::kill(static_cast<pid_t>(*pid), 0) != 0; })) << "the worker is gone";
  EXPECT_EQ(run.leftovers(), std::vector<std::string>{});
  EXPECT_FALSE(current_export_pid().peek());
  EXPECT_TRUE(core::registered_child_pids().empty());
}

// The answer tells a cancel from a failure by what happened, never by the words of a text: a worker whose lines
// say "cancelled" (a clip's title that the language model wrote, a program's message) failed or exported as it
// did, and only cancel_export makes an export cancelled.
TEST(ExportEnds, ACancelIsWhatHappenedNeverTheWordsOfAText) {
  struct Case {
    const char* what;
    std::string plan;
    bool cancel;
    std::string answer;  // as answer_text gives it
  };
  const std::vector<Case> cases = {
      {"a failure that says the export was cancelled", R"({"stderr": ["Export cancelled"], "exit": 1})", false,
       "export failed: Export cancelled\n"},
      {"a failure that names a clip about a cancel",
       R"({"stderr": ["[caption_renderer_timeout] Clip 2 (\"Why the show got cancelled\") drew no frame"],
           "exit": 1})",
       false, "export failed: [caption_renderer_timeout] Clip 2 (\"Why the show got cancelled\") drew no frame\n"},
      {"an export whose worker said cancelled on its way",
       R"({"stderr": ["frame capture cancelled, trying again"], "write_output": true})", false, kExported},
      {"a cancel", R"({"stderr": [{"status": "stage", "stage": "trimming"}], "wait_for": "{never}"})", true,
       kCancelled},
  };
  for (const auto& c : cases) {
    FakeExport run;
    std::string plan = c.plan;
    if (const auto at = plan.find("{never}"); at != std::string::npos) {
      plan.replace(at, 7, (run.dir / "never").string());
    }
    run.plan(plan);
    auto tools = run.tools();
    if (c.cancel) {
      tools.emit = [record = tools.emit](const JsonValue& payload) {
        record(payload);
        if (payload.text_of("stage") == "trimming") cancel_export();
      };
    }
    EXPECT_EQ(answer_text(export_clip(run.request(), tools)), c.answer) << c.what;
  }
}

// Each way an export ends is one name, the same for the native side and the page: the reply type of export_clip
// in the command table, which the interface's command list (ui/src/bridge/nativeCommands.ts) is generated from,
// names exactly these, and the page takes the cancel from that reply alone.
TEST(ExportEnds, TheNativeSideAndThePageNameEachEndAlike) {
  const std::pair<ExportEnd, std::string> ends[] = {{ExportEnd::Exported, "exported"},
                                                    {ExportEnd::Cancelled, "cancelled"}};
  const auto table = render::commands();
  const auto listed =
      std::find_if(table.begin(), table.end(), [](const auto& spec) { return spec.name == "export_clip"; });
  ASSERT_NE(listed, table.end()) << "the render commands hold no export_clip";
  std::set<std::string> page;
  const std::string reply = listed->result;
  const std::regex quoted(R"re("([a-z_]+)")re");
  for (auto name = std::sregex_iterator(reply.begin(), reply.end(), quoted); name != std::sregex_iterator(); ++name) {
    page.insert((*name)[1]);
  }
  std::set<std::string> native;
  for (const auto& [end, name] : ends) {
    EXPECT_EQ(model::to_json_text(model::to_json_value(end).value()), "\"" + name + "\"");
    native.insert(name);
  }
  EXPECT_EQ(page, native) << "export_clip's reply type: " << reply;
}

// A cancel ends the export at whatever step it comes: no worker starts after it, nothing of it is left in the
// output folder (neither its output nor the worker's partial file; an earlier file it had not replaced stays, and so
// does a person's file that only looks like a partial file), and the answer says that the export was cancelled.
TEST(ExportRun, ACancelAtAnyStepEndsTheExportWithoutAFile) {
  // Each case cancels from one of the export's own steps, through the tool or the event it calls there.
  const auto cancel_on_stage = [](const std::string& stage) {
    return [stage](FakeExport&, ExportTools& tools) {
      tools.emit = [stage, record = tools.emit](const JsonValue& payload) {
        record(payload);
        if (payload.text_of("stage") == stage) cancel_export();
      };
    };
  };
  struct Case {
    const char* step;
    std::string plan;
    std::function<void(FakeExport&, ExportTools&)> arrange;
    bool worker_started;
    // An earlier export's file at the output path, and a person's file named almost as a partial file of it
    // (its random part is not hexadecimal), which both stay.
    bool earlier_files = false;
  };
  const std::vector<Case> cases = {
      // The cancel comes from another thread, as from the command thread, while the check runs.
      {"while the caption runtime is checked", R"({"write_output": true})",
       [](FakeExport&, ExportTools& tools) {
         tools.check_caption_runtime = [](const ProbeStop&) {
           std::thread(cancel_export).join();
           return base::ok();
         };
       },
       false},
      {"right before the worker starts", R"({"write_output": true})",
       [](FakeExport&, ExportTools& tools) {
         tools.find_python = [] {
           cancel_export();
           return std::optional<fs::path>("/usr/bin/python3");
         };
       },
       false},
      {"while the worker encodes", "", cancel_on_stage("trimming"), true},
      {"while the worker encodes over an earlier file", "", cancel_on_stage("trimming"), true, true},
      {"as the worker has written its file", R"({"write_output": true, "stderr_after": [{"status": "stage",
                                                  "stage": "compositing"}]})",
       cancel_on_stage("compositing"), true},
  };
  for (const auto& c : cases) {
    FakeExport run;
    run.plan(c.plan.empty() ? R"({"partial": true, "stderr": [{"status": "stage", "stage": "trimming"}],
                                  "write_output": true, "wait_for": ")" +
                                  (run.dir / "never").string() + "\"}"
                            : c.plan);
    const fs::path look_alike = run.out / ".Two final.mp4.my-notes.part.mp4";
    if (c.earlier_files) {
      write_file(run.request().output_path, "earlier export");
      write_file(look_alike, "a person's notes");
    }
    auto tools = run.tools();
    c.arrange(run, tools);
    const auto answer = export_clip(run.request(), tools);
    EXPECT_EQ(answer_text(answer), kCancelled) << c.step;
    EXPECT_EQ(run.calls().size(), c.worker_started ? 1u : 0u) << c.step;
    std::vector<std::string> in_output_folder;
    for (const auto& entry : fs::directory_iterator(run.out)) in_output_folder.push_back(entry.path().filename());
    std::sort(in_output_folder.begin(), in_output_folder.end());
    std::vector<std::string> expected{"plan.json"};
    if (c.worker_started) expected.insert(expected.begin(), "calls.jsonl");
    if (c.earlier_files) expected.insert(expected.begin(), {look_alike.filename().string(), "Two final.mp4"});
    EXPECT_EQ(in_output_folder, expected) << c.step;
    if (c.earlier_files) {
      EXPECT_EQ(read_file(run.request().output_path), "earlier export") << c.step;
      EXPECT_EQ(read_file(look_alike), "a person's notes") << c.step;
    }
    EXPECT_EQ(std::count_if(run.events.begin(), run.events.end(),
                            [](const std::string& event) { return event.find("\"done\"") != std::string::npos; }),
              0)
        << c.step;
    EXPECT_EQ(run.leftovers(), std::vector<std::string>{}) << c.step;
    EXPECT_FALSE(current_export_pid().peek()) << c.step;
    EXPECT_TRUE(core::registered_child_pids().empty()) << c.step;
  }
  // A cancel belongs to the export it came to: the next one runs to its end.
  FakeExport next;
  next.plan(R"({"write_output": true})");
  ASSERT_EQ(answer_text(export_clip(next.request(), next.tools())), kExported);
  EXPECT_EQ(read_file(next.request().output_path), "exported");
}

// A worker that something other than a cancel ended (the system out of memory, a kill) is reported by its
// signal, never by the last progress line it printed.
TEST(ExportRun, AWorkerEndedByASignalIsReportedByThatSignal) {
  FakeExport run;
  LogToFile log;
  std::optional<base::Result<ExportEnd>> answer;
  std::thread exporter = run.start_stalled(answer);
  const auto pid = current_export_pid().peek();
  ASSERT_TRUE(pid);
  ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGKILL), 0);
  exporter.join();
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error(), "export failed: terminated by signal 9 (SIGKILL)");
  EXPECT_NE(log.text().find("[ERROR] Export failed (clip 2, terminated by signal 9 (SIGKILL), after "),
            std::string::npos);
  EXPECT_EQ(run.leftovers(), std::vector<std::string>{});
  EXPECT_FALSE(current_export_pid().peek());
}

// The export worker itself, stopped by SIGTERM while a stand-in ffprobe holds it: it clears up and ends by that
// signal, so the answer names the signal and none of the progress lines it printed.
TEST(ExportRun, TheWorkerStoppedBySigtermIsReportedByThatSignal) {
  FakeExport run;
  const fs::path bin = run.dir / "bin";
  const fs::path holding = run.dir / "ffprobe-runs";
  fs::create_directories(bin);
  write_file(bin / "ffprobe", "#!/bin/sh\n: > '" + holding.string() + "'\nexec sleep 600\n");
  fs::permissions(bin / "ffprobe", fs::perms::owner_all);
  write_file(run.out / "Two final.mp4", "earlier export");
  platform::env_set("PATH", bin.string() + ":" + platform::env_get("PATH").value_or("/usr/bin:/bin"));
  auto tools = run.tools();
  tools.resolve_script = [](std::string_view name) -> base::Result<fs::path> {
    return fs::path(testing_support::source_dir()) / name;
  };
  std::optional<base::Result<ExportEnd>> answer;
  std::thread exporter([&] { answer.emplace(export_clip(run.request(), tools)); });
  const bool held = eventually([&] { return fs::exists(holding); });
  const auto pid = current_export_pid().peek();
  if (held && pid) ::kill(static_cast<pid_t>(*pid), SIGTERM);
  if (!held && pid) core::kill_process_tree(*pid);
  exporter.join();
  platform::env_reload_from_process();
  ASSERT_TRUE(held) << "the worker never ran ffprobe";
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error(), "export failed: terminated by signal 15 (SIGTERM)");
  EXPECT_EQ(run.events.back(), R"({"clip_index":2,"stage":"trimming"})");
  EXPECT_EQ(read_file(run.out / "Two final.mp4"), "earlier export");
  EXPECT_EQ(run.leftovers(), std::vector<std::string>{});
}

// The worker and the programs it starts (the caption renderer, its browsers) write their temporary files into one
// private scratch folder of the export's own in the shared temporary folder, and nothing of it stays there once
// the export has answered, however the worker ended: done, failed, ended by a signal, or cancelled (which kills it,
// so that its own clean-up never runs).
TEST(ExportRun, TheWorkersTemporaryFilesGoWithTheExportHoweverItEnds) {
  struct Case {
    const char* end;
    std::string plan;
    bool cancel;
    std::string answer;  // as answer_text gives it
  };
  const std::string trimming = R"({"status": "stage", "stage": "trimming"})";
  const std::vector<Case> cases = {
      {"done", R"({"temporaries": true, "write_output": true})", false, kExported},
      {"failed", R"({"temporaries": true, "stderr": ["[output_locked] The output file is open in another program."],
                     "exit": 1})",
       false, "export failed: [output_locked] The output file is open in another program.\n"},
      {"ended by a signal", R"({"temporaries": true, "signal": 9})", false,
       "export failed: terminated by signal 9 (SIGKILL)"},
      {"cancelled", R"({"temporaries": true, "stderr": [)" + trimming + R"(], "wait_for": "{never}"})", true,
       kCancelled},
  };
  for (const auto& c : cases) {
    FakeExport run;
    std::string plan = c.plan;
    if (const auto at = plan.find("{never}"); at != std::string::npos) {
      plan.replace(at, 7, (run.dir / "never").string());
    }
    run.plan(plan);
    PrivateTemporaryFolder temporary;
    auto tools = run.tools();
    if (c.cancel) {
      tools.emit = [record = tools.emit](const JsonValue& payload) {
        record(payload);
        if (payload.text_of("stage") == "trimming") cancel_export();
      };
    }
    const auto answer = export_clip(run.request(), tools);
    EXPECT_EQ(answer_text(answer), c.answer) << c.end;
    const auto [scratch, mode] = worker_temporary(run);
    EXPECT_EQ(scratch.parent_path(), temporary.dir.path()) << c.end;
    EXPECT_TRUE(platform::is_scratch_folder_name(scratch.filename().string(), kExportScratchPrefix))
        << c.end << ": " << scratch;
    EXPECT_EQ(mode, 0700u) << c.end;
    EXPECT_EQ(temporary.entries(), std::vector<std::string>{}) << c.end;
    EXPECT_FALSE(current_export_pid().peek()) << c.end;
  }
}

// At the application's end, an export that still runs is ended with the other children and its scratch folder
// goes then, before the export's own thread has come back (the application may end before it does).
TEST(ExportRun, TheApplicationsEndRemovesTheScratchFolderOfAnExportStillRunning) {
  FakeExport run;
  run.plan(R"({"temporaries": true, "stderr": [{"status": "stage", "stage": "trimming"}], "wait_for": ")" +
           (run.dir / "never").string() + "\"}");
  PrivateTemporaryFolder temporary;
  std::promise<void> reached;
  std::promise<void> released;
  auto tools = run.tools();
  tools.emit = [record = tools.emit, &reached, held = released.get_future().share()](const JsonValue& payload) {
    record(payload);
    if (payload.text_of("stage") != "trimming") return;
    reached.set_value();
    held.wait();
  };
  std::optional<base::Result<ExportEnd>> answer;
  std::thread exporter([&] { answer.emplace(export_clip(run.request(), tools)); });
  const bool running =
      reached.get_future().wait_for(testing_support::scaled(std::chrono::seconds(60))) == std::future_status::ready;
  const std::size_t while_running = temporary.entries().size();
  core::kill_all_children();
  core::remove_running_worker_scratch();
  const auto left = temporary.entries();
  const auto left_in_session = run.leftovers();
  released.set_value();
  exporter.join();
  ASSERT_TRUE(running) << "the worker never reported its first stage";
  EXPECT_GT(while_running, 3u) << "the worker's temporaries were in its scratch folder";
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_EQ(left_in_session, std::vector<std::string>{}) << "the hand-off files were in the scratch folder";
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error(), "export failed: terminated by signal 9 (SIGKILL)");
  EXPECT_EQ(temporary.entries(), std::vector<std::string>{});
}

constexpr const char* kKilledExportVariable = "RV_TEST_KILLED_EXPORT";

// The stand-in application of the test below: runs one export of clip 2 in the folder laid out as FakeExport lays
// it out (named by the variable), whose stand-in worker waits until the test kills this process.
TEST(ExportKilled, DISABLED_StandInApplication) {
  const char* root = std::getenv(kKilledExportVariable);
  if (root == nullptr) GTEST_SKIP();
  const fs::path folder = root;
  ExportTools tools;
  tools.resolve_script = [](std::string_view) -> base::Result<fs::path> {
    return fs::path(testing_support::source_dir()) / "tests/render/fixtures/fake_export_worker.py";
  };
  tools.check_caption_runtime = [](const ProbeStop&) { return base::ok(); };
  tools.find_python = [] { return std::optional<fs::path>("/usr/bin/python3"); };
  tools.machine = [] { return RendererMachine{.cores = 1, .available_memory_bytes = 8ull << 30}; };
  tools.emit = [](const JsonValue&) {};
  (void)export_clip(ExportRequest{.cache_folder = folder / "cache",
                                  .clip_index = 2,
                                  .preview_mp4 = folder / "cache" / "clips" / "clip_2_Two.mp4",
                                  .output_path = folder / "exports" / "Two final.mp4"},
                    tools);
  std::_Exit(1);  // the worker waits for good: only the test's kill ends this process
}

// An application killed in the middle of an export leaves nothing of it in the project's session folder, which a
// save or an open would otherwise carry along; what it leaves in the shared temporary folder (the export's scratch
// folder, with the hand-off files) goes at the next start.
TEST(ExportKilled, AKillMidExportLeavesNothingInTheSessionFolder) {
  FakeExport run;
  run.plan(R"({"temporaries": true, "stderr": [{"status": "stage", "stage": "trimming"}], "wait_for": ")" +
           (run.dir / "never").string() + "\"}");
  PrivateTemporaryFolder temporary;  // the stand-in application's too
  const fs::path self = fs::read_symlink("/proc/self/exe");
  auto command = core::hidden_command(self);
  command.args({"--gtest_filter=ExportKilled.DISABLED_StandInApplication", "--gtest_also_run_disabled_tests"})
      .env(kKilledExportVariable, run.dir.path().string())
      .stdout_to(core::ChildStdio::Null);
  auto app = command.spawn();
  ASSERT_TRUE(app) << app.error();
  // The worker records its call (after the hand-off files were written) before it makes its temporaries.
  const auto worker_running = [&] {
    const std::string recorded = fs::exists(run.out / "calls.jsonl") ? read_file(run.out / "calls.jsonl") : "";
    return recorded.ends_with("\n") && temporary.holds_entry_named("puppeteer_dev_chrome_profile-");
  };
  const bool started = eventually(worker_running);
  ::kill(static_cast<pid_t>((*app)->pid()), SIGKILL);  // our own unreaped child
  const auto status = (*app)->wait();
  ASSERT_TRUE(started) << "the stand-in application never started its worker";
  EXPECT_EQ(status.signal, SIGKILL);
  const auto calls = run.calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto worker = static_cast<std::uint32_t>(calls[0].find("pid")->as_unsigned());
  EXPECT_TRUE(eventually([&] { return !testing_support::alive(worker); })) << "the worker outlived the application";

  EXPECT_EQ(run.leftovers(), std::vector<std::string>{});
  EXPECT_FALSE(temporary.entries().empty()) << "the killed application left its scratch folder";
  sweep_stale_export_scratch();
  EXPECT_EQ(temporary.entries(), std::vector<std::string>{});
}

// The build's runtime folder and a copy of the real worker scripts with their caption templates, for an export of
// `run`'s clip 2 through the real worker: captions all through a six-second preview made with lavfi, so that the
// caption renderer's browser has frames to draw for a while. Fails the test when the build lacks a part.
struct RealWorker {
  fs::path runtime = fs::path(testing_support::binary_dir()) / "runtime";
  fs::path scripts;
};
void prepare_real_worker(FakeExport& run, RealWorker& real) {
  for (const char* part : {"python/bin/python3", "node/bin/node", "chrome/chrome-headless-shell"}) {
    ASSERT_TRUE(fs::exists(real.runtime / part)) << "runtime incomplete: " << part;
  }
  const fs::path templates =
      fs::path(testing_support::binary_dir()) / "generated" / "caption-assets" / "hyperframes-captions-templates";
  ASSERT_TRUE(fs::exists(templates / "gsap.min.js")) << "caption templates not generated: configure the build first";
  real.scripts = run.dir / "scripts";
  fs::copy(fs::path(testing_support::source_dir()) / "scripts", real.scripts, fs::copy_options::recursive);
  fs::copy(templates, real.scripts / "hyperframes-captions-templates",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  model::ClipCaptions captions{.words = {}, .style_preset = "karaoke", .max_words = 3};
  for (int i = 0; i < 20; ++i) captions.words.push_back({"word" + std::to_string(i), 0.3 * i, 0.3 * i + 0.25});
  ASSERT_TRUE(model::write_clip_captions(run.cache, 2, captions));
  const fs::path preview = run.request().preview_mp4;
  fs::create_directories(preview.parent_path());
  const auto made = testing_support::make_test_video(
      preview, {.seconds = 6, .size = "1080x1920", .rate = "30", .picture = "color=c=0x204060", .sample_rate = 44100});
  ASSERT_TRUE(made) << made.error();
}
// Tools that run the real worker of `real` with the runtime's Python.
ExportTools real_worker_tools(FakeExport& run, const RealWorker& real) {
  auto tools = run.tools();
  tools.resolve_script = [scripts = real.scripts](std::string_view name) -> base::Result<fs::path> {
    return scripts / fs::path(name).filename();
  };
  tools.find_python = [runtime = real.runtime] { return std::optional<fs::path>(runtime / "python/bin/python3"); };
  tools.machine = [] { return RendererMachine{.cores = 1, .available_memory_bytes = 8ull << 30}; };
  return tools;
}

// The real worker and caption renderer, cancelled while the renderer's browser draws the captions: its frames, the
// renderer's project and home and the browser's profile all go with the export's scratch folder.
TEST(ExportRun, ACancelWhileTheRealRendererDrawsCaptionsLeavesNothingInTheTemporaryFolder) {
  FakeExport run;
  RealWorker real;
  prepare_real_worker(run, real);
  if (HasFatalFailure()) return;
  PrivateTemporaryFolder temporary;
  auto tools = real_worker_tools(run, real);
  std::optional<base::Result<ExportEnd>> answer;
  std::atomic<bool> answered{false};
  std::thread exporter([&] {
    answer.emplace(export_clip(run.request(), tools));
    answered = true;
  });
  const auto last_stage = [&] {
    std::lock_guard lock(run.mutex);
    return run.events.empty() ? std::string() : run.events.back();
  };
  // The cancel comes while the browser draws: its profile is there and the worker has not gone past the captions.
  const auto drawing = [&] {
    return last_stage().find("\"rendering_captions\"") != std::string::npos &&
           temporary.holds_entry_named("puppeteer_dev_chrome_profile-");
  };
  const auto past_captions = [&] { return answered || last_stage().find("\"compositing\"") != std::string::npos; };
  const bool waited =
      eventually([&] { return drawing() || past_captions(); }, testing_support::scaled(std::chrono::seconds(300)));
  const bool profile_seen = waited && !past_captions();
  cancel_export();
  exporter.join();
  ASSERT_TRUE(profile_seen) << "the browser's profile never appeared while the captions were drawn";
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer_text(*answer), kCancelled);
  EXPECT_EQ(temporary.entries(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(run.request().output_path));
  EXPECT_TRUE(core::registered_child_pids().empty());
}

// The live processes, this test's own aside, that run with `temporary` or a folder in it as their temporary folder:
// every program that an export starts has it, whatever group or session it went into.
std::vector<std::uint32_t> processes_in(const fs::path& temporary) {
  std::vector<std::uint32_t> found;
  const std::string marker = "TMPDIR=" + temporary.string();
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<std::uint32_t>(std::stoul(name));
    if (pid == static_cast<std::uint32_t>(::getpid())) continue;
    const std::string environment = read_file(it->path() / "environ");
    for (std::size_t start = 0; start < environment.size();) {
      std::size_t stop = environment.find('\0', start);
      if (stop == std::string::npos) stop = environment.size();
      const std::string_view entry(environment.data() + start, stop - start);
      if (entry.starts_with(marker) && (entry.size() == marker.size() || entry[marker.size()] == '/') &&
          testing_support::alive(pid)) {
        found.push_back(pid);
      }
      start = stop + 1;
    }
  }
  return found;
}

// Cancel pressed at once: the export is still checking the caption runtime, which starts each of the renderer's
// programs, slowly on a busy machine. The cancel ends the probe that runs with what it started (here a renderer that
// has not answered yet, as on a machine busy enough to hold it past any limit, with a program in a session of its
// own that holds the probe's output open), no later probe or worker starts, and the export answers that it was
// cancelled, with no process of it left and nothing in the temporary folder. Once more with the build's own runtime
// and the real worker, the cancel sent as the page hears that the export has begun.
TEST(ExportRun, ACancelAtOnceEndsTheRuntimeCheckAndLeavesNoProcessOfTheExport) {
  for (const bool stalled : {true, false}) {
    SCOPED_TRACE(stalled ? "a renderer that does not answer its probe" : "the build's runtime");
    FakeExport run;
    RealWorker real;
    prepare_real_worker(run, real);
    if (HasFatalFailure()) return;
    PrivateTemporaryFolder temporary;
    const fs::path pids = run.dir / "pids";
    const fs::path stalled_node = run.dir / "stalled" / "node";
    write_file(stalled_node,
               "#!/bin/sh\nsetsid sleep 600 &\necho \"$$ $!\" > " + pids.string() + ".part\nmv " + pids.string() +
                   ".part " + pids.string() + "\nexec sleep 600\n",
               fs::perms(0755));
    auto tools = real_worker_tools(run, real);
    tools.check_caption_runtime = [&](const ProbeStop& stop) {
      ProbeSettings settings = stoppable_probe_settings(stop);
      if (stalled) settings.limits = {std::chrono::hours(1), std::chrono::hours(1)};
      return check_caption_runtime(
          [&](std::string_view name) -> base::Result<fs::path> {
            if (stalled && name == "runtime/node/bin/node") return stalled_node;
            return fs::path(testing_support::binary_dir()) / name;
          },
          settings);
    };
    std::promise<void> begun;
    tools.emit = [&begun, record = tools.emit](const JsonValue& payload) {
      record(payload);
      if (payload.text_of("stage") == "starting") begun.set_value();
    };
    auto answer = std::async(std::launch::async, [&] { return export_clip(run.request(), tools); });
    ASSERT_EQ(begun.get_future().wait_for(testing_support::scaled(std::chrono::seconds(60))),
              std::future_status::ready);
    std::uint32_t probe = 0, escaped = 0;
    if (stalled) {
      ASSERT_TRUE(testing_support::eventually([&] { return fs::exists(pids); }));
      std::istringstream(read_file(pids)) >> probe >> escaped;
    }
    cancel_export();  // from the test's thread, as the command thread sends it
    const bool answered =
        answer.wait_for(testing_support::scaled(std::chrono::seconds(60))) == std::future_status::ready;
    if (!answered) {
      for (const auto pid : {probe, escaped}) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    ASSERT_TRUE(answered) << "the export went on checking the caption runtime after the cancel";
    EXPECT_EQ(answer_text(answer.get()), kCancelled);
    if (stalled) {
      EXPECT_FALSE(fs::exists(run.out / "calls.jsonl"));
    }
    EXPECT_TRUE(testing_support::eventually([&] { return processes_in(temporary.dir.path()).empty(); }))
        << processes_in(temporary.dir.path()).size() << " processes of the export left";
    EXPECT_EQ(temporary.entries(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(run.request().output_path));
    EXPECT_FALSE(current_export_pid().peek());
    EXPECT_TRUE(core::registered_child_pids().empty());
  }
}

// The start-up step removes an export's scratch folder that an ended application left in the shared temporary
// folder, and neither one in use nor a folder that merely looks alike.
TEST(ExportScratchSweep, RemovesWhatAnEndedApplicationLeftAndSaysSo) {
  LogToFile log;
  PrivateTemporaryFolder temporary;
  const fs::path stale = temporary.dir / (std::string(kExportScratchPrefix) + "0123456789abcdef0123456789abcdef");
  fs::create_directory(stale);
  fs::permissions(stale, fs::perms::owner_all);
  write_file(stale / platform::kScratchLockName, "");  // the lock its maker held died with it
  write_file(stale / "puppeteer_dev_chrome_profile-Ab12Cd" / "Default" / "Preferences", "12345");
  write_file(stale / "reelvane_layers_x1y2z3w4" / "words.json", "1234567");
  auto live = platform::ScratchFolder::create(temporary.dir.path(), kExportScratchPrefix);
  ASSERT_TRUE(live) << live.error();
  write_file(live->path() / "reelvane_captions_Q1w2e3" / "index.html", "live");
  write_file(temporary.dir / "reelvane-export-k9j8h7g6" / "frame_000001.png", "a person's, or an earlier version's");
  // A worker killed while it ran outside an export's scratch folder left its layers folder in the shared temporary
  // folder itself: not the application's to sweep.
  write_file(temporary.dir / "reelvane_layers_a1b2c3d4" / "words.json", "a worker's own");

  sweep_stale_export_scratch();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(read_file(live->path() / "reelvane_captions_Q1w2e3" / "index.html"), "live");
  EXPECT_TRUE(fs::exists(temporary.dir / "reelvane-export-k9j8h7g6" / "frame_000001.png"));
  EXPECT_TRUE(fs::exists(temporary.dir / "reelvane_layers_a1b2c3d4" / "words.json"));
  EXPECT_NE(log.text().find("[INFO] Startup sweep: removed 1 export scratch folder (12 bytes)"), std::string::npos)
      << log.text();
}

TEST(ExportRun, FailuresBeforeTheWorkerAnswerTheirTexts) {
  struct Case {
    const char* what;
    std::function<void(FakeExport&, ExportTools&, ExportRequest&)> arrange;
    std::string error;  // "{cache}" stands for the cache folder
  };
  const std::vector<Case> cases = {
      {"script missing",
       [](FakeExport&, ExportTools& t, ExportRequest&) {
         t.resolve_script = [](std::string_view) -> base::Result<fs::path> {
           return base::fail("resource not found: scripts/export_clip_with_captions.py");
         };
       },
       "resource not found: scripts/export_clip_with_captions.py"},
      {"caption renderer incomplete",
       [](FakeExport& run, ExportTools&, ExportRequest&) {
         run.runtime = base::fail("[runtime_incomplete] Node.js is missing");
       },
       "[runtime_incomplete] Node.js is missing"},
      {"captions missing", [](FakeExport&, ExportTools&, ExportRequest& r) { r.clip_index = 5; },
       "captions file missing: {cache}/captions/clip_5.json"},
      {"trim malformed",
       [](FakeExport& run, ExportTools&, ExportRequest&) {
         fs::create_directories(run.cache / "trims");
         write_file(run.cache / "trims" / "clip_2.json", "{\"start_offset\": \"two\"}");
       },
       ""},
      {"output folder blocked by a file",
       [](FakeExport& run, ExportTools&, ExportRequest& r) {
         write_file(run.dir / "blocker", "");
         r.output_path = run.dir / "blocker" / "out.mp4";
       },
       "create output dir {dir}/blocker: "},
      {"no Python",
       [](FakeExport&, ExportTools& t, ExportRequest&) { t.find_python = [] { return std::optional<fs::path>(); }; },
       "Python not found on PATH or in known install locations"},
  };
  for (const auto& c : cases) {
    FakeExport run;
    run.plan(R"({"write_output": true})");
    auto tools = run.tools();
    auto request = run.request();
    c.arrange(run, tools, request);
    const auto answer = export_clip(request, tools);
    ASSERT_FALSE(answer) << c.what;
    std::string expected = c.error;
    for (const auto& [mark, value] : {std::pair{std::string("{cache}"), run.cache.string()},
                                      std::pair{std::string("{dir}"), run.dir.path().string()}}) {
      if (const auto at = expected.find(mark); at != std::string::npos) expected.replace(at, mark.size(), value);
    }
    if (expected.empty()) {
      EXPECT_FALSE(answer.error().empty()) << c.what;
    } else {
      EXPECT_EQ(answer.error().substr(0, expected.size()), expected) << c.what << ": " << answer.error();
    }
    // The page heard "starting" before any check; the error answer ends the export for it.
    EXPECT_EQ(run.events, std::vector<std::string>{"{\"clip_index\":" + std::to_string(request.clip_index) +
                                                   ",\"stage\":\"starting\"}"})
        << c.what;
    EXPECT_TRUE(run.calls().empty()) << c.what;
    EXPECT_EQ(run.leftovers(), std::vector<std::string>{}) << c.what;
  }
}

// The worker's hand-off files are written whole or not at all: a disk that takes no more is answered with the
// system's own text, no worker starts and nothing of the export stays behind.
TEST(ExportRun, AHandOffFileTheDiskRefusesAnswersTheSystemsText) {
  FakeExport run;
  run.plan(R"({"write_output": true})");
  PrivateTemporaryFolder temporary;
  std::optional<base::Result<ExportEnd>> answer;
  {
    const testing_support::FileSizeCap cap(1);
    answer.emplace(export_clip(run.request(), run.tools()));
  }
  EXPECT_EQ(answer_text(*answer), "File too large (os error 27)");
  EXPECT_TRUE(run.calls().empty());
  EXPECT_EQ(temporary.entries(), std::vector<std::string>{});
  EXPECT_EQ(run.leftovers(), std::vector<std::string>{});
}

// The caption runtime's check starts each of the renderer's programs, which a busy machine makes slow: the page
// hears that the export has begun while the check is still running.
TEST(ExportRun, ThePageHearsStartingWhileTheRuntimeCheckRuns) {
  FakeExport run;
  run.plan(R"({"write_output": true})");
  std::promise<void> checking, released;
  auto tools = run.tools();
  tools.check_caption_runtime = [&checking, held = released.get_future().share()](const ProbeStop&) {
    checking.set_value();
    held.wait();
    return base::ok();
  };
  std::optional<base::Result<ExportEnd>> answer;
  std::thread exporter([&] { answer.emplace(export_clip(run.request(), tools)); });
  const bool check_began =
      checking.get_future().wait_for(testing_support::scaled(std::chrono::seconds(60))) == std::future_status::ready;
  const auto while_checking = [&] {
    std::lock_guard lock(run.mutex);
    return run.events;
  }();
  released.set_value();
  exporter.join();
  ASSERT_TRUE(check_began);
  EXPECT_EQ(while_checking, std::vector<std::string>{R"({"clip_index":2,"stage":"starting"})"});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer_text(*answer), kExported);
  EXPECT_EQ(run.events.front(), R"({"clip_index":2,"stage":"starting"})");
  EXPECT_EQ(std::count(run.events.begin(), run.events.end(), R"({"clip_index":2,"stage":"starting"})"), 1);
}

TEST(ExportRun, TheRuntimeCheckComesBeforeAnythingIsWritten) {
  FakeExport run;
  run.runtime = base::fail("[runtime_unavailable] the caption browser does not start");
  auto request = run.request();
  request.output_path = run.dir / "not yet" / "out.mp4";
  ASSERT_FALSE(export_clip(request, run.tools()));
  EXPECT_FALSE(fs::exists(run.dir / "not yet"));
}

}  // namespace
}  // namespace render
