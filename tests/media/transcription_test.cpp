// The transcription runner against stand-in workers (small Python scripts that behave as the real worker
// does in one situation each), and its rules as tables of exact texts.
#include "media/transcription.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/unicode.h"
#include "core/jobs.h"
#include "core/worker_scratch.h"
#include "model/json_reader.h"
#include "model/json_writer.h"
#include "platform/env_store.h"
#include "platform/scratch_folders.h"
#include "support/checkout.h"
#include "support/eventually.h"
#include "support/media_kit.h"
#include "support/private_temporary.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using media::TranscriptionRequest;
using model::JsonValue;
using testing_support::eventually;
using testing_support::read_file;

constexpr const char* kPrelude = R"(import json, os, signal, sys, time
def status(**members):
    sys.stderr.write(json.dumps(members) + "\n"); sys.stderr.flush()
def wait_for_go():
    # The runner says "go" once the previous output is cleared; before that nothing may be written.
    if sys.stdin.readline() != "go\n":
        sys.exit(3)
def write_output(words, language="en", count=None, wait=True):
    if wait:
        wait_for_go()
    document = {"words": [{"word": w, "start": i * 1.0, "end": i * 1.0 + 0.5} for i, w in enumerate(words)],
                "word_count": len(words) if count is None else count, "duration": 12.34, "language": language,
                "time_offset": 0.0}
    with open(sys.argv[2], "w") as handle:
        json.dump(document, handle)
)";

// A killed process keeps its /proc entry until its parent has reaped it, so false means both ended
// and reaped.
bool process_exists(std::uint32_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

// Calls the real runner with its surroundings replaced by services(): Python scripts stand in for
// the worker, and callbacks record stop requests and progress. Tests then compare the reply, the
// recorded events and the session log. The log path is set for the whole process, so it is set and
// cleared around each test.
class TranscriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(cache_);
    base::set_session_log_path(dir_ / "session.log");
  }
  // Runs before the members are destroyed, so the log path is dropped while its folder still
  // exists.
  void TearDown() override { base::clear_session_log_path(); }

  // A stand-in worker: the prelude plus `body`.
  fs::path worker(const std::string& body) {
    // The number keeps the scripts of one test apart, so a second worker does not overwrite one
    // that may still be running.
    fs::path script = dir_ / ("worker" + std::to_string(++workers_) + ".py");
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it is started.
    std::ofstream(script) << kPrelude << body;
    return script;
  }

  // Each call builds a fresh set in which the steps succeed, so a test replaces just the step it
  // is about. The script is captured by value, but the other lambdas use the fixture itself, which
  // must outlive the run.
  media::TranscriptionServices services(const fs::path& script) {
    media::TranscriptionServices s;
    s.local_model.transition_lock = &transition_lock_;
    s.local_model.shutdown_server = [this](std::string_view reason) {
      std::lock_guard lock(mutex_);
      stops_.emplace_back(reason);
      // Read at call time, so a test can change the answer after the services were built.
      return server_stops_;
    };
    s.local_model.models_dir = [this] { return dir_ / "models"; };
    s.find_python = [] { return std::optional<fs::path>("/usr/bin/python3"); };
    // Passes without starting an interpreter; the tests of the probe put in their own version or
    // call the default one.
    s.probe_runtime = [](const fs::path&) { return base::ok(); };
    s.resolve_worker = [script] { return base::Result<fs::path>(script); };
    s.require_ffmpeg = [] { return base::Result<fs::path>(fs::path("/usr/bin/ffmpeg")); };
    s.cache_root = [this] { return cache_; };
    // Stored as JSON text so that a test can compare whole events, member order included. The lock
    // is needed because some tests read the events while a run on another thread is adding to
    // them.
    s.emit_progress = [this](const JsonValue& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back(model::to_json_text(payload));
    };
    return s;
  }

  base::Result<JsonValue> run(const fs::path& script, TranscriptionRequest request = {}) {
    if (request.file_path.empty()) request.file_path = "/videos/talk.mp4";
    return media::run_transcription(request, services(script));
  }

  // Returns a copy made under the lock, which lets eventually() poll it during a run.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::string log() { return read_file(dir_ / "session.log"); }

  // The next three members are built from this one and from each other in the order of
  // declaration, so they must stay below it. Being first, it is also destroyed last, after the
  // members that name paths inside it.
  testing_support::TempDir temp_;
  fs::path dir_ = temp_.path();
  fs::path cache_ = dir_ / "cache";
  fs::path output_ = cache_ / "transcription.json";
  std::mutex transition_lock_;
  std::mutex mutex_;
  std::vector<std::string> events_;  // guarded by mutex_
  std::vector<std::string> stops_;   // guarded by mutex_
  // False makes the local model server refuse to stop, which has to end the run with an error.
  bool server_stops_ = true;
  int workers_ = 0;
};

