#include "render/clip_export.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "core/jobs.h"
#include "model/edit_data.h"
#include "model/json_reader.h"
#include "model/json_writer.h"
#include "platform/env_store.h"
#include "platform/system_info.h"
#include "support/declared_events.h"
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

TEST(ExportOffsets, ShortestDecimalWithoutExponent) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"}, {2.0, "2"}, {1.25, "1.25"}, {0.1, "0.1"}, {29.5, "29.5"}, {0.00001, "0.00001"}, {1e21, "1000000000000000000000"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(format_offset(value), text) << value;
}

TEST(ExportWorkerArgs, OrderAndOptionalFlags) {
  ExportRequest request{.cache_folder = "/p/cache", .clip_index = 3, .preview_mp4 = "/p/clip_3.mp4",
                        .output_path = "/out/clip 3.mp4"};
  const model::ClipTrim trim{.start_offset = 2.0, .end_offset = 1.25};
  const RendererPlan gpu{.browsers = 3, .browser_gpu = true};
  const std::vector<std::string> base{"/s/export_clip_with_captions.py", "/p/clip_3.mp4", "/h/c.json",
                                      "/out/clip 3.mp4", "--start-offset", "2", "--end-offset", "1.25",
                                      "--headline-json", "/h/h.json", "--render-workers", "3",
                                      "--renderer-checked"};
  EXPECT_EQ(export_worker_args("/s/export_clip_with_captions.py", request, "/h/c.json", "/h/h.json", trim, gpu),
            base);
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
    model::ClipCaptions captions{.words = {{"Hello", 0.5, 0.9}, {"there", 1.0, 1.4}}, .style_preset = "karaoke",
                                 .max_words = 3};
    EXPECT_TRUE(model::write_clip_captions(cache, 2, captions));
  }
  void plan(std::string_view json) { write_file(out / "plan.json", json); }

  ExportRequest request() {
    return ExportRequest{.cache_folder = cache, .clip_index = 2, .preview_mp4 = cache / "clips" / "clip_2_Two.mp4",
                         .output_path = out / "Two final.mp4"};
  }
  ExportTools tools() {
    ExportTools t;
    t.resolve_script = [this](std::string_view name) -> base::Result<fs::path> {
      resolved.emplace_back(name);
      return fs::path(RV_SOURCE_DIR) / "tests/render/fixtures/fake_export_worker.py";
    };
    t.check_caption_runtime = [this] {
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
  std::thread start_stalled(std::optional<base::Result<void>>& answer) {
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
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(run.resolved, std::vector<std::string>{"scripts/export_clip_with_captions.py"});
  EXPECT_EQ(run.runtime_checks, 1);
  EXPECT_EQ(run.events,
            (std::vector<std::string>{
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
  EXPECT_EQ(argv, (std::vector<std::string>{request.preview_mp4.string(), captions_file.string(),
                                            request.output_path.string(), "--start-offset", "2", "--end-offset",
                                            "1.25", "--headline-json", headline_file.string(), "--render-workers",
                                            "3", "--no-browser-gpu", "--renderer-checked", "--max-resolution", "720",
                                            "--multi-person"}));
  // The hand-off files: compact records in a folder of the run's own inside the cache folder, gone afterwards.
  EXPECT_EQ(captions_file.filename(), "export_captions_2.json");
  EXPECT_EQ(headline_file.filename(), "export_headline_2.json");
  EXPECT_EQ(captions_file.parent_path().parent_path(), run.cache);
  EXPECT_EQ(captions_file.parent_path(), headline_file.parent_path());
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
  ASSERT_TRUE(export_clip(request, run.tools()));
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
  EXPECT_EQ(answer.error(), "export failed: {\"status\": \"stage\", \"stage\": \"trimming\"}\n"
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
  std::optional<base::Result<void>> answer;
  std::thread exporter = run.start_stalled(answer);
  const auto pid = current_export_pid().peek();
  ASSERT_TRUE(pid);
  cancel_export();
  exporter.join();
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error(), kExportCancelled);
  EXPECT_EQ(run.events.back(), R"({"clip_index":2,"stage":"trimming"})");  // no "done"
  EXPECT_NE(log.text().find("[INFO] Export cancelled (clip 2)"), std::string::npos);
  EXPECT_EQ(log.text().find("[ERROR]"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return ::kill(static_cast<pid_t>(*pid), 0) != 0; })) << "the worker is gone";
  EXPECT_EQ(run.leftovers(), std::vector<std::string>{});
  EXPECT_FALSE(current_export_pid().peek());
  EXPECT_TRUE(core::registered_child_pids().empty());
}

// A cancel ends the export at whatever step it comes: no worker starts after it, nothing of it is left in the
// output folder (neither its output nor the worker's partial file; an earlier file it had not replaced stays), and
// the answer says that the export was cancelled.
TEST(ExportRun, ACancelAtAnyStepEndsTheExportWithoutAFile) {
  // Each case cancels from one of the export's own steps, through the tool or the event it calls there.
  const auto cancel_on_stage = [](std::string stage) {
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
    bool earlier_file = false;  // an earlier export's file at the output path, which stays
  };
  const std::vector<Case> cases = {
      // The cancel comes from another thread, as from the command thread, while the check runs.
      {"while the caption runtime is checked", R"({"write_output": true})",
       [](FakeExport&, ExportTools& tools) {
         tools.check_caption_runtime = [] {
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
                                  "write_output": true, "wait_for": ")" + (run.dir / "never").string() + "\"}"
                            : c.plan);
    if (c.earlier_file) write_file(run.request().output_path, "earlier export");
    auto tools = run.tools();
    c.arrange(run, tools);
    const auto answer = export_clip(run.request(), tools);
    ASSERT_FALSE(answer) << c.step;
    EXPECT_EQ(answer.error(), kExportCancelled) << c.step;
    EXPECT_EQ(run.calls().size(), c.worker_started ? 1u : 0u) << c.step;
    std::vector<std::string> in_output_folder;
    for (const auto& entry : fs::directory_iterator(run.out)) in_output_folder.push_back(entry.path().filename());
    std::sort(in_output_folder.begin(), in_output_folder.end());
    std::vector<std::string> expected{"plan.json"};
    if (c.worker_started) expected.insert(expected.begin(), "calls.jsonl");
    if (c.earlier_file) expected.insert(expected.begin(), "Two final.mp4");
    EXPECT_EQ(in_output_folder, expected) << c.step;
    if (c.earlier_file) {
      EXPECT_EQ(read_file(run.request().output_path), "earlier export") << c.step;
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
  ASSERT_TRUE(export_clip(next.request(), next.tools()));
  EXPECT_EQ(read_file(next.request().output_path), "exported");
}

// A worker that something other than a cancel ended (the system out of memory, a kill) is reported by its
// signal, never by the last progress line it printed.
TEST(ExportRun, AWorkerEndedByASignalIsReportedByThatSignal) {
  FakeExport run;
  LogToFile log;
  std::optional<base::Result<void>> answer;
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
    return fs::path(RV_SOURCE_DIR) / name;
  };
  std::optional<base::Result<void>> answer;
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
      {"captions missing",
       [](FakeExport&, ExportTools&, ExportRequest& r) { r.clip_index = 5; },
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

// The caption runtime's check starts each of the renderer's programs, which a busy machine makes slow: the page
// hears that the export has begun while the check is still running.
TEST(ExportRun, ThePageHearsStartingWhileTheRuntimeCheckRuns) {
  FakeExport run;
  run.plan(R"({"write_output": true})");
  std::promise<void> checking, released;
  auto tools = run.tools();
  tools.check_caption_runtime = [&checking, held = released.get_future().share()] {
    checking.set_value();
    held.wait();
    return base::ok();
  };
  std::optional<base::Result<void>> answer;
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
  ASSERT_TRUE(answer && *answer) << (answer ? answer->error() : "no answer");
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
