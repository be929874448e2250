/*
 * Checks the clip finder from its pure helpers up to whole runs: how a request becomes the
 * worker's arguments and start line, how status lines become session-log entries, and how
 * run_clip_analysis behaves with a real child process. The fixture gives each test a folder under
 * /tmp with a transcript in it, and StartFake points the providers at a scripted local server
 * through environment variables. Progress arrives as events, and listeners use that moment to read
 * the live worker's command line or environment from /proc. The environment store, resource
 * folder, tracked server pid and count of local users belong to the whole process, so tests must
 * leave them as they found them.
 */
#include "ai/clip_finding.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "ai/copy_alternatives.h"
#include "ai/llm_server_control.h"
#include "base/log.h"
#include "core/commands.h"
#include "core/events.h"
#include "core/jobs.h"
#include "core/native_events.h"
#include "core/process.h"
#include "core/script_store.h"
#include "model/json_reader.h"
#include "platform/env_store.h"
#include "support/checkout.h"
#include "support/eventually.h"

namespace ai {
namespace {

namespace fs = std::filesystem;
using model::JsonValue;
using testing_support::eventually;

// Long and distinctive, so that finding it in an argument list or a log cannot be chance.
const char* const kKey = "sk-test-not-on-any-command-line-7731";

// Takes the parsed value without checking for an error, so it is meant for text that is known to
// be valid JSON.
JsonValue json(std::string_view text) { return model::parse_json(text).value(); }

// ---- Arguments and the start line -------------------------------------------------------------------------

struct ArgumentCase {
  const char* name;
  ClipAnalysisRequest request;
  std::vector<std::string> options;  // after script, transcript and output
};

TEST(ClipAnalysisArguments, FollowTheRequestWithoutTrimmingButTheModel) {
  // Each case starts from a fresh request with only the path and duration set, so the expected
  // options also show the defaults: provider gemini, and 123.456 printed with two decimals as
  // 123.46.
  const auto with = [](auto change) {
    ClipAnalysisRequest request{"/t/transcription.json", 123.456};
    change(request);
    return request;
  };
  const std::vector<ArgumentCase> cases = {
      {"nothing optional", with([](auto&) {}), {"--provider", "gemini", "--duration", "123.46"}},
      {"provider as given",
       with([](auto& r) { r.provider = "Local"; }),
       {"--provider", "Local", "--duration", "123.46"}},
      {"empty provider stays empty",
       with([](auto& r) { r.provider = ""; }),
       {"--provider", "", "--duration", "123.46"}},
      {"model trimmed",
       with([](auto& r) { r.model = "  gpt-4o-mini "; }),
       {"--provider", "gemini", "--duration", "123.46", "--model", "gpt-4o-mini"}},
      {"blank model left out",
       with([](auto& r) { r.model = "   "; }),
       {"--provider", "gemini", "--duration", "123.46"}},
      {"zero clips left out", with([](auto& r) { r.num_clips = 0; }), {"--provider", "gemini", "--duration", "123.46"}},
      {"every option",
       with([](auto& r) {
         // Here every optional field is set. An empty clip length is still passed on as an empty
         // argument, unlike a blank model or prompt, and the prompt keeps its outer spaces.
         r.num_clips = 7;
         r.clip_length = "";
         r.genre = "vlog";
         r.auto_hook = true;
         r.prompt_text = " the funny bits ";
       }),
       {"--provider", "gemini", "--duration", "123.46", "--num-clips", "7", "--clip-length", "", "--genre", "vlog",
        "--auto-hook", "--prompt", " the funny bits "}},
      {"false hook and blank prompt add nothing",
       with([](auto& r) {
         // On the command line a false hook looks the same as an unset one; only the start message
         // tells Some(false) from None.
         r.auto_hook = false;
         r.prompt_text = "  ";
       }),
       {"--provider", "gemini", "--duration", "123.46"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected{"/s/analyze_llm.py", "/t/transcription.json", "/c/clips.json"};
    expected.insert(expected.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(clip_analysis_arguments(c.request, "/s/analyze_llm.py", "/c/clips.json"), expected) << c.name;
  }
  // Command lines can be read by other processes through /proc, so the key must not be among the
  // arguments. The cloud run below shows that it travels in the worker's environment instead.
  ClipAnalysisRequest keyed{"/t.json", 1.0};
  keyed.api_key = kKey;
  for (const auto& argument : clip_analysis_arguments(keyed, "/s.py", "/o.json")) {
    EXPECT_EQ(argument.find(kKey), std::string::npos);
  }
}

// The message reports the request as it was given, before the clean-up done for the arguments, and
// keeps unset values (None) apart from empty ones (Some("")).
TEST(ClipAnalysisStartMessage, NamesTheChoicesButNeverTheKey) {
  ClipAnalysisRequest plain{"/t.json", 10.0};
  EXPECT_EQ(clip_analysis_start_message(plain),
            "Starting AI clip analysis (provider: gemini, model: \"(default)\", clip_length: None, genre: None, "
            "auto_hook: None, prompt: false)");
  ClipAnalysisRequest full{"/t.json", 10.0};
  full.api_key = kKey;
  full.provider = "openai";
  // Holds outer spaces, quotes and a backslash: the message keeps the spaces and escapes the rest,
  // although the same model would be trimmed for the worker.
  full.model = " say \"hi\" \\ ";
  full.clip_length = "short";
  full.genre = "";
  full.auto_hook = false;
  // Only blanks, yet the message says "prompt: true", since it tells whether a prompt was set and
  // not what it holds. The argument list would leave this one out.
  full.prompt_text = "   ";
  EXPECT_EQ(clip_analysis_start_message(full),
            "Starting AI clip analysis (provider: openai, model: \" say \\\"hi\\\" \\\\ \", clip_length: "
            "Some(\"short\"), genre: Some(\"\"), auto_hook: Some(false), prompt: true)");
}

// ---- The session-log account ------------------------------------------------------------------------------

TEST(ClipAnalysisLog, LogsTheStatusesItKnowsAndKeepsTheLastError) {
  // One log object takes all the cases in order, because the check after the loop depends on what
  // it remembers from line to line.
  ClipAnalysisLog log;
  struct Case {
    const char* line;
    // Level and message of the expected entry; nullopt means that the line must produce no log
    // entry.
    std::optional<std::pair<std::string_view, std::string>> entry;
  };
  // Longer than the 200 characters an entry keeps of a line. It needs a name of its own because
  // the case stores only a pointer to its text.
  const std::string long_line = R"({"status": "parsed_clips", "note": ")" + std::string(300, 'x') + "\"}";
  // Besides the plain statuses, the cases fix the fallbacks: 12.34 seconds is logged as 12.3, a
  // missing time as 0.0, a negative one as 0, a missing reason as "unknown", and JSON that is not
  // an object is passed over.
  const Case cases[] = {
      {R"({"status": "error"})", {{base::kLogError, "AI analysis error from python: Unknown error"}}},
      {R"({"status": "calling_ai", "provider": "openai"})",
       {{base::kLogInfo, R"(AI analysis: {"status": "calling_ai", "provider": "openai"})"}}},
      {long_line.c_str(), {{base::kLogInfo, "AI analysis: " + long_line.substr(0, 200)}}},
      {R"({"status": "analysis_finished", "elapsed_seconds": 12.34})",
       {{base::kLogInfo, "AI analysis inference complete in 12.3s"}}},
      {R"({"status": "analysis_finished"})", {{base::kLogInfo, "AI analysis inference complete in 0.0s"}}},
      {R"({"status": "llm_inference_stalled", "reason": "generation_stalled", "elapsed_seconds": 301})",
       {{base::kLogWarn, "AI analysis stalled (generation_stalled) after 301s; cancelling the local AI request"}}},
      {R"({"status": "llm_inference_stalled", "elapsed_seconds": -4})",
       {{base::kLogWarn, "AI analysis stalled (unknown) after 0s; cancelling the local AI request"}}},
      {R"({"status": "token_usage", "input_tokens": 5})", std::nullopt},
      {R"({"status": "complete"})", std::nullopt},
      {R"([1, 2])", std::nullopt},
      {R"({"status": "error", "message": "AI analysis failed: nope"})",
       {{base::kLogError, "AI analysis error from python: AI analysis failed: nope"}}},
  };
  for (const auto& c : cases) {
    // The parsed value selects the entry, while the raw line is what gets quoted in it, so both
    // are handed over.
    auto entry = log.on_line(json(c.line), c.line);
    ASSERT_EQ(entry.has_value(), c.entry.has_value()) << c.line;
    if (entry) {
      EXPECT_EQ(entry->level, c.entry->first) << c.line;
      EXPECT_EQ(entry->message, c.entry->second) << c.line;
    }
  }
  // The kept error is the worker's bare message, without the "AI analysis error from python"
  // prefix of the log entry, and it has replaced the one from the first case.
  EXPECT_EQ(log.last_error(), "AI analysis failed: nope");
}

// Time is taken from elapsed_seconds in the lines, not from a clock, so no waiting is needed. The
// beat at 15 is logged and the one at 30 is dropped. The one at 75 is logged because 75 - 15 = 60,
// counted from the last logged beat and not from the dropped one. The one at 80 comes only 5
// seconds later, but its missing phase counts as a change to "unknown".
TEST(ClipAnalysisLog, HeartbeatsAreLoggedOnAPhaseChangeOrAfterAMinute) {
  ClipAnalysisLog log;
  const auto beat = [&](std::string_view line) { return log.on_line(json(line), line); };
  auto first = beat(R"({"status": "analysis_heartbeat", "elapsed_seconds": 15, "generation_phase": "generating",
                       "generated_tokens": 40})");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message, "AI analysis heartbeat \u2014 15s elapsed, still thinking (phase: generating, tokens: 40)");
  EXPECT_FALSE(beat(R"({"status": "analysis_heartbeat", "elapsed_seconds": 30, "generation_phase": "generating"})"));
  auto third = beat(R"({"status": "analysis_heartbeat", "elapsed_seconds": 75, "generation_phase": "generating",
                       "generated_tokens": null})");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->message, "AI analysis heartbeat \u2014 75s elapsed, still thinking (phase: generating, tokens: ?)");
  auto changed = beat(R"({"status": "analysis_heartbeat", "elapsed_seconds": 80})");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->message, "AI analysis heartbeat \u2014 80s elapsed, still thinking (phase: unknown, tokens: ?)");
}

// ---- The runner with the real worker and a fake provider -------------------------------------------------

std::string read_text(const fs::path& path) {
  // A file that cannot be opened gives an empty string, so callers see "no content" and not an
  // error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Splits the cmdline or environ file of a process, where each string ends with a NUL byte:
// "a\0b\0" gives {"a", "b"}. An empty argument stays as an empty string, and a process that is
// gone gives an empty vector, which the tests report as "not seen".
std::vector<std::string> proc_strings(std::uint32_t pid, const char* file) {
  std::string text = read_text(fs::path("/proc") / std::to_string(pid) / file);
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == '\0') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  return parts;
}

// The fake provider server of tests/fakes, run as a program on 127.0.0.1, and a private cache folder.
class ClipFindingRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/rv-clipfind-XXXXXX";
    root_ = ::mkdtemp(pattern);
    fs::create_directories(root_ / "cache");
    // Reloading comes before the settings below, so that each test starts from the process's own
    // environment and puts its changes on top.
    platform::env_reload_from_process();
    // The build's runtime folder (Debian's python3), as beside the application.
    core::set_resource_dir_for_tests(testing_support::binary_dir());
    platform::env_set("REELVANE_PROJECT_CACHE", (root_ / "cache").string());
    platform::env_unset("REELVANE_DEBUG_DIR");
    WriteTranscript();
  }

  void TearDown() override {
    // The pid stays -1 in tests that never start the server, and kill(-1, ...) would signal every
    // process this user may signal. Waiting after the signal reaps the child, so no zombie is left
    // behind.
    if (fake_pid_ > 0) {
      ::kill(fake_pid_, SIGTERM);
      ::waitpid(fake_pid_, nullptr, 0);
    }
    clear_llm_server_pid();
    platform::env_reload_from_process();
    // With an error code passed in, remove_all reports a failure there instead of throwing out of
    // TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void WriteTranscript() {
    const std::string& source = testing_support::source_dir();
    // The Python text uses single quotes only, because the shell command below wraps it in double
    // quotes.
    const std::string program = "import sys; sys.path.insert(0, '" + source +
                                "/tests/scripts'); import transcript_fixture as t; "
                                "t.write_talk_transcript('" +
                                (root_ / "transcription.json").string() + "')";
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"" + program + "\"").c_str()), 0);
  }

  // Starts the fake with `script` (JSON of scripted replies) and points every provider at it.
  void StartFake(std::string_view script = "{}") {
    // Must be called before the run it serves, since the addresses it sets at the end are what
    // lead the worker to the server. A test that scripts no replies passes an empty object.
    const fs::path script_file = root_ / "script.json";
    std::ofstream(script_file) << script;
    const fs::path port_file = root_ / "port";
    fake_pid_ = ::fork();
    // The child only replaces itself with Python. If that fails it leaves through _exit, which
    // skips the exit handlers and buffered output it inherited from the test program.
    if (fake_pid_ == 0) {
      const std::string fake = testing_support::source_dir() + "/tests/fakes/fake_llm_providers.py";
      ::execl("/usr/bin/python3", "/usr/bin/python3", fake.c_str(), "--port-file", port_file.c_str(), "--script",
              script_file.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The server reports its port by creating this file, so its appearance is the sign that the
    // address can be put together.
    ASSERT_TRUE(eventually([&] { return fs::exists(port_file); })) << "the fake provider server did not start";
    const std::string base = "http://127.0.0.1:" + read_text(port_file);
    for (const char* provider : {"GEMINI", "OPENAI", "CLAUDE", "GROQ", "OPENROUTER", "LOCAL"}) {
      platform::env_set(std::string("REELVANE_") + provider + "_API_BASE", base);
    }
  }

  // The key is set for every provider, so tests of the local one reset it themselves when they
  // need a run without a key.
  ClipAnalysisRequest Request(std::string provider) {
    ClipAnalysisRequest request{(root_ / "transcription.json").string(), 863.24};
    request.provider = std::move(provider);
    request.api_key = kKey;
    request.num_clips = 5;
    return request;
  }

  fs::path root_;
  pid_t fake_pid_ = -1;
};

// Collects the progress events for as long as it lives. The mutex is needed because the cancel
// test runs the analysis on a second thread while the main thread keeps asking for statuses.
struct SeenEvents {
  std::mutex mutex;
  std::vector<JsonValue> payloads;  // guarded by mutex
  std::uint64_t listener = 0;

  // Registers in the constructor's body, when the mutex and the vector already exist, since the
  // callback captures this and uses both.
  SeenEvents() {
    listener = core::listen_event(std::string(core::kClipAnalysisProgressEvent), [this](const JsonValue& payload) {
      std::lock_guard lock(mutex);
      payloads.push_back(payload);
    });
  }
  // Stops the callback before the members it uses are destroyed.
  ~SeenEvents() { core::unlisten_event(listener); }
  // Returns a copy made under the lock. A payload without a text status gives an empty string, so
  // the positions still match those of the events.
  std::vector<std::string> statuses() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& payload : payloads) {
      const JsonValue* status = payload.find("status");
      out.push_back(status && status->is_string() ? status->as_string() : "");
    }
    return out;
  }
};