TEST_F(TranscriptionTest, RelaysEveryJsonLineAndAnswersWithTheOutputRecord) {
  // Mixes the kinds of output a worker can produce: status objects, plain text, a JSON value that
  // is no object, and text on stdout.
  const auto script = worker(R"(
status(status="extracting_audio", start=0.0, end=None)
sys.stderr.write("not json at all\n")
print("stdout is drained, not relayed")
sys.stderr.write("[1, 2]\n")
status(status="transcribing", progress=40)
status(status="output_written", word_count=2, language="en")
write_output(["Hello", "world"])
status(status="complete", word_count=2, language="en", cleanup="process_exit")
)");
  // A leftover that is not even JSON: the reply must come from the new file.
  std::ofstream(output_) << "old";
  const auto reply = run(script);

  ASSERT_TRUE(reply.ok()) << reply.error();
  // The worker's file also holds time_offset, which the reply leaves out.
  EXPECT_EQ(model::to_json_text(reply.value()),
            R"({"words":[{"word":"Hello","start":0.0,"end":0.5},{"word":"world","start":1.0,"end":1.5}],)"
            R"("word_count":2,"duration":12.34,"language":"en"})");
  // A line needs to be valid JSON to be relayed, not to be a status: the array passes and the
  // plain text does not. Events are written anew in compact form, so "[1, 2]" arrives as "[1,2]".
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"({"status":"extracting_audio","start":0.0,"end":null})", "[1,2]",
                          R"({"status":"transcribing","progress":40})",
                          R"({"status":"output_written","word_count":2,"language":"en"})",
                          R"({"status":"complete","word_count":2,"language":"en","cleanup":"process_exit"})"}));
  const std::string text = log();
  EXPECT_NE(text.find("[INFO] Transcription language request: auto"), std::string::npos);
  EXPECT_NE(text.find("[INFO] Starting transcription (range: None - None)"), std::string::npos);
  EXPECT_NE(text.find("[STDERR] [transcribe] not json at all"), std::string::npos);
  // The log keeps the line as the worker printed it, with spaces after colons and commas, unlike
  // the compact event above.
  EXPECT_NE(text.find(R"([INFO] Transcription event: {"status": "output_written", "word_count": 2, "language": "en"})"),
            std::string::npos);
  // Some stages are relayed without being logged; these two must be missing here although both
  // appear in the events.
  EXPECT_EQ(text.find("Transcription event: {\"status\": \"transcribing\""), std::string::npos);
  EXPECT_EQ(text.find("Transcription event: {\"status\": \"extracting_audio\""), std::string::npos);
  EXPECT_NE(text.find("[INFO] Transcription complete"), std::string::npos);
  EXPECT_EQ(stops_, std::vector<std::string>{"transcription_start"});
  // The run flag and the worker's id are shared by the whole process. Left set, they would make
  // the next run believe that this one is still active.
  EXPECT_FALSE(core::transcription_run_flag().load());
  EXPECT_EQ(core::current_transcription_pid().peek(), std::nullopt);
}

TEST_F(TranscriptionTest, PassesTheCommandLineAndEnvironmentTheWorkerExpects) {
  // The script saves its arguments and chosen environment variables beside the output file. A
  // variable that is not set is stored as null, so absent can be told from empty.
  const auto script = worker(R"(
keys = ["REELVANE_CUDA_DIR", "REELVANE_CUDA_FLAVOR", "LD_LIBRARY_PATH", "HF_HUB_DISABLE_SYMLINKS_WARNING",
        "REELVANE_MODELS_DIR", "PYTHONUTF8"]
with open(os.path.join(os.path.dirname(sys.argv[2]), "seen.json"), "w") as handle:
    json.dump({"argv": sys.argv[1:], "env": {k: os.environ.get(k) for k in keys}}, handle)
write_output(["x"], language="RU")
)");
  // These go into the process-wide environment store, so they are unset at the end of the test to
  // keep them out of later ones.
  platform::env_set("REELVANE_CUDA_DIR", "/opt/gpu");
  platform::env_set("REELVANE_CUDA_FLAVOR", "ampere");
  platform::env_set("LD_LIBRARY_PATH", "/usr/local/lib");

  // The values need tidying on the way: "CUDA" is not an exact device name and becomes "auto", and
  // the spaces around "ru" are dropped. The times must arrive with three decimals.
  TranscriptionRequest request{.file_path = "/videos/a talk.mp4",
                               .timeframe_start = 90.0,
                               .timeframe_end = 125.25,
                               .device_preference = "CUDA",
                               .language = "  ru ",
                               .accept_language_mismatch = true};
  ASSERT_TRUE(run(script, request).ok());
  const std::string seen_auto = read_file(cache_ / "seen.json");
  auto seen = model::parse_json(seen_auto);
  ASSERT_TRUE(seen.ok());
  const std::string out = output_.string();
  // The expected list is parsed and written again, so both sides have the same spacing and compare
  // as text.
  EXPECT_EQ(model::to_json_text(*seen->find("argv")),
            model::to_json_text(model::parse_json("[\"/videos/a talk.mp4\", \"" + out +
                                                  "\", \"--model\", \"medium\", \"--ffmpeg\", \"/usr/bin/ffmpeg\", "
                                                  "\"--device\", \"auto\", \"--language\", \"ru\", "
                                                  "\"--accept-language-mismatch\", \"--start\", \"90.000\", "
                                                  "\"--end\", \"125.250\"]")
                                    .value()));
  const JsonValue& env = *seen->find("env");
  EXPECT_EQ(env.find("REELVANE_CUDA_DIR")->as_string(), "/opt/gpu");
  // The three library folders below the GPU folder go in front of the inherited path, so the
  // loader finds them first, and the old value is kept at the end.
  EXPECT_EQ(env.find("LD_LIBRARY_PATH")->as_string(),
            "/opt/gpu/nvidia/cublas/lib:/opt/gpu/nvidia/cudnn/lib:/opt/gpu/nvidia/cuda_runtime/lib:/usr/local/lib");
  EXPECT_EQ(env.find("HF_HUB_DISABLE_SYMLINKS_WARNING")->as_string(), "1");
  EXPECT_EQ(env.find("REELVANE_MODELS_DIR")->as_string(), (dir_ / "models").string());
  EXPECT_EQ(env.find("PYTHONUTF8")->as_string(), "1");

  // The same request with the CPU and no usable range. The GPU variables are still set in the
  // store, so their absence in the worker shows that the runner removes them for a CPU run.
  request.device_preference = "cpu";
  request.timeframe_start = 0.0;
  request.timeframe_end = -3.0;
  request.accept_language_mismatch = false;
  ASSERT_TRUE(run(script, request).ok());
  seen = model::parse_json(read_file(cache_ / "seen.json"));
  const auto& argv = seen->find("argv")->as_array();
  // Ten is the video, the output and four options with one value each: model, ffmpeg, device and
  // language. The device value is therefore at index 7.
  EXPECT_EQ(argv.size(), 10u);  // no range, no accept flag
  EXPECT_EQ(argv[7].as_string(), "cpu");
  EXPECT_TRUE(seen->find("env")->find("REELVANE_CUDA_DIR")->is_null());
  EXPECT_TRUE(seen->find("env")->find("REELVANE_CUDA_FLAVOR")->is_null());
  EXPECT_EQ(seen->find("env")->find("LD_LIBRARY_PATH")->as_string(), "/usr/local/lib");

  platform::env_unset("REELVANE_CUDA_DIR");
  platform::env_unset("REELVANE_CUDA_FLAVOR");
  platform::env_unset("LD_LIBRARY_PATH");
}