TEST_F(ClipFindingRun, ACloudRunRelaysProgressAndAnswersTheClipsOfClipsJson) {
  StartFake();
  SeenEvents events;
  std::vector<std::string> argv;
  std::vector<std::string> environment;
  // The worker's pid is published only while it runs, so its command line and environment are
  // picked up from inside an event; after the run there would be nothing left in /proc to read.
  const auto watcher = core::listen_event(std::string(core::kClipAnalysisProgressEvent), [&](const JsonValue&) {
    // The first successful look is enough. When no pid is set or the command line comes back
    // empty, the next event tries again.
    if (!argv.empty()) return;
    if (auto pid = core::current_clip_finding_pid().peek()) {
      argv = proc_strings(*pid, "cmdline");
      environment = proc_strings(*pid, "environ");
    }
  });
  base::set_session_log_path(root_ / "session.log");
  auto result = run_clip_analysis(Request("openai"));
  base::clear_session_log_path();
  core::unlisten_event(watcher);
  ASSERT_TRUE(result) << result.error();
  const std::string log = read_text(root_ / "session.log");
  EXPECT_NE(log.find("[INFO] Starting AI clip analysis (provider: openai, model: \"(default)\""), std::string::npos);
  EXPECT_NE(log.find("[INFO] AI analysis: {\"status\": \"calling_ai\", \"provider\": \"openai\""), std::string::npos);
  EXPECT_NE(log.find("[INFO] AI clip analysis complete"), std::string::npos);
  EXPECT_EQ(log.find(kKey), std::string::npos);
  EXPECT_EQ(result->provider, "openai");
  EXPECT_EQ(result->clips_found, result->clips.size());
  EXPECT_GT(result->clips.size(), 0u);
  // The answer has to be the same list that the worker left in the project cache, not a version
  // altered on the way.
  auto stored = model::read_json<std::vector<model::Clip>>(read_text(root_ / "cache" / "clips.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored.value(), result->clips);

  const auto statuses = events.statuses();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), "loading_transcript");
  EXPECT_EQ(statuses.back(), "complete");

  ASSERT_FALSE(argv.empty()) << "the worker's command line was not seen";
  for (const auto& argument : argv) EXPECT_EQ(argument.find(kKey), std::string::npos) << argument;
  // The whole entry is compared, name and value, which shows that the key reaches the worker
  // through its environment.
  EXPECT_NE(std::find(environment.begin(), environment.end(), std::string("REELVANE_PROVIDER_API_KEY=") + kKey),
            environment.end());
  // A finished run must withdraw its pid and its child registration; a pid left behind could later
  // belong to an unrelated process and be hit by a cancel.
  EXPECT_FALSE(core::current_clip_finding_pid().peek());
  EXPECT_TRUE(core::registered_child_pids().empty());
}