TEST_F(TranscriptionTest, FailedWorkerGetsOneDiagnosticTextWithPathsMasked) {
  // The numbers are chosen to show how reports are combined. The lowest memory values win even
  // though they come from different lines: 4100 of 5000 and 4100, and 900 of 900 and 1200. 3030
  // seconds are 50.5 minutes and round to 51. The status "error" does not replace the stage, which
  // stays "transcribing".
  const auto script = worker(R"(
status(status="loading_model", device="cuda", backend="ctranslate2", cuda_flavor="ampere")
status(status="audio_ready", audio_seconds=3030.0, available_mb=5000, commit_free_mb=900)
status(status="transcribing", progress=2, available_mb=4100, commit_free_mb=1200)
status(status="error", error_code="cuda_runtime",
       message="CUDA failed: could not load /home/ana/gpu/libcublas.so.12 from C:\\Program Files\\x")
sys.exit(1)
)");
  const auto reply = run(script);
  ASSERT_FALSE(reply.ok());
  // A masked path ends at the first space, so "C:\Program Files\x" leaves "Files\x" behind its
  // [path].
  EXPECT_EQ(reply.error(),
            "Transcription process exited unexpectedly (exit code 1; device=cuda; backend=ctranslate2; "
            "runtime=ampere; progress=2%; stage=transcribing; reason=cuda_runtime; audio=51min; "
            "free_ram_min=4100MB; commit_free_min=900MB; low_memory=false). Open Help & Support and email the "
            "sanitized diagnostics when reporting this error. Technical detail: CUDA failed: could not load "
            "[path] from [path] Files\\x");
  EXPECT_NE(log().find("[ERROR] Transcription failed (exit code 1)"), std::string::npos);
}

TEST_F(TranscriptionTest, WorkerEndedBySignalIsClassifiedFromItsCrashReport) {
  // The crash line stands between other lines, so neither the first nor the last line of stderr
  // would do as the detail. The flush matters because os.abort() ends the process without emptying
  // Python's buffers.
  const auto script = worker(R"(
sys.stderr.write("Traceback (most recent call last):\n")
sys.stderr.write("Fatal Python error: Segmentation fault\n")
sys.stderr.write("  File \"/usr/lib/python3/x.py\", line 3 in load\n")
sys.stderr.write("warnings.warn(message)\n")
sys.stderr.flush()
os.abort()
)");
  const auto reply = run(script, {.device_preference = "cpu"});
  ASSERT_FALSE(reply.ok());
  // No status was sent, so the stage is still "starting" and the other facts are unknown. The
  // device comes from the request, and without an error code from the worker the reason is
  // native_process.
  EXPECT_EQ(reply.error(),
            "Transcription process exited unexpectedly (terminated by signal 6 (SIGABRT); device=cpu; "
            "backend=unknown; runtime=unknown; progress=unknown; stage=starting; reason=native_process; "
            "audio=unknown; free_ram_min=unknown; commit_free_min=unknown; low_memory=false). Open Help & Support "
            "and email the sanitized diagnostics when reporting this error. Technical detail: Fatal Python "
            "error: Segmentation fault");
}

TEST_F(TranscriptionTest, ValidOutputFromAWorkerThatDiedAfterwardsIsRecovered) {
  // The file is complete before the signal. A crash that late must not cost the user the
  // transcript, so the runner judges the output and not just the way the process ended.
  const auto script = worker(R"(
status(status="loading_model", device="cpu", backend="ctranslate2")
write_output(["kept"])
status(status="output_written", word_count=1, language="en")
os.kill(os.getpid(), signal.SIGSEGV)
)");
  const auto reply = run(script);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value().find("word_count")->as_unsigned(), 1u);
  // The recovery is announced as the last event, after the worker's own lines. The raw string
  // needs the delimiter x because its text contains a closing bracket followed by a quote.
  EXPECT_EQ(events().back(),
            R"({"status":"transcription_recovered","device":"cpu","backend":"ctranslate2","runtime":"unknown",)"
            R"x("native_exit":"terminated by signal 11 (SIGSEGV)","last_stage":"output_written"})x");
  // No status of this worker carries a progress value, yet the log shows 99%, so the runner also
  // sets progress by itself and does not just copy reported numbers.
  EXPECT_NE(log().find("[WARN] Recovered completed transcription after native shutdown failure (terminated by "
                       "signal 11 (SIGSEGV); stage=output_written; progress=99%)."),
            std::string::npos);
}

// Holds borrowed pointers: the strings behind them, no_output among them, must live as long as the
// table.
struct OutputCase {
  const char* name;
  const char* body;
  const char* language;
  const char* error;  // empty: success
};

// A file is accepted when its record is complete and word_count equals the number of words. The
// reported language is then compared with the requested one after trimming and ignoring case, so "
// RU " satisfies "ru"; "auto" accepts whatever is reported, even "xx".
TEST_F(TranscriptionTest, OutputFileAndLanguageRules) {
  const std::string no_output =
      "Transcription finished without a valid output file. Open Help & Support and email the sanitized diagnostics "
      "when reporting this error.";
  const OutputCase cases[] = {
      {"count differs", "write_output(['a', 'b'], count=3)\n", "auto", no_output.c_str()},
      {"no file", "pass\n", "auto", no_output.c_str()},
      {"not a record", "wait_for_go(); open(sys.argv[2], 'w').write('{\"words\": []}')\n", "auto", no_output.c_str()},
      {"case differs", "write_output(['a'], language=' RU ')\n", "ru", ""},
      {"other language", "write_output(['a'], language='uk')\n", "ru",
       "Transcription language mismatch: Reelvane requested 'ru' but the transcription engine reported 'uk'. No "
       "captions were generated. Please retry and report this at support@reelvane.app if it happens again."},
      {"auto takes any", "write_output(['a'], language='xx')\n", "auto", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = run(worker(c.body), {.language = c.language});
    // Converted to a string because comparing the pointers would not compare the text.
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(reply.ok()) << reply.error();
    } else {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error(), c.error);
    }
  }
}