TEST_F(ClipFindingRun, TheWorkerKeepsItsInterpreterWhenAnotherPythonComesFirstOnThePath) {
  // Another Python's bin folder first on PATH, as a version manager puts it. An interpreter started under its
  // bare name looks that name up there to find its home, and would take that installation's standard library,
  // which cannot even start.
  const fs::path other = root_ / "other-python";
  fs::create_directories(other / "bin");
  std::ofstream(other / "bin" / "python3") << "#!/bin/sh\nexit 97\n";
  fs::permissions(other / "bin" / "python3", fs::perms::owner_all);
  // The library folder carries the interpreter's version in its name, for example python3.11 for
  // version 3.11, so the real one is asked. The empty end keeps a newline out of the path.
  auto version =
      core::run_captured(core::hidden_command("/usr/bin/python3")
                             .args({"-c", "import sys; print('python%d.%d' % sys.version_info[:2], end='')"}));
  ASSERT_TRUE(version) << version.error();
  const std::string library = version->stdout_text;
  fs::create_directories(other / "lib" / library / "encodings");
  // Python imports encodings and os while starting, so an interpreter that took this folder for
  // its home would stop before running the worker's script.
  std::ofstream(other / "lib" / library / "os.py") << "raise ImportError('the other standard library')\n";
  std::ofstream(other / "lib" / library / "encodings" / "__init__.py") << "raise ImportError('the other codecs')\n";
  platform::env_set("PATH", (other / "bin").string() + ":" + platform::env_get("PATH").value_or("/usr/bin:/bin"));
  StartFake();
  std::vector<std::string> argv;
  const auto watcher = core::listen_event(std::string(core::kClipAnalysisProgressEvent), [&](const JsonValue&) {
    if (!argv.empty()) return;
    if (auto pid = core::current_clip_finding_pid().peek()) argv = proc_strings(*pid, "cmdline");
  });
  auto result = run_clip_analysis(Request("openai"));
  core::unlisten_event(watcher);
  ASSERT_TRUE(result) << result.error();
  EXPECT_GT(result->clips.size(), 0u);
  ASSERT_FALSE(argv.empty()) << "the worker's command line was not seen";
  // The first argument must be the full path inside the runtime folder, as this is what spares the
  // interpreter a search along PATH.
  EXPECT_EQ(argv.front(), (fs::path(testing_support::binary_dir()) / "runtime/python/bin/python3").string());
}