// A requested language is trimmed but its case is kept, so "RU" and " En " are refused although
// the same spelling is accepted when a worker reports it. The message shows the trimmed form.
TEST_F(TranscriptionTest, RefusedLanguageStopsNothingAndKeepsThePreviousTranscript) {
  const auto script = worker("write_output(['new'])\n");
  std::ofstream(output_) << R"({"previous": true})";
  for (const char* language : {"RU", "xx", " En "}) {
    SCOPED_TRACE(language);
    const auto reply = run(script, {.language = language});
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), std::string("Unsupported transcription language: ") +
                                 std::string(base::trim_unicode_whitespace(language)));
  }
  // The old transcript and the untouched model server together show that the language is checked
  // before the run changes anything.
  EXPECT_EQ(read_file(output_), R"({"previous": true})");
  EXPECT_TRUE(stops_.empty());
}

TEST_F(TranscriptionTest, AVideoThatIsADeviceOrPipeIsRefusedBeforeAnythingRuns) {
  const fs::path started = cache_ / "transcription.json.started";
  // The marker is created before the script waits for "go", so it would betray even a worker that
  // was started and stopped again before it could write.
  const auto script = worker("open(sys.argv[2] + '.started', 'w').close()\nwrite_output(['new'])\n");
  std::ofstream(output_) << R"({"previous": true})";
  const fs::path fifo = dir_ / "talk.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* error;
  } cases[] = {{fifo.string(), "Failed to open video: not a regular file (FIFO)"},
               {"/dev/zero", "Failed to open video: not a regular file (device)"}};
  for (const auto& c : cases) {
    const auto reply = run(script, {.file_path = c.path});
    ASSERT_FALSE(reply.ok()) << c.path;
    EXPECT_EQ(reply.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(started));
  EXPECT_EQ(read_file(output_), R"({"previous": true})");
  EXPECT_TRUE(stops_.empty());  // the local model server was left alone
}

// Breaks one step after another and expects that step's own message. Where services() is called
// again, the earlier replacement is dropped; where it is not, the replacement still applies.
TEST_F(TranscriptionTest, StepsBeforeTheWorkerFailWithTheirOwnTexts) {
  const auto script = worker("write_output(['x'])\n");
  auto s = services(script);

  server_stops_ = false;
  auto reply = media::run_transcription({.file_path = "/v.mp4"}, s);
  EXPECT_EQ(reply.error(),
            "Reelvane could not release the local AI model before transcription. Restart Reelvane and try again.");
  server_stops_ = true;

  s.find_python = [] { return std::optional<fs::path>(); };
  reply = media::run_transcription({.file_path = "/v.mp4"}, s);
  EXPECT_EQ(reply.error().rfind("[runtime_incomplete] Reelvane's local processing runtime is missing", 0), 0u);

  s = services(script);
  s.require_ffmpeg = [] { return base::Result<fs::path>(base::fail("[runtime_incomplete] video")); };
  EXPECT_EQ((media::run_transcription({.file_path = "/v.mp4"}, s).error()), "[runtime_incomplete] video");

  s = services(script);
  s.resolve_worker = [] { return base::Result<fs::path>(base::fail("resource not found: scripts/transcribe.py")); };
  EXPECT_EQ((media::run_transcription({.file_path = "/v.mp4"}, s).error()),
            "resource not found: scripts/transcribe.py");
  // The worker script still cannot be resolved here, since the services were not rebuilt. Two
  // steps fail at once, and the probe's error is the one reported.
  s.probe_runtime = [](const fs::path&) { return base::Result<void>(base::fail("[runtime_incomplete] probe")); };
  EXPECT_EQ((media::run_transcription({.file_path = "/v.mp4"}, s).error()), "[runtime_incomplete] probe");

  s = services(script);
  // Removing a single file cannot delete a folder that has something in it, so clearing the output
  // fails without any change of permissions.
  fs::create_directories(output_ / "keeps-it-busy");  // a folder that cannot be removed as a file
  reply = media::run_transcription({.file_path = "/v.mp4"}, s);
  EXPECT_EQ(reply.error().rfind("Failed to clear previous transcription output: ", 0), 0u) << reply.error();
  // The output path has to be free again, or the next run would stop at the same error and not
  // reach the start of the worker.
  fs::remove_all(output_);

  // The probe is still the one that passes, so the missing interpreter is first noticed when the
  // worker is started, and the system's own error text appears in both the reply and the log.
  s.resolve_worker = [this] { return base::Result<fs::path>(dir_ / "missing-interpreter-target.py"); };
  s.find_python = [this] { return std::optional<fs::path>(dir_ / "no-python"); };
  reply = media::run_transcription({.file_path = "/v.mp4"}, s);
  EXPECT_EQ(reply.error(), "Failed to run transcription: No such file or directory (os error 2)");
  EXPECT_NE(log().find("[ERROR] Failed to spawn transcription: No such file or directory (os error 2)"),
            std::string::npos);
}

TEST_F(TranscriptionTest, RuntimeProbeNeedsTheSpeechEngine) {
  const auto probe = media::default_transcription_services().probe_runtime;
  // The fakes folder supplies an importable speech engine, so the default probe can pass with the
  // system's Python.
  platform::env_set("PYTHONPATH", (fs::path(testing_support::source_dir()) / "tests" / "fakes").string());
  EXPECT_TRUE(probe("/usr/bin/python3").ok());
  // Now the import must fail. This relies on /usr/bin/python3 having no faster_whisper module of
  // its own on the machine that runs the test.
  platform::env_unset("PYTHONPATH");
  const auto failed = probe("/usr/bin/python3");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            "[runtime_incomplete] Reelvane's transcription runtime is incomplete. The engine module 'faster_whisper' "
            "is missing. Run `make deps` with internet access to install it, then try again. Your projects and "
            "settings will stay in place.");
  // The log names the category and Python's exception, while the user's text names the missing
  // module and what to do.
  EXPECT_NE(log().find("[ERROR] Transcription runtime import probe failed: category=dependency_missing "
                       "(ModuleNotFoundError: No module named 'faster_whisper')"),
            std::string::npos)
      << log();
}

TEST_F(TranscriptionTest, ARuntimeProbeThatRunsOutOfTimeIsTriedOnceMoreAndThenNamedATimeOut) {
  // A stand-in interpreter that notes each start and hangs (a FIFO nobody writes to) on the starts listed.
  const fs::path fifo = dir_ / "never-written";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    // The numbers of the starts that hang, separated by spaces; the script compares its own start
    // number with them.
    const char* hang_on;
    bool passes;
    int starts;
  };
  int number = 0;
  // With "1" the first start hangs and the second answers, so the probe passes after two starts.
  // With "1 2" both hang and the probe gives up without a third.
  for (const Case c : {Case{"1", true, 2}, Case{"1 2", false, 2}}) {
    const fs::path starts = dir_ / ("starts" + std::to_string(++number));
    const fs::path python = dir_ / ("python" + std::to_string(number));
    // Each start adds a line and takes the line count as its number n. The spaces around both the
    // list and n make it match whole numbers: start 2 finds " 2 " in " 1 2 " and then blocks on
    // opening the FIFO, while with the list " 1 " it goes on to exit 0.
    std::ofstream(python) << "#!/bin/sh\necho started >> " << starts.string() << "\nn=$(wc -l < " << starts.string()
                          << ")\ncase \" " << c.hang_on << " \" in *\" $n \"*) read line < " << fifo.string()
                          << ";; esac\nexit 0\n";
    fs::permissions(python, fs::perms(0755));
    // The first limit is short because that start hangs in both cases. The second is generous
    // where the retry should pass, so a slow machine does not fail it, and short where it should
    // time out as well.
    const core::ProbeLimits limits{std::chrono::milliseconds(300),
                                   c.passes ? std::chrono::seconds(120) : std::chrono::milliseconds(600)};
    const auto probed = media::probe_runtime_imports(python, limits);
    EXPECT_EQ(probed.ok(), c.passes) << c.hang_on;
    EXPECT_EQ(testing_support::read_file(starts), c.starts == 2 ? "started\nstarted\n" : "started\n");
    if (c.passes) continue;
    EXPECT_EQ(probed.error(), media::transcription_runtime_timed_out_text(limits));
    // The limits of 300 and 600 milliseconds are given in seconds with one decimal, 0.3 and 0.6.
    EXPECT_EQ(probed.error(),
              "[timeout] Reelvane's transcription runtime did not answer in time: its start-up check "
              "timed out twice (after 0.3 s, then 0.6 s). The computer is very busy; close other "
              "heavy apps and try again.");
    EXPECT_NE(log().find("[ERROR] Transcription runtime import probe timed out twice (after 0.3 s, then 0.6 s)"),
              std::string::npos);
  }
}

// A worker that reports once and then waits to be stopped.
constexpr const char* kWaitingWorker = R"(
status(status="extracting_audio", start=0.0, end=None)
time.sleep(60)
)";

TEST_F(TranscriptionTest, CancelEndsTheWorkerAndAnswersCancelled) {
  std::atomic<std::uint32_t> pid{0};
  // The run blocks until its worker ends, so it gets a thread of its own. If an assertion returns
  // early, the future's destructor still waits for the run, which can last for the worker's 60
  // seconds of sleep.
  auto first = std::async(std::launch::async, [&] { return run(worker(kWaitingWorker)); });
  // An event proves that the worker is running and the probe has passed; a cancel sent earlier
  // would test a different moment.
  ASSERT_TRUE(eventually([&] { return !events().empty(); }));
  ASSERT_EQ(events().size(), 1u);
  // The id is taken before the cancel because the runner clears it when the run ends.
  pid = core::current_transcription_pid().peek().value_or(0);
  ASSERT_NE(pid.load(), 0u);
  core::cancel_transcription();
  const auto reply = first.get();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Transcription cancelled.");
  // The killed worker is reaped by its watcher; give that a moment on a loaded machine.
  EXPECT_TRUE(eventually([&] { return !process_exists(pid.load()); }));
  EXPECT_FALSE(core::transcription_run_flag().load());
}

TEST_F(TranscriptionTest, SecondRunCancelsTheFirstAndProceeds) {
  auto first = std::async(std::launch::async, [&] { return run(worker(kWaitingWorker)); });
  // Makes sure that there is an active run to replace. It also puts the two calls of worker() in
  // order, which share the script counter without a lock.
  ASSERT_TRUE(eventually([&] { return !events().empty(); }));
  ASSERT_EQ(events().size(), 1u);
  const auto second = run(worker("write_output(['second'])\n"));
  ASSERT_TRUE(second.ok()) << second.error();
  const auto reply = first.get();
  EXPECT_EQ(reply.error(), "Transcription cancelled.");
  const std::string text = log();
  const std::string warning =
      "[WARN] A previous transcription is still active; stopping it before starting the new run";
  ASSERT_NE(text.find(warning), std::string::npos);
  // The second search starts just after the first hit, so this checks that the warning was written
  // once and not on each attempt to stop the old run.
  EXPECT_EQ(text.find(warning, text.find(warning) + 1), std::string::npos);
}