TEST_F(ClipFindingRun, ALocalRunCountsItselfAndNamesTheTrackedServer) {
  StartFake();
  // The test's own pid stands for the model server because it is sure to belong to a live process
  // for the whole run.
  track_llm_server_pid(static_cast<std::uint32_t>(::getpid()));
  std::atomic<std::uint64_t> users_seen{0};
  std::vector<std::string> environment;
  const auto watcher = core::listen_event(std::string(core::kClipAnalysisProgressEvent), [&](const JsonValue&) {
    // The count is sampled during the run, where it must be 1; after the run it must be back at 0,
    // which the test reads directly.
    users_seen = local_ai_users().load();
    if (!environment.empty()) return;
    if (auto pid = core::current_clip_finding_pid().peek()) environment = proc_strings(*pid, "environ");
  });
  auto request = Request("local");
  request.api_key.reset();
  auto result = run_clip_analysis(request);
  core::unlisten_event(watcher);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(users_seen.load(), 1u);
  EXPECT_EQ(local_ai_users().load(), 0u);
  EXPECT_NE(std::find(environment.begin(), environment.end(), "REELVANE_LLM_SERVER_PID=" + std::to_string(::getpid())),
            environment.end());
  // Checks for the variable's name at the start of each entry, so even an empty key variable would
  // fail a run without a key.
  for (const auto& entry : environment) EXPECT_NE(entry.rfind("REELVANE_PROVIDER_API_KEY=", 0), 0u) << entry;
}