// The real worker with the stand-in speech engine, cancelled while it transcribes: the audio it extracted from the
// video, a whole file of its own that a cancel's kill leaves its worker no chance to remove, was in the run's own
// scratch folder, and nothing of the run stays in the shared temporary folder.
TEST_F(TranscriptionTest, ACancelledTranscriptionLeavesNothingInTheTemporaryFolder) {
  const fs::path video = dir_ / "talk.mp4";
  const auto made =
      testing_support::make_test_video(video, {.seconds = 4, .size = "160x120", .picture = "color=c=navy"});
  ASSERT_TRUE(made) << made.error();
  // A complete speech model whose stand-in engine holds the first segment back until the worker is ended.
  const fs::path model = dir_ / "models" / "whisper" / "local" / "Systran--faster-whisper-medium";
  for (const char* name : {"config.json", "model.bin", "tokenizer.json", "vocabulary.txt"}) {
    testing_support::write_file(model / name, "{}");
  }
  testing_support::write_file(model / "fake-engine.json", R"({"segment_delay": 3600})");
  testing_support::PrivateTemporaryFolder temporary;  // reloads the environment store: set the stand-ins' path after
  platform::env_set("PYTHONPATH", (fs::path(testing_support::source_dir()) / "tests" / "fakes").string());
  // This time the script is the real one, since the subject is what it leaves in the temporary
  // folder when it is killed.
  auto s = services(fs::path(testing_support::source_dir()) / "scripts" / "transcribe.py");
  s.require_ffmpeg = [] { return base::Result<fs::path>(fs::path("/usr/bin/ffmpeg")); };
  // The local name run hides the fixture's method of the same name for the rest of this test.
  auto run = std::async(std::launch::async, [&] { return media::run_transcription({.file_path = video.string()}, s); });
  const auto transcribing = [&] {
    const auto seen = events();
    return std::any_of(seen.begin(), seen.end(), [](const std::string& event) {
      return event.find("\"transcription_iterator_ready\"") != std::string::npos;
    });
  };
  // Also stops waiting when the run has already ended, so an early failure is reported at once and
  // not after the full waiting time.
  const bool reached =
      eventually([&] { return transcribing() || run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  // Taken before the cancel, because the folder is expected to be empty afterwards. The results
  // are judged after the run has ended and the variable is unset, so a failed assertion leaves
  // neither behind.
  const auto while_running = temporary.entries();
  // The extracted audio, whole, in a scratch folder of the run's own.
  const bool audio_in_scratch =
      !while_running.empty() && std::any_of(while_running.begin(), while_running.end(), [&](const std::string& entry) {
        // The file may vanish between the listing and this check; the error code turns that into
        // false where an exception would end the test.
        std::error_code error;
        return fs::path(entry).parent_path() == while_running.front() && fs::path(entry).extension() == ".wav" &&
               fs::file_size(temporary.dir / entry, error) > 0 && !error;
      });
  core::cancel_transcription();
  const auto reply = run.get();
  platform::env_unset("PYTHONPATH");
  ASSERT_TRUE(reached && transcribing()) << log();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Transcription cancelled.");
  // While it ran, the extracted audio lay in a scratch folder of the run's own, and nothing beside it.
  ASSERT_FALSE(while_running.empty());
  EXPECT_TRUE(platform::is_scratch_folder_name(while_running.front(), core::kWorkerScratchPrefix))
      << while_running.front();
  EXPECT_TRUE(audio_in_scratch) << "the extracted audio was not in the run's scratch folder";
  // Compares the first part of each path, so files deep inside the scratch folder pass and
  // anything beside it fails.
  for (const auto& entry : while_running) {
    EXPECT_EQ(*fs::path(entry).begin(), while_running.front()) << entry;
  }
  EXPECT_EQ(temporary.entries(), std::vector<std::string>{});
  EXPECT_FALSE(core::transcription_run_flag().load());
}

// The runtime probe runs while the worker starts. This worker reports, leaves its id in worker.pid beside the
// output once it is about to write, and then waits for the runner's "go" before it writes.
constexpr const char* kEagerWorker = R"(
status(status="extracting_audio", start=0.0, end=None)
sys.stderr.write("extraction done\n"); sys.stderr.flush()
marker = os.path.join(os.path.dirname(sys.argv[2]), "worker.pid")
with open(marker + ".tmp", "w") as handle:
    handle.write(str(os.getpid()))
os.rename(marker + ".tmp", marker)
wait_for_go()
status(status="transcribing", progress=50, previous_left=os.path.exists(sys.argv[2]))
write_output(["new"], wait=False)
status(status="complete", word_count=1, language="en", cleanup="process_exit")
)";

// Adds an earlier transcript to the base fixture. The runner may clear it once the probe has
// passed and not before, so its presence shows how far a run got.
class TranscriptionProbeTest : public TranscriptionTest {
 protected:
  void SetUp() override {
    TranscriptionTest::SetUp();
    std::ofstream(output_) << kPrevious;
  }
  // The worker's id once it waits to write; 0 when it never got there.
  std::uint32_t waiting_worker() {
    // The script writes the id under another name and then renames the file. The rename is a
    // single step, so once the file exists it holds the whole number.
    if (!eventually([&] { return fs::exists(cache_ / "worker.pid"); })) return 0;
    return static_cast<std::uint32_t>(std::stoul(read_file(cache_ / "worker.pid")));
  }
  static constexpr const char* kPrevious = R"({"previous": true})";
};

TEST_F(TranscriptionProbeTest, FailedProbeEndsTheWaitingWorkerAndKeepsThePreviousTranscript) {
  auto s = services(worker(kEagerWorker));
  std::uint32_t pid = 0;
  // Waiting for the worker first guarantees that the failure arrives while a started worker is
  // holding at "go", and not before there is anything to end.
  s.probe_runtime = [&](const fs::path& python) {
    pid = waiting_worker();
    platform::env_unset("PYTHONPATH");  // the real probe, without a speech engine to import
    return media::default_transcription_services().probe_runtime(python);
  };
  const auto reply = media::run_transcription({.file_path = "/videos/talk.mp4"}, s);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().rfind("[runtime_incomplete] Reelvane's transcription runtime is incomplete.", 0), 0u)
      << reply.error();
  ASSERT_NE(pid, 0u);
  EXPECT_TRUE(eventually([&] { return !process_exists(pid); }));
  EXPECT_EQ(read_file(output_), kPrevious);
  EXPECT_TRUE(events().empty());  // nothing of a worker that, to the user, never ran
  const std::string text = log();
  EXPECT_NE(text.find("[ERROR] Transcription runtime import probe failed"), std::string::npos);
  // The worker did report and print before the probe failed. Its lines are held back until the
  // probe has passed and are dropped here, so the log tells of a failed probe and not of a failed
  // transcription.
  EXPECT_EQ(text.find("Starting transcription"), std::string::npos);
  EXPECT_EQ(text.find("extraction done"), std::string::npos);
  EXPECT_EQ(text.find("Transcription failed"), std::string::npos);
  EXPECT_EQ(core::current_transcription_pid().peek(), std::nullopt);
  EXPECT_FALSE(core::transcription_run_flag().load());
}