TEST_F(ClipFindingRun, AWorkerThatEndsWellWithoutReadableClipsIsAClearError) {
  // A stand-in interpreter in a runtime folder of its own: it ends with 0 after leaving the output (its third
  // argument, after the script and the transcript) missing or unreadable as clips.
  struct Case {
    const char* name;
    const char* body;
    const char* error_start;
  };
  // A missing file is a read error, while bad content is a parse error. The last body is valid
  // JSON but an object, and the clips file has to hold a list at its top level.
  const Case cases[] = {
      {"no file", "rm -f \"$3\"", "Failed to read clips: "},
      {"not JSON", "printf 'not json' > \"$3\"", "Failed to parse clips: "},
      {"not a list of clips", "printf '{\"clips\": []}' > \"$3\"", "Failed to parse clips: "},
  };
  const fs::path runtime = root_ / "runtime-root";
  fs::create_directories(runtime / "runtime/python/bin");
  const fs::path interpreter = runtime / "runtime/python/bin/python3";
  core::set_resource_dir_for_tests(runtime);
  for (const auto& c : cases) {
    // The temporary stream is closed at the end of the statement, so the script is complete before
    // it is started. A newly created file is not executable, hence the permissions afterwards.
    std::ofstream(interpreter) << "#!/bin/sh\n" << c.body << "\nexit 0\n";
    fs::permissions(interpreter, fs::perms::owner_all);
    auto result = run_clip_analysis(Request("gemini"));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().rfind(c.error_start, 0), 0u) << c.name << ": " << result.error();
  }
  core::set_resource_dir_for_tests(testing_support::binary_dir());
  EXPECT_FALSE(core::current_clip_finding_pid().peek());
}