TEST_F(TranscriptionProbeTest, WorkerWritesOnlyAfterThePassedProbeClearedThePreviousTranscript) {
  auto s = services(worker(kEagerWorker));
  std::string seen_during_probe;
  std::vector<std::string> events_during_probe;
  s.probe_runtime = [&](const fs::path&) {
    // An EXPECT and not an ASSERT: a failing ASSERT returns without a value, which does not
    // compile in a lambda that returns a result.
    EXPECT_NE(waiting_worker(), 0u);
    // The transcript and the events are copied in the middle of the probe, when the worker has
    // already reported but neither its event nor its effect on the file may be visible.
    seen_during_probe = read_file(output_);
    events_during_probe = events();
    return base::ok();
  };
  const auto reply = media::run_transcription({.file_path = "/videos/talk.mp4"}, s);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(seen_during_probe, kPrevious);
  EXPECT_TRUE(events_during_probe.empty());
  EXPECT_EQ(reply.value().find("words")->as_array().at(0).find("word")->as_string(), "new");
  // The held event comes first and the order is kept. previous_left is the worker's own check
  // after "go", and false means that the old transcript was removed before the word was sent.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"({"status":"extracting_audio","start":0.0,"end":null})",
                          R"({"status":"transcribing","progress":50,"previous_left":false})",
                          R"({"status":"complete","word_count":1,"language":"en","cleanup":"process_exit"})"}));
  const std::string text = log();
  const size_t started = text.find("[INFO] Starting transcription (range: None - None)");
  ASSERT_NE(started, std::string::npos);
  EXPECT_LT(started, text.find("[STDERR] [transcribe] extraction done"));
}

TEST_F(TranscriptionProbeTest, CancelWhileTheProbeRunsKeepsThePreviousTranscript) {
  auto s = services(worker(kEagerWorker));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> probing{false};
  s.probe_runtime = [&](const fs::path&) {
    probing = true;
    // Keeps the probe open until the test releases it. The limit of 20 seconds lets the run end
    // even if the test returns early and the promise is never set.
    released.wait_for(std::chrono::seconds(20));
    return base::ok();
  };
  auto run =
      std::async(std::launch::async, [&] { return media::run_transcription({.file_path = "/videos/talk.mp4"}, s); });
  const std::uint32_t pid = waiting_worker();
  // The worker and the probe start side by side, so the test waits for both before it cancels.
  EXPECT_TRUE(eventually([&] { return probing.load(); }));
  core::cancel_transcription();
  EXPECT_TRUE(pid != 0 && eventually([&] { return !process_exists(pid); }));  // ended before the probe did
  // The runner still waits for its probe after the worker is gone; without the release the next
  // line would wait for the 20 seconds to pass.
  release.set_value();
  const auto reply = run.get();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Transcription cancelled.");
  EXPECT_EQ(read_file(output_), kPrevious);
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(core::transcription_run_flag().load());
}

// ---- Rules ---------------------------------------------------------------------------------------------

TEST(TranscriptionRules, LanguageList) {
  // Entries without an id, or with an id that is not text, are passed over and do not spoil the
  // list. "x" is a label and so no language.
  const std::string list = R"([{"id": "en", "label": "English"}, {"id": "haw"}, {"label": "x"}, {"id": 5}])";
  const std::pair<const char*, bool> cases[] = {{"auto", true}, {"en", true},    {"haw", true}, {"EN", false},
                                                {"x", false},   {"AUTO", false}, {"", false}};
  for (const auto& [language, supported] : cases) {
    EXPECT_EQ(media::is_supported_transcription_language(language, list), supported) << language;
  }
  // "auto" does not come from the list, so it works even when the list cannot be read; then no
  // other language is supported.
  EXPECT_TRUE(media::is_supported_transcription_language("auto", "not json"));
  EXPECT_FALSE(media::is_supported_transcription_language("en", "not json"));
  // The embedded list is the worker's own.
  EXPECT_TRUE(media::is_supported_transcription_language("yo"));
  EXPECT_TRUE(media::is_supported_transcription_language("nn"));
  EXPECT_FALSE(media::is_supported_transcription_language("yue"));
}

TEST(TranscriptionRules, DeviceAndTimeArguments) {
  // The names must match exactly: "CUDA" and " cpu" are neither lowered nor trimmed but fall back
  // to "auto".
  const std::pair<std::optional<std::string>, std::string_view> devices[] = {
      {std::nullopt, "auto"}, {"", "auto"},   {"CUDA", "auto"}, {"gpu", "auto"},
      {" cpu", "auto"},       {"cpu", "cpu"}, {"cuda", "cuda"}};
  for (const auto& [preference, argument] : devices) EXPECT_EQ(media::device_argument(preference), argument);

  const auto args = [](std::optional<double> start, std::optional<double> end) {
    auto all = media::transcription_arguments({.file_path = "v", .timeframe_start = start, .timeframe_end = end},
                                              "t.py", "o.json", "ffmpeg");
    // Skips the fixed part: the script, the video, the output and four options with their values
    // make 3 + 8 = 11 entries. The request does not accept a language mismatch; that flag would
    // come before the range and shift it by one.
    return std::vector<std::string>(all.begin() + 11, all.end());
  };
  // A start of zero means the beginning of the video, so it needs no option; a negative end and a
  // value that is not a number are treated as not given.
  EXPECT_EQ(args(0.0, -1.0), std::vector<std::string>{});
  EXPECT_EQ(args(std::numeric_limits<double>::quiet_NaN(), std::nullopt), std::vector<std::string>{});
  EXPECT_EQ(args(90.0, 125.25), (std::vector<std::string>{"--start", "90.000", "--end", "125.250"}));
  EXPECT_EQ(args(12.5, std::nullopt), (std::vector<std::string>{"--start", "12.500"}));
}

TEST(TranscriptionRules, StagesWarningsAndCrashMarkers) {
  EXPECT_EQ(media::known_transcription_stage("starting", "model_ready"), "model_ready");
  // A status that is not a known stage keeps the current one, so an unfamiliar status cannot blur
  // the stage named in an error text.
  EXPECT_EQ(media::known_transcription_stage("model_ready", "heard_language"), "model_ready");
  EXPECT_EQ(media::known_transcription_stage("x", "transcription_iterator_ready"), "transcription_iterator_ready");

  // Blank lines count as noise too. The library names are found in any case and inside a longer
  // line, while a real error such as "CUDA failed" has to stay available as the diagnostic.
  const std::pair<const char*, bool> warnings[] = {
      {"   ", true},
      {"  warnings.warn(message) ", true},
      {"C:\\x\\HuggingFace_Hub\\file_download.py:147: UserWarning", true},
      {"set HF_HUB_DISABLE_SYMLINKS_WARNING=1", true},
      {"but your machine does not support them in C:\\cache", true},
      {"To support symlinks on Windows, activate developer mode", true},
      {"RuntimeError: CUDA failed", false},
      {"see to support symlinks", false},
  };
  for (const auto& [line, warning] : warnings) EXPECT_EQ(media::is_hf_symlink_warning(line), warning) << line;

  EXPECT_TRUE(media::has_fatal_crash_marker("Windows FATAL EXCEPTION: access violation"));
  EXPECT_TRUE(media::has_fatal_crash_marker("Fatal Python error: Aborted"));
  EXPECT_FALSE(media::has_fatal_crash_marker("fatal error"));
}

TEST(TranscriptionRules, ResourcesAndTechnicalDetail) {
  EXPECT_EQ(media::format_transcription_resources(std::nullopt, std::nullopt, std::nullopt, false),
            "audio=unknown; free_ram_min=unknown; commit_free_min=unknown; low_memory=false");
  // 90 seconds are 1.5 minutes and round up to 2. Zero is a real reading and shows as 0MB, unlike
  // a value that was not reported, which shows as unknown.
  EXPECT_EQ(media::format_transcription_resources(90.0, 812, 0, true),
            "audio=2min; free_ram_min=812MB; commit_free_min=0MB; low_memory=true");
  // The first ten characters are exactly "audio=0min". 29.9 seconds are just under half a minute
  // and round down, and a negative length is held at zero.
  EXPECT_EQ(media::format_transcription_resources(29.9, 1, 2, false).substr(0, 10), "audio=0min");
  EXPECT_EQ(media::format_transcription_resources(-600.0, 1, 2, false).substr(0, 10), "audio=0min");

  // Blank input gives no suffix at all. Otherwise runs of whitespace shrink to one space, paths
  // are masked together with their quotes or a trailing colon, and the text is cut to 400
  // characters. The leading space lets the result be appended straight to a sentence.
  const std::pair<std::string, std::string> details[] = {
      {"", ""},
      {"  \n ", ""},
      {"could not open C:\\Users\\ana\\v.mp4 or \\\\server\\share now",
       " Technical detail: could not open [path] or [path] now"},
      {"read /Users/ana/x and 'file:/tmp/y' and /tmp/z:", " Technical detail: read [path] and [path] and [path]"},
      {"error   in\tmodel", " Technical detail: error in model"},
      {std::string(500, 'a'), " Technical detail: " + std::string(400, 'a')},
  };
  for (const auto& [diagnostic, detail] : details) EXPECT_EQ(media::technical_detail_suffix(diagnostic), detail);
}

TEST(TranscriptionRules, ObservationsFollowTheLines) {
  media::TranscriptionObservations seen;
  seen.device = "auto";
  // Passes a null pointer for a line that is not JSON, so plain text and status lines go through
  // the same function as in a run.
  const auto feed = [&](const std::string& line) {
    auto json = model::parse_json(line);
    media::observe_transcription_line(seen, line, json.ok() ? &json.value() : nullptr, nullptr);
  };
  // 250 is held at 100. The null device and the numeric backend are not text and leave the earlier
  // values, "auto" and "unknown", alone.
  feed(R"({"status": "transcribing", "progress": 250, "device": null, "backend": 3})");
  // A negative progress is ignored, as is the fraction 7.5 on the next line, so the result stays
  // at 100.
  feed(R"({"status": "transcribing", "progress": -1})");
  feed(R"({"status": "transcribing", "progress": 7.5, "available_mb": 900, "commit_free_mb": -5})");
  // 1200 MB is more than the 900 already seen, so the minimum stays. The stage also stays
  // "transcribing", through this status and those after it.
  feed(R"({"status": "audio_ready", "audio_seconds": 61.25, "available_mb": 1200})");
  feed(R"({"status": "low_memory_mode", "stored_model": true})");
  feed(R"({"status": "error", "error_code": "Bad Code", "message": "first"})");
  // A later error replaces the code and the message of an earlier one, and its status does not
  // have to be "error". The next line has a numeric code and no message, so it changes neither.
  feed(R"({"status": "dependency_missing", "error_code": "runtime_incomplete", "message": "second"})");
  feed(R"({"status": "error", "error_code": 5})");
  // The first crash line is kept, whereas the last stderr line moves on with each plain line; the
  // blank one at the end does not count.
  feed("Fatal Python error: one");
  feed("Fatal Python error: two");
  feed("plain last line");
  feed("   ");
  EXPECT_EQ(seen.stage, "transcribing");
  EXPECT_EQ(seen.device, "auto");
  EXPECT_EQ(seen.backend, "unknown");
  EXPECT_EQ(seen.progress, 100u);
  EXPECT_EQ(seen.audio_seconds, 61.25);
  EXPECT_EQ(seen.free_ram_min_mb, 900u);
  EXPECT_EQ(seen.commit_free_min_mb, std::nullopt);
  EXPECT_TRUE(seen.low_memory);
  EXPECT_EQ(seen.worker_error_code, "runtime_incomplete");
  EXPECT_EQ(seen.worker_message, "second");
  EXPECT_EQ(seen.fatal_line, "Fatal Python error: one");
  EXPECT_EQ(seen.last_stderr_line, "plain last line");
}

}  // namespace