// Every worker that may talk to the local model server finds it where the application runs it: the clip finder
// and the post-copy worker get the same address, from the application's port or the address it was given.
TEST_F(ClipFindingRun, EveryLocalModelWorkerGetsTheApplicationsServerAddress) {
  // A stand-in interpreter that notes its environment under its script's name, then fails.
  const fs::path runtime = root_ / "runtime-root";
  fs::create_directories(runtime / "runtime/python/bin");
  const fs::path interpreter = runtime / "runtime/python/bin/python3";
  // The first argument is the worker's script path, so a run of analyze_llm.py leaves
  // analyze_llm.py.env. Each run overwrites the note of the case before it.
  std::ofstream(interpreter) << "#!/bin/sh\nenv > \"" << root_.string() << "/$(basename \"$1\").env\"\nexit 1\n";
  fs::permissions(interpreter, fs::perms::owner_all);
  core::set_resource_dir_for_tests(runtime);
  // Gives nullopt when the worker never ran or did not get the variable, which no expected address
  // can equal.
  const auto address_seen_by = [&](std::string_view script) -> std::optional<std::string> {
    std::ifstream in(root_ / (std::string(script) + ".env"));
    std::optional<std::string> found;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("REELVANE_LOCAL_API_BASE=", 0) == 0) found = line.substr(line.find('=') + 1);
    }
    return found;
  };
  struct Case {
    const char* what;
    std::optional<std::string> port;     // REELVANE_LOCAL_AI_PORT of the application
    std::optional<std::string> address;  // REELVANE_LOCAL_API_BASE of the application
    std::string expected;
  };
  // The port only matters while no address is given, and a blank address counts as none: " " with
  // 48124 gives port 48124, while the last case ignores 48125 in favour of its address. With
  // neither set the port is 11435.
  const Case cases[] = {
      {"a port of its own", "48123", std::nullopt, "http://127.0.0.1:48123"},
      {"a blank address and a port", "48124", " ", "http://127.0.0.1:48124"},
      {"the default port", std::nullopt, std::nullopt, "http://127.0.0.1:11435"},
      {"an address given", "48125", "http://127.0.0.1:5999", "http://127.0.0.1:5999"},
  };
  for (const auto& c : cases) {
    for (const auto& [name, value] :
         {std::pair{"REELVANE_LOCAL_AI_PORT", c.port}, std::pair{"REELVANE_LOCAL_API_BASE", c.address}}) {
      if (value) {
        platform::env_set(name, *value);
      } else {
        // Unsetting matters as much as setting: otherwise the third case would still see the port
        // and the blank address of the second.
        platform::env_unset(name);
      }
    }
    auto request = Request("local");
    request.api_key.reset();
    EXPECT_FALSE(run_clip_analysis(request)) << c.what;
    CopyAlternativesRequest copy{.transcript = "We talk about the weather.",
                                 .current_headline = "Weather",
                                 .spoken_hook = "Look outside",
                                 .api_key = std::nullopt,
                                 .provider = "local",
                                 .model = std::nullopt};
    EXPECT_FALSE(generate_clip_copy_alternatives(copy)) << c.what;
    EXPECT_EQ(address_seen_by("analyze_llm.py"), c.expected) << c.what;
    EXPECT_EQ(address_seen_by("generate_clip_copy.py"), c.expected) << c.what;
  }
  core::set_resource_dir_for_tests(testing_support::binary_dir());
}

TEST_F(ClipFindingRun, FailuresAnswerTheWorkersTextOrTheUnexpectedExitAndGiveTheCountBack) {
  // The server answers the first call with status 401. The user must get the worker's own
  // explanation, not the provider's "bad key".
  StartFake(R"({"openai": [{"status": 401, "body": {"error": {"message": "bad key"}}}]})");
  auto refused = run_clip_analysis(Request("openai"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "AI analysis failed: The AI provider rejected this API key. Check that the key is valid, active, and "
            "belongs to the selected provider.");

  // Provider ids are passed on as written, so "Local" reaches the worker, which ends with code 2.
  // As it leaves no text of its own, the runner's general message is used.
  auto capital = run_clip_analysis(Request("Local"));
  ASSERT_FALSE(capital);
  // Only the start is fixed here, up to the category, whose value is left open.
  EXPECT_EQ(capital.error().rfind("AI analysis process exited unexpectedly (exit code 2; provider=Local; category=", 0),
            0u)
      << capital.error();
  EXPECT_EQ(local_ai_users().load(), 0u);

  auto local = Request("local");
  local.transcript_path = (root_ / "missing.json").string();
  auto failed = run_clip_analysis(local);
  ASSERT_FALSE(failed);
  // The run failed on the missing transcript, and its place in the count of local users must be
  // given back all the same.
  EXPECT_EQ(local_ai_users().load(), 0u);
}

TEST_F(ClipFindingRun, CancellingMidCallEndsTheWorkerAndLeavesNothingRunning) {
  // The reply is held back for 120 seconds, so the worker is still waiting for the provider when
  // the cancel comes.
  StartFake(R"({"openai": [{"answer": "[]", "delay": 120}]})");
  SeenEvents events;
  // Filled by the runner thread and read only after join(), so it needs no lock.
  std::optional<base::Result<model::FindClipsResult>> result;
  std::thread runner([&] { result.emplace(run_clip_analysis(Request("openai"))); });
  // Waiting for "chunk_started" makes sure that the worker is past loading the transcript and at
  // work on its first chunk.
  ASSERT_TRUE(eventually([&] {
    const auto statuses = events.statuses();
    return std::find(statuses.begin(), statuses.end(), "chunk_started") != statuses.end();
  }));
  // Read before the cancel, because the slot is empty again once the run has ended.
  const auto pid = core::current_clip_finding_pid().peek();
  ASSERT_TRUE(pid);
  core::cancel_clip_finding();
  runner.join();
  // Two checks in one: the runner did store a result, and that result is an error.
  ASSERT_TRUE(result && !*result);
  EXPECT_NE(result->error().find("AI analysis process exited unexpectedly (killed by signal 9; provider=openai;"),
            std::string::npos)
      << result->error();
  // A killed process keeps its /proc entry until its parent has waited for it, so the entry's
  // disappearance shows that the worker was reaped as well as stopped.
  EXPECT_TRUE(
      eventually([&] { return !fs::exists(fs::path("/proc") / std::to_string(*pid)); }, std::chrono::seconds(10)));
  EXPECT_FALSE(core::current_clip_finding_pid().peek());
  EXPECT_TRUE(core::registered_child_pids().empty());
}

TEST_F(ClipFindingRun, TheCommandReadsItsArgumentsAndAnswersTheResultRecord) {
  StartFake();
  core::register_commands(clip_finding_commands());
  struct Case {
    std::string args;
    std::string error;  // empty: a success
  };
  const std::string transcript = (root_ / "transcription.json").string();
  // The number of clips is an unsigned 32-bit value, so a fraction, a negative number and
  // 4294967296, one above the largest (4294967295), are refused with the argument's name in the
  // text. The last case succeeds against the fake server.
  const Case cases[] = {
      {R"({"duration": 600})",
       "invalid args `transcriptPath` for command `find_clips`: command find_clips missing "
       "required key transcriptPath"},
      {R"({"transcriptPath": "x", "duration": 600, "numClips": 3.5})",
       "invalid args `numClips` for command `find_clips`: invalid type: floating point `3.5`, expected u32"},
      {R"({"transcriptPath": "x", "duration": 600, "numClips": -1})",
       "invalid args `numClips` for command `find_clips`: invalid value: integer `-1`, expected u32"},
      {R"({"transcriptPath": "x", "duration": 600, "numClips": 4294967296})",
       "invalid args `numClips` for command `find_clips`: invalid value: integer `4294967296`, expected u32"},
      {R"({"transcriptPath": ")" + transcript + R"(", "duration": 600, "apiKey": "k", "numClips": 5})", ""},
  };
  for (const auto& c : cases) {
    std::promise<core::CommandAnswer> answered;
    core::CommandCall call;
    call.name = "find_clips";
    call.args = json(c.args);
    call.caller = core::CallerKind::AppTopLevelPage;
    // Capturing the local promise by reference works because get() below blocks until the answer
    // is in, before the promise goes out of scope.
    call.respond = [&answered](core::CommandAnswer answer) { answered.set_value(std::move(answer)); };
    core::invoke_handler(std::move(call));
    auto answer = answered.get_future().get();
    if (c.error.empty()) {
      ASSERT_TRUE(answer.ok) << answer.text;
      // The text is compared from its first character, so the field order is fixed too: clips
      // comes first in the record, and start first in each clip.
      EXPECT_EQ(answer.text.rfind("{\"clips\":[{\"start\":", 0), 0u) << answer.text;
      const auto reply = json(answer.text);
      // The arguments named no provider, so the answer has to show the default.
      EXPECT_EQ(reply.find("provider")->as_string(), "gemini");
      EXPECT_EQ(reply.find("clips_found")->as_unsigned(), reply.find("clips")->as_array().size());
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.text, c.error);
    }
  }
}

}  // namespace
}  // namespace ai
