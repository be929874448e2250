/*
 * Tests the control of the local model server and the commands that list, download and delete
 * models. Tables of pure rules come first and need no server. The LlmServerRun fixture then starts
 * the real server script with a fake engine, and puts other listeners on the same port to see what
 * is reused, stopped or left alone. The tracked process id, the owner, the generation and the exit
 * record live outside the fixture, so TearDown has to clean up between tests. LocalModelCommands
 * runs the model commands against a fake hub and captures progress lines and stop requests through
 * replaced service functions.
 */
#include "ai/llm_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "ai/llm_server_control.h"
#include "ai/local_models.h"
#include "base/log.h"
#include "core/events.h"
#include "core/jobs.h"
#include "core/native_events.h"
#include "core/script_store.h"
#include "model/json_reader.h"
#include "platform/env_store.h"
#include "platform/loopback.h"
#include "support/checkout.h"
#include "support/command_call.h"
#include "support/declared_events.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace ai {
namespace {

namespace fs = std::filesystem;
using model::JsonValue;
using testing_support::eventually;
using testing_support::read_file;
using testing_support::write_file;

// For literals known to parse: the result is unwrapped without a check.
JsonValue json(std::string_view text) { return model::parse_json(text).value(); }

bool process_gone(std::uint32_t pid) {
  // A zombie still has its /proc folder but no exe link.
  std::error_code error;
  (void)fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  // Any read error counts as gone, so this suits processes whose link the test may read, such as
  // its own children.
  return static_cast<bool>(error);
}

// Binds to port 0 so that the system picks a free port, then reads the number back. Nothing holds
// the port after the return, so the caller should put it to use soon.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string gguf_file(std::size_t size) {
  std::string data = "GGUF";
  // The length is passed because the literal holds zero bytes; built from the pointer alone, the
  // string would end after its first byte.
  data += std::string("\x03\0\0\0", 4);
  data.resize(size, '\0');
  return data;
}

// ---- Tables ---------------------------------------------------------------------------------------------------

TEST(LlmServerRules, ModelKeys) {
  for (const char* good : {"qwen-7b", "gemma-2b", "Qwen2.5-7B", "a", "x.y"})
    EXPECT_TRUE(is_valid_model_key(good)) << good;
  const std::string long_key(65, 'a');
  // A single inner dot is allowed, as in x.y, but a leading or doubled one is not, so a key cannot
  // climb out of a folder the way ../x would.
  for (const std::string& bad :
       {std::string(), std::string(".hidden"), std::string("a..b"), std::string("qwen_7b"), std::string("qwen 7b"),
        long_key, std::string("qw\xc3\xa9n"), std::string("../x"), std::string("a/b")}) {
    EXPECT_FALSE(is_valid_model_key(bad)) << bad;
  }
  // With the 65-letter case above, this pins the limit at exactly 64 characters.
  EXPECT_TRUE(is_valid_model_key(std::string(64, 'a')));
}

TEST(LlmServerRules, CpuVariantFollowsTheFeatureBitsAndTheSavedRegisterState) {
  // Bit positions as the processor reports them: these five come from CPUID leaf 1 in ECX, and
  // AVX2 from leaf 7 in EBX. kOsSaves is bits 1 and 2 of XCR0, the SSE and AVX register state that
  // the system saves on a context switch.
  constexpr std::uint32_t kFma = 1U << 12, kOsxsave = 1U << 27, kXsave = 1U << 26, kAvx = 1U << 28, kF16c = 1U << 29;
  constexpr std::uint32_t kAvx2 = 1U << 5;
  constexpr std::uint64_t kOsSaves = 0b110;
  struct Case {
    const char* name;
    platform::CpuFeatureBits bits;
    std::string_view variant;
  };
  const std::uint32_t all = kFma | kOsxsave | kXsave | kAvx | kF16c;
  // The best variant needs AVX, AVX2, FMA and F16C together; losing one of the last three drops
  // the result to avx. The mask 0b010 lacks the AVX state bit of 0b110, so AVX registers would not
  // survive a context switch and the result is sse, whatever the processor offers.
  const Case cases[] = {
      {"everything", {all, kAvx2, kOsSaves}, "default"},
      {"AVX without FMA", {all & ~kFma, kAvx2, kOsSaves}, "avx"},
      {"AVX without AVX2", {all, 0, kOsSaves}, "avx"},
      {"without F16C", {all & ~kF16c, kAvx2, kOsSaves}, "avx"},
      {"OS does not save AVX state", {all, kAvx2, 0b010}, "sse"},
      {"no OSXSAVE", {all & ~kOsxsave, kAvx2, kOsSaves}, "sse"},
      {"nothing", {0, 0, 0}, "sse"},
  };
  for (const auto& c : cases) EXPECT_EQ(llama_cpu_variant_for(c.bits), c.variant) << c.name;
  const std::string_view here = llama_cpu_variant();
  // The processor of the test machine is not known here, so the check is that the answer is one of
  // the three names.
  EXPECT_TRUE(here == "default" || here == "avx" || here == "sse");
}

TEST(LlmServerRules, StopReasons) {
  // Blanks at the edges are trimmed before the check, so a trailing tab still gives tab. What is
  // left must pass as a code: a capital letter, an inner space, an empty text or a 65th character
  // turns the whole reason into unspecified, and nothing is shortened or repaired.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "unspecified"},
      {std::string("model_deleted"), "model_deleted"},
      {std::string("  app_closing "), "app_closing"},
      {std::string("Model_deleted"), "unspecified"},
      {std::string("two words"), "unspecified"},
      {std::string(64, 'a'), std::string(64, 'a')},
      {std::string(65, 'a'), "unspecified"},
      {std::string(""), "unspecified"},
      {std::string("tab\t"), "tab"},
  };
  for (const auto& [reason, expected] : cases) EXPECT_EQ(normalize_stop_reason(reason), expected);
}

TEST(LlmServerRules, ExitTexts) {
  EXPECT_EQ(llm_server_exit_text({0, 0}), "exit code 0 (0x00000000)");
  // The hexadecimal form is the same 32 bits read as unsigned: 4294967296 - 1073741795 =
  // 3221225501, which is 0xC000001D.
  EXPECT_EQ(llm_server_exit_text({-1073741795, 0}), "exit code -1073741795 (0xC000001D)");
  // With no exit code, the second member, the signal, makes the text.
  EXPECT_EQ(llm_server_exit_text({std::nullopt, 9}), "terminated by signal 9 (SIGKILL)");
}

TEST(LlmServerRules, ModelReadyPayload) {
  EXPECT_EQ(model_ready_status_payload(json(R"({"status":"model_ready","using_gpu":true,"gpu_layers":-1,
      "device_preference":"cuda","gpu_engine_error":"x"})")),
            json(R"({"status":"ready","using_gpu":true,"gpu_layers":-1,"device_preference":"cuda",
                     "gpu_engine_error":"x"})"));
  // A member of the wrong type falls back to its default instead of failing the payload. The
  // gpu_layers value is 2^64 - 1, more than a signed 64-bit integer holds, so it becomes 0, as
  // does the fraction 2.5 below. The engine error is passed on whatever its shape.
  EXPECT_EQ(model_ready_status_payload(json(R"({"status":"model_ready","using_gpu":"yes",
      "gpu_layers":18446744073709551615,"device_preference":7,"gpu_engine_error":{"a":1}})")),
            json(R"({"status":"ready","using_gpu":false,"gpu_layers":0,"device_preference":"auto",
                     "gpu_engine_error":{"a":1}})"));
  EXPECT_EQ(model_ready_status_payload(json(R"({"status":"model_ready","gpu_layers":2.5})")),
            json(R"({"status":"ready","using_gpu":false,"gpu_layers":0,"device_preference":"auto",
                     "gpu_engine_error":null})"));
}

TEST(LocalModelRules, FreedMegabytesComeFromTheLastObjectLine) {
  EXPECT_EQ(freed_megabytes("{\"status\": \"deleted\", \"key\": \"q\", \"freed_mb\": 4466.1}\n"), 4466.1);
  // The last object line wins even when it is indented, so the result is 0 and not the 1 of the
  // first line.
  EXPECT_EQ(freed_megabytes("{\"freed_mb\": 1}\nnoise\n  {\"freed_mb\": 0}\n"), 0);
  // Carriage returns and blank lines at the end are skipped on the way back to the object.
  EXPECT_EQ(freed_megabytes("{\"freed_mb\": 7}\r\n\r\n"), 7);
  // A number given as text, broken JSON and empty output all come to 0 and not to an error.
  EXPECT_EQ(freed_megabytes("{\"freed_mb\": \"7\"}\n"), 0);
  EXPECT_EQ(freed_megabytes("{broken\n"), 0);
  EXPECT_EQ(freed_megabytes(""), 0);
}

// ---- The real server script with the stand-in engine --------------------------------------------------------

class LlmServerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    models_ = root_ / "data" / "reelvane" / "models";
    fs::create_directories(models_);
    // The one model file on disk, so that a start finds something to load.
    write_file(models_ / "Qwen2.5-3B-Instruct-Q4_K_M.gguf", gguf_file(4096));
    platform::env_reload_from_process();
    core::set_resource_dir_for_tests(testing_support::binary_dir());
    // Puts the fakes on Python's module search path, where the script's imports find them.
    platform::env_set("PYTHONPATH", testing_support::source_dir() + "/tests/fakes");
    platform::env_set("FAKE_LLAMA_LOG", (root_ / "llama.jsonl").string());
    // A base address inherited from the environment could lead the code away from the port chosen
    // below.
    platform::env_unset("REELVANE_LOCAL_API_BASE");
    port_ = free_port();
    // Each test has its own port, which keeps it apart from a server already running on the
    // machine.
    platform::env_set(kLlmServerPortVariable, std::to_string(port_));
    listener_ = core::listen_event(std::string(core::kLlmServerStatusEvent), [this](const JsonValue& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back(payload);
    });
  }

  void TearDown() override {
    // The listener captures this, so it is removed before the shutdown below can emit into a
    // fixture that is about to go.
    core::unlisten_event(listener_);
    // The planted listeners end before the shutdown, which then deals with nothing but a server of
    // ours. Waiting for the child also reaps it, so no zombie is left.
    if (foreign_pid_ > 0) {
      ::kill(foreign_pid_, SIGKILL);
      ::waitpid(foreign_pid_, nullptr, 0);
    }
    if (other_instance_) {
      other_instance_->kill_tree();
      other_instance_->wait();
    }
    shutdown_llm_server("test_end");
    // The process id and the owner are shared by the whole test program; left set, they would
    // change what the next test sees as running.
    clear_llm_server_pid();
    set_llm_server_owner(std::nullopt);
    platform::env_reload_from_process();
    ::unsetenv("XDG_DATA_HOME");
  }

  // Returns a copy, so callers can walk it without the lock while further events arrive.
  std::vector<JsonValue> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Looks through all events so far and not just the newest, so a later status cannot hide that
  // ready was reached.
  bool saw_ready() {
    for (const auto& event : events()) {
      if (event.find("status")->as_string() == "ready") return true;
    }
    return false;
  }

  // A program other than ours listening on the port.
  void StartForeignListener() {
    foreign_pid_ = ::fork();
    if (foreign_pid_ == 0) {
      // The program never accepts, yet a connect succeeds, because the kernel completes
      // connections into the backlog once listen has run. The sleep bounds its life should nobody
      // kill it.
      const std::string program = "import socket, time; s = socket.socket(); s.bind(('127.0.0.1', " +
                                  std::to_string(port_) + ")); s.listen(); time.sleep(120)";
      ::execl("/usr/bin/python3", "/usr/bin/python3", "-c", program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The fork returns well before Python has bound the port, so the helper waits for the port
    // itself.
    ASSERT_TRUE(eventually([&] { return platform::loopback_port_accepts(port_); }));
  }

  // A listener on the port that no process holds in its descriptors: its socket was sent over a local socket
  // pair and waits there, undelivered, so no owner can be found (as with another user's program).
  void StartOwnerlessListener() {
    foreign_pid_ = ::fork();
    if (foreign_pid_ == 0) {
      // Both ends of the pair must stay open while the program sleeps: closing them would drop the
      // queued socket and with it the listener.
      const std::string program =
          "import socket, time\n"
          "s = socket.socket(); s.bind(('127.0.0.1', " +
          std::to_string(port_) +
          ")); s.listen(64)\n"
          "a, b = socket.socketpair()\n"
          "socket.send_fds(a, [b'x'], [s.fileno()]); s.close()\n"
          "time.sleep(120)\n";
      ::execl("/usr/bin/python3", "/usr/bin/python3", "-c", program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Both conditions are needed. The port accepts as soon as listen has run, but until s.close()
    // the Python process still holds the socket and would be found as its owner.
    ASSERT_TRUE(eventually(
        [&] { return platform::loopback_port_accepts(port_) && !platform::loopback_listener_pid(port_).has_value(); }));
  }

  // The local model server of another instance of the application, one that runs under another home (so from
  // that home's copy of the scripts), on the port.
  void StartOtherInstancesServer() {
    const fs::path scripts = root_ / "other-home" / "scripts";
    fs::create_directories(scripts.parent_path());
    // The copied script answers just as ours would. What sets the server apart is the path it runs
    // from and that its process is not tracked here.
    fs::copy(fs::path(testing_support::source_dir()) / "scripts", scripts, fs::copy_options::recursive);
    core::Command command = core::hidden_command("/usr/bin/python3");
    command.args({(scripts / "llm_server.py").string(), "--port", std::to_string(port_), "--device", "cpu"});
    command.stdout_to(core::ChildStdio::Null);
    auto spawned = command.spawn();
    ASSERT_TRUE(spawned.ok()) << spawned.error();
    other_instance_ = std::move(spawned).value();
    ASSERT_TRUE(eventually([&] { return platform::loopback_port_accepts(port_); }));
  }

  testing_support::TempDir root_;
  core::ChildHandle other_instance_;
  fs::path models_;
  std::uint16_t port_ = 0;
  // -1 means no child. TearDown tests for a positive value, because kill with -1 would signal
  // every process the user is allowed to signal.
  pid_t foreign_pid_ = -1;
  std::uint64_t listener_ = 0;
  std::mutex mutex_;
  std::vector<JsonValue> events_;                 // guarded by mutex_
  testing_support::DeclaredEventCheck declared_;  // the server's status events hold to their declaration
};

TEST_F(LlmServerRun, StartsReusesAndStopsTheServerLeavingNoProcess) {
  // The members are the owner, the model key and the device, as the checks below show. The blanks
  // around the key must be trimmed, or the plain qwen-3b of the second request would not match
  // this server.
  auto started = start_llm_server({std::string("screen-1"), std::string(" qwen-3b "), std::string("cpu")});
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started.value(), "started");
  const auto pid = tracked_llm_server_pid();
  ASSERT_TRUE(pid);
  // Kept for comparison after the second start: an unchanged generation shows that no new process
  // was spawned.
  const std::uint64_t generation = llm_server_generation();
  ASSERT_TRUE(eventually([&] { return saw_ready(); }));
  EXPECT_EQ(llm_server_owner(), "screen-1");

  // The same request reuses it; a health check emits the server's state.
  auto again = start_llm_server({std::string("screen-2"), std::string("qwen-3b"), std::string("cpu")});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value(), "already_running");
  EXPECT_EQ(llm_server_generation(), generation);
  // Reuse hands the server to the newest caller, which is what makes the stop from screen-1 below
  // a late one.
  EXPECT_EQ(llm_server_owner(), "screen-2");
  EXPECT_EQ(events().back(), json(R"({"status":"ready","using_gpu":false,"gpu_layers":0,"device_preference":"cpu",
                                      "gpu_engine_error":null})"));

  // A late stop of an earlier screen is ignored; the owner's stop ends the process.
  ASSERT_TRUE(stop_llm_server({std::string("user_left"), false, std::string("screen-1")}).ok());
  // An ignored stop still answers ok, so it takes the open port to show that the server lives on.
  EXPECT_TRUE(platform::loopback_port_accepts(port_));
  {
    // While this object is in scope the local model counts as in use, and a stop with its second
    // member set to true is passed over even for the owner. The block ends that use before the
    // real stop below.
    LocalAiUse analysis;
    ASSERT_TRUE(stop_llm_server({std::string("model_deleted"), true, std::string("screen-2")}).ok());
    EXPECT_TRUE(platform::loopback_port_accepts(port_));
    EXPECT_EQ(llm_server_owner(), "screen-2");
  }
  // A reason that fails the rules does not fail the command; the exit text below shows it noted as
  // unspecified.
  auto stopped = testing_support::call_command(
      "stop_llm_server", testing_support::json_args({{"reason", "Not Valid"}, {"owner", "screen-2"}}));
  ASSERT_TRUE(stopped.ok) << stopped.text;
  EXPECT_EQ(stopped.text, "null");
  // The port must be closed and the record cleared by the time the call returns. The end of the
  // process and its exit text may follow a little later, so those are polled.
  EXPECT_FALSE(platform::loopback_port_accepts(port_));
  EXPECT_FALSE(tracked_llm_server_pid());
  EXPECT_FALSE(llm_server_owner());
  ASSERT_TRUE(eventually([&] { return process_gone(*pid); }));
  ASSERT_TRUE(eventually([&] { return llm_server_exit_info().has_value(); }));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves room for text after the first line. Exit code 0 shows that the server ended by itself
  // on request and was not killed.
  EXPECT_EQ(llm_server_exit_info()->rfind("exit code 0 (0x00000000); stopped by Reelvane: unspecified\n", 0), 0u)
      << *llm_server_exit_info();
}

TEST_F(LlmServerRun, AServerForAnotherDeviceOrModelIsReplaced) {
  ASSERT_EQ(start_llm_server({std::nullopt, std::nullopt, std::string("cpu")}).value(), "started");
  const auto first = *tracked_llm_server_pid();
  ASSERT_TRUE(eventually([&] { return saw_ready(); }));
  // The running server fits neither the model key nor the device of this request, so it has to go.
  auto replaced = start_llm_server({std::nullopt, std::string("qwen-3b"), std::string("CUDA")});
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  EXPECT_EQ(replaced.value(), "started");
  EXPECT_NE(*tracked_llm_server_pid(), first);
  EXPECT_TRUE(eventually([&] { return process_gone(first); }));
  const std::string log = read_file(root_ / "llama.jsonl");
  // The fake engine's log shows what reached it: the cpu request must arrive as zero GPU layers.
  EXPECT_NE(log.find("\"n_gpu_layers\": 0"), std::string::npos);
}

TEST_F(LlmServerRun, AKilledServerIsReportedWithItsExitAndThenCleared) {
  ASSERT_EQ(start_llm_server({}).value(), "started");
  const auto pid = *tracked_llm_server_pid();
  ASSERT_TRUE(eventually([&] { return saw_ready(); }));
  // The kill comes from outside the control code, which therefore has to notice the end by itself
  // and record it with no stop reason.
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return llm_server_exit_info().has_value(); }));
  auto info = testing_support::call_command("get_llm_server_exit_info");
  ASSERT_TRUE(info.ok);
  // The command answers JSON, so the text opens with a quote and its line break is a backslash and
  // an n. The direct call below compares with a real line break.
  EXPECT_EQ(info.text.rfind("\"terminated by signal 9 (SIGKILL)\\n", 0), 0u) << info.text;
  // Finding nothing left to stop counts as success and still clears the tracked process id.
  EXPECT_TRUE(shutdown_llm_server("transcription_start"));
  EXPECT_FALSE(tracked_llm_server_pid());
  // A stop that found nothing running adds no note to the earlier exit.
  EXPECT_EQ(llm_server_exit_info()->rfind("terminated by signal 9 (SIGKILL)\n", 0), 0u);
}

TEST_F(LlmServerRun, AServerThatDiesDuringStartUpFailsTheStartWithItsStandardError) {
  // With a home folder that does not exist, the interpreter cannot find its standard library and
  // exits before the script runs.
  platform::env_set("PYTHONHOME", (root_ / "no-python-home").string());
  auto started = start_llm_server({});
  ASSERT_FALSE(started.ok());
  // The caller gets a fixed error; the exit code and the standard error text are kept apart in the
  // exit info.
  EXPECT_EQ(started.error(), kLocalServerExited);
  const auto info = llm_server_exit_info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->rfind("exit code 1 (0x00000001)\n", 0), 0u) << *info;
  EXPECT_NE(info->find("encodings"), std::string::npos) << *info;  // the interpreter's own complaint
  EXPECT_TRUE(shutdown_llm_server("unspecified"));
  EXPECT_FALSE(tracked_llm_server_pid());
}

TEST_F(LlmServerRun, AServerThatHasNotOpenedItsPortIsStoppedNotReportedStopped) {
  // Stands in for a server between spawn and listen: a tracked child of ours that never opens the port.
  core::Command command = core::hidden_command("/bin/sleep");
  command.arg("60");
  auto child = command.spawn().value();
  // Sets up the shared record by hand: a new generation, an empty exit record, then the tracked
  // process id. The waiter reports under this generation, so its text belongs to this child and
  // not to an earlier server.
  const std::uint64_t generation = next_llm_server_generation();
  reset_llm_server_exit_record();
  track_llm_server_pid(child->pid());
  // Without a wait, the killed child would stay a zombie and no exit would be recorded. The thread
  // is joined before the exit text is read, so the record is complete by then.
  std::thread waiter([child, generation] { record_llm_server_exit(generation, llm_server_exit_text(child->wait())); });
  // A closed port must not be taken for nothing to stop: the tracked process id shows that a child
  // is still there.
  EXPECT_TRUE(shutdown_llm_server("transcription_start"));
  EXPECT_FALSE(tracked_llm_server_pid());
  waiter.join();
  // Nothing can answer a shutdown request here, so the child ends by signal 9, and the reason
  // given to the stop is added to the exit text.
  EXPECT_EQ(*llm_server_exit_info(), "terminated by signal 9 (SIGKILL); stopped by Reelvane: transcription_start\n");
  EXPECT_TRUE(child->try_wait().has_value());
}

TEST_F(LlmServerRun, AServerOfOursThatIgnoresTheShutdownIsKilled) {
  // A tracked child of ours that listens on the port but never answers /shutdown.
  core::Command command = core::hidden_command("/usr/bin/python3");
  // Connects succeed but no request is ever read, so asking politely gets no answer and the stop
  // must go on to a kill.
  command.args({"-c", "import socket, time; s = socket.socket(); s.bind(('127.0.0.1', " + std::to_string(port_) +
                          ")); s.listen(); time.sleep(120)"});
  auto child = command.spawn().value();
  const std::uint64_t generation = next_llm_server_generation();
  reset_llm_server_exit_record();
  track_llm_server_pid(child->pid());
  std::thread waiter([child, generation] { record_llm_server_exit(generation, llm_server_exit_text(child->wait())); });
  // Without this wait the stop could come before the port is open, which is the case of the test
  // above and not this one.
  ASSERT_TRUE(eventually([&] { return platform::loopback_port_accepts(port_); }));
  EXPECT_TRUE(shutdown_llm_server("app_closing"));
  waiter.join();
  EXPECT_FALSE(tracked_llm_server_pid());
  EXPECT_FALSE(platform::loopback_port_accepts(port_));
  EXPECT_EQ(*llm_server_exit_info(), "terminated by signal 9 (SIGKILL); stopped by Reelvane: app_closing\n");
}

TEST_F(LlmServerRun, AServerOfOursThatIsSlowToAnswerIsKeptNotRestarted) {
  // A tracked child of ours on the port, busy: each /health is answered, on a thread of its own, 3 seconds late
  // (later than the first ask waits); /shutdown is never answered.
  const std::string program =
      "import json, socket, sys, threading, time\n"
      "def serve(connection):\n"
      "    head = b''\n"
      "    while b'\\r\\n\\r\\n' not in head:\n"
      "        chunk = connection.recv(4096)\n"
      "        if not chunk:\n"
      "            break\n"
      "        head += chunk\n"
      "    if head.startswith(b'GET /health '):\n"
      "        time.sleep(3)\n"
      "        body = json.dumps({'status': 'ready', 'device_preference': 'cpu', 'model_key': None,\n"
      "                           'gpu_layers': 0, 'using_gpu': False}).encode()\n"
      "        try:\n"
      "            connection.sendall(b'HTTP/1.0 200 OK\\r\\nContent-Length: %d\\r\\n\\r\\n%s' % (len(body), body))\n"
      "        except OSError:\n"
      "            pass\n"
      "        connection.close()\n"
      "listener = socket.socket()\n"
      "listener.bind(('127.0.0.1', int(sys.argv[1])))\n"
      "listener.listen(16)\n"
      "while True:\n"
      "    threading.Thread(target=serve, args=(listener.accept()[0],), daemon=True).start()\n";
  core::Command command = core::hidden_command("/usr/bin/python3");
  command.args({"-c", program, std::to_string(port_)});
  auto child = command.spawn().value();
  const std::uint64_t generation = next_llm_server_generation();
  reset_llm_server_exit_record();
  track_llm_server_pid(child->pid());
  std::thread waiter([child, generation] { record_llm_server_exit(generation, llm_server_exit_text(child->wait())); });
  ASSERT_TRUE(eventually([&] { return platform::loopback_port_accepts(port_); }));

  // The first ask gives up before the 3 seconds are over, so the start must ask again instead of
  // taking silence for a dead server. The late answer says cpu and no model key, which fits this
  // request, so the server is reused.
  auto started = start_llm_server({std::string("screen"), std::nullopt, std::string("cpu")});
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started.value(), "already_running");
  EXPECT_EQ(tracked_llm_server_pid(), child->pid());
  EXPECT_EQ(llm_server_generation(), generation);
  // try_wait holds a value once the child has ended, so an empty one means that it still runs.
  EXPECT_FALSE(child->try_wait().has_value());
  ASSERT_FALSE(events().empty());
  EXPECT_EQ(events().back().text_of("status"), "ready");

  // The program leaves /shutdown unanswered, so a kill has to end it. The join below would hang if
  // the child were left alive.
  EXPECT_TRUE(shutdown_llm_server("app_closing"));
  waiter.join();
}

TEST_F(LlmServerRun, AForeignProgramOnThePortIsReportedAndNeverKilled) {
  StartForeignListener();
  auto started = start_llm_server({std::string("screen"), std::nullopt, std::nullopt});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), kLocalPortInUse);
  // The process behind the port can be found here, so the result carries its id along with the
  // verdict.
  EXPECT_EQ(find_llm_server_pid().holder, PortHolder::Foreign);
  EXPECT_EQ(find_llm_server_pid().pid, static_cast<std::uint32_t>(foreign_pid_));
  // A server of ours that crashed, then another program took the port: the record is cleared, the program stays.
  track_llm_server_pid(4'000'000);
  // Recorded under the current generation, so it counts as the exit of the server tracked just
  // above.
  record_llm_server_exit(llm_server_generation(), "exit code 1 (0x00000001)");
  // True means that nothing of ours is left running, not that the port is free.
  EXPECT_TRUE(shutdown_llm_server("app_closing"));
  EXPECT_FALSE(tracked_llm_server_pid());
  // With WNOHANG, waitpid gives 0 while the child runs; if it had been killed, the call would give
  // its process id.
  EXPECT_EQ(::waitpid(foreign_pid_, nullptr, WNOHANG), 0);
  EXPECT_TRUE(platform::loopback_port_accepts(port_));
}

TEST_F(LlmServerRun, AnotherInstancesServerIsNeitherUsedNorAskedToStop) {
  StartOtherInstancesServer();
  auto started = start_llm_server({std::string("screen"), std::nullopt, std::string("cpu")});
  ASSERT_FALSE(started.ok()) << started.value();
  EXPECT_EQ(started.error(), kLocalPortInUse);
  EXPECT_FALSE(tracked_llm_server_pid());
  // The stops of a quit and of a transcription start send it nothing: it goes on serving.
  EXPECT_TRUE(shutdown_llm_server("app_closing"));
  EXPECT_TRUE(shutdown_llm_server("transcription_start"));
  EXPECT_FALSE(other_instance_->try_wait().has_value());
  // Asks for a whole HTTP answer and not just a connect, because a server told to stop might still
  // accept for a moment.
  const auto health = platform::loopback_exchange(
      port_, "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n", std::chrono::seconds(60));
  ASSERT_TRUE(health.ok()) << health.error();
  EXPECT_EQ(health->rfind("HTTP/1.0 200 ", 0), 0u) << *health;
}

TEST_F(LlmServerRun, AHolderWhoseOwnerCannotBeFoundIsAnotherProgram) {
  StartOwnerlessListener();
  // The lookup can only say unknown, and the control code turns that into foreign: a holder not
  // shown to be ours is left alone.
  EXPECT_EQ(platform::loopback_listener_owner(port_).holder, platform::ListenerHolder::Unknown);
  EXPECT_EQ(find_llm_server_pid().holder, PortHolder::Foreign);
  auto started = start_llm_server({std::string("screen"), std::nullopt, std::nullopt});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), kLocalPortInUse);
  EXPECT_FALSE(tracked_llm_server_pid());
  // Stopping leaves it alone and reports nothing of ours left.
  EXPECT_TRUE(shutdown_llm_server("app_closing"));
  EXPECT_EQ(::waitpid(foreign_pid_, nullptr, WNOHANG), 0);
  EXPECT_TRUE(platform::loopback_port_accepts(port_));
}

TEST_F(LlmServerRun, RefusalsComeBeforeAnythingIsStarted) {
  // The generation moves with each new server, so equal values at the end show that nothing was
  // spawned, not even something that has already ended.
  const std::uint64_t spawned = llm_server_generation();
  for (const char* key : {".qwen", "a..b", "qwen_7b"}) {
    auto started = start_llm_server({std::nullopt, std::string(key), std::nullopt});
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), kLocalModelSelectionInvalid);
  }
  // The flag is shared by the whole program. It is lowered right after the call and before the
  // assertions, so a failed one cannot leave later tests busy.
  core::transcription_run_flag().store(true);
  auto busy = start_llm_server({});
  core::transcription_run_flag().store(false);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), kLocalModelBusy);
  EXPECT_EQ(llm_server_generation(), spawned);
  EXPECT_TRUE(events().empty());
  // A model key of the wrong JSON type must fail the command and not pass for an absent one.
  auto command = testing_support::call_command("start_llm_server", testing_support::json_args({{"modelKey", 7}}));
  EXPECT_FALSE(command.ok);
}

// ---- The local model commands with the stand-in hub ---------------------------------------------------------

class LocalModelCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::env_reload_from_process();
    core::set_resource_dir_for_tests(testing_support::binary_dir());
    platform::env_set("PYTHONPATH", testing_support::source_dir() + "/tests/fakes");
    // Moves the home folder into the temporary one, so whatever the scripts keep there stays away
    // from the user's own files.
    platform::env_set("HOME", root_.path().string());
    fs::create_directories(root_ / "models");
    // Starts from the default services and replaces just what the tests redirect or watch, so the
    // rest runs as usual.
    services_ = default_local_model_services();
    services_.models_dir = [this] { return root_ / "models"; };
    services_.emit_progress = [this](const JsonValue& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
    // Notes the reason and answers true, as if the stop had worked; no server runs in these tests.
    services_.stop_server_if_idle = [this](std::string_view reason) {
      std::lock_guard lock(mutex_);
      stops_.emplace_back(reason);
      return true;
    };
  }
  void TearDown() override { platform::env_reload_from_process(); }

  // Writes the fake hub's behaviour as JSON. A second call replaces the file, so a test can change
  // the hub between two commands.
  void Hub(std::string_view script) {
    write_file(root_ / "hub.json", script);
    platform::env_set("FAKE_HF_SCRIPT", (root_ / "hub.json").string());
  }
  std::vector<std::string> statuses() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& line : lines_) out.push_back(line.find("status")->as_string());
    return out;
  }
  std::vector<std::string> stops() {
    std::lock_guard lock(mutex_);
    return stops_;
  }

  testing_support::TempDir root_;
  LocalModelServices services_;
  std::mutex mutex_;
  std::vector<JsonValue> lines_;    // guarded by mutex_
  std::vector<std::string> stops_;  // guarded by mutex_
};

TEST_F(LocalModelCommands, ListDownloadAndDelete) {
  // With the hub offline the list must still come back in full; what is lost is the sizes, which
  // are null.
  Hub(R"({"model_info_error": "offline"})");
  auto listed = list_local_models(services_);
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->as_array().size(), 7u);
  for (const auto& entry : listed->as_array()) EXPECT_TRUE(entry.find("size_mb")->is_null());

  Hub(R"({"files": {"Qwen2.5-1.5B-Instruct-Q4_K_M.gguf": 200000}})");
  auto downloaded = download_ai_engine("qwen-1.5b", services_);
  ASSERT_TRUE(downloaded.ok()) << downloaded.error();
  const fs::path model = root_ / "models" / "Qwen2.5-1.5B-Instruct-Q4_K_M.gguf";
  EXPECT_EQ(downloaded.value(), model.string());
  EXPECT_EQ(fs::file_size(model), 200000u);
  const auto seen = statuses();
  // The number of progress lines in between can vary, so the test fixes the first, the last and a
  // lower bound.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), "not_found");
  EXPECT_EQ(seen.back(), "complete");
  EXPECT_EQ(stops(), std::vector<std::string>{"model_download_finished"});
  // The finished download must leave no process id behind for a later cancel to act on.
  EXPECT_FALSE(core::current_download_pid().peek());

  auto freed = delete_local_model("qwen-1.5b", services_);
  ASSERT_TRUE(freed.ok()) << freed.error();
  EXPECT_DOUBLE_EQ(freed.value(), 0.2);
  EXPECT_FALSE(fs::exists(model));
  auto again = delete_local_model("qwen-1.5b", services_);
  ASSERT_TRUE(again.ok());
  // Deleting a model that is not there succeeds and frees nothing.
  EXPECT_EQ(again.value(), 0.0);
  // One stop comes from the download and one from each deletion, including the one that found no
  // file.
  EXPECT_EQ(stops().size(), 3u);
}

TEST_F(LocalModelCommands, FailuresAnswerTheirTexts) {
  Hub("{}");
  auto unknown = download_ai_engine("mystery", services_);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Unknown model: mystery");
  // An unknown model also reaches the progress listener, as a single error line.
  EXPECT_EQ(statuses(), std::vector<std::string>{"error"});
  auto refused = delete_local_model("_", services_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Delete failed: ");
  // The delivered size is off by one byte, and even that must be refused and the file removed.
  Hub(R"({"files": {"Qwen2.5-1.5B-Instruct-Q4_K_M.gguf": 100000}, "download": {"size_delta": -1}})");
  auto short_file = download_ai_engine("qwen-1.5b", services_);
  ASSERT_FALSE(short_file.ok());
  EXPECT_EQ(short_file.error(), "The AI model download was incomplete (size_mismatch). Please download it again.");
  EXPECT_FALSE(fs::exists(root_ / "models" / "Qwen2.5-1.5B-Instruct-Q4_K_M.gguf"));
  // None of the failures above got as far as asking the server to stop.
  EXPECT_TRUE(stops().empty());
  // Works on a copy, so the missing Python affects this one call and leaves the fixture's services
  // as they were.
  auto no_python = services_;
  no_python.find_python = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(list_local_models(no_python).error().rfind("[runtime_incomplete]", 0), 0u);
}

TEST_F(LocalModelCommands, AMissingHubPackageIsNamedWithTheWayToInstallItAndLogged) {
  const fs::path blocked = root_ / "without-hub";
  fs::create_directories(blocked);
  // PYTHONPATH is searched before the installed packages, so this module hides a real one of the
  // same name and raises on import.
  write_file(blocked / "huggingface_hub.py",
             "raise ModuleNotFoundError(\"No module named 'huggingface_hub'\", name='huggingface_hub')\n");
  platform::env_set("PYTHONPATH", blocked.string());
  base::set_session_log_path(root_ / "session.log");
  auto failed = download_ai_engine("qwen-1.5b", services_);
  // Cleared before the assertions, so a fatal one cannot leave later tests logging into a folder
  // that is gone.
  base::clear_session_log_path();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            "The engine module 'huggingface_hub' is missing. Run `make deps` with internet access to install it, "
            "then try again.");
  const std::string text = read_file(root_ / "session.log");
  // The user's text names the remedy, while the log keeps the Python error itself.
  EXPECT_NE(text.find("[ERROR] AI engine download failed: ModuleNotFoundError: No module named 'huggingface_hub'"),
            std::string::npos)
      << text;
}

TEST_F(LocalModelCommands, ACancelledDownloadLeavesNoFileUnderTheModelsName) {
  // The delay for each chunk keeps the transfer running long enough to be cancelled midway.
  Hub(R"({"files": {"Qwen2.5-1.5B-Instruct-Q4_K_M.gguf": 6553600}, "download": {"chunk_delay": 0.05}})");
  // The call blocks until the download ends, so it runs on another thread while this one waits and
  // cancels.
  auto running = std::async(std::launch::async, [this] { return download_ai_engine("qwen-1.5b", services_); });
  // Three downloading lines prove that data was flowing, so the cancel hits a transfer in progress
  // and not one about to start.
  ASSERT_TRUE(eventually([&] {
    const auto seen = statuses();
    return std::count(seen.begin(), seen.end(), "downloading") >= 3;
  }));
  auto cancelled = testing_support::call_command("cancel_ai_download");
  EXPECT_TRUE(cancelled.ok);
  auto result = running.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Download cancelled or failed");
  EXPECT_FALSE(fs::exists(root_ / "models" / "Qwen2.5-1.5B-Instruct-Q4_K_M.gguf"));
  EXPECT_FALSE(core::current_download_pid().peek());
  // The cancelled child must also leave the list of registered processes, not just the download
  // slot.
  EXPECT_TRUE(core::registered_child_pids().empty());
  EXPECT_TRUE(stops().empty());
}

TEST_F(LocalModelCommands, TheCommandsAreRegistered) {
  auto refused = testing_support::call_command("delete_local_model", testing_support::json_args({}));
  EXPECT_FALSE(refused.ok);
  // An unregistered command would fail too. Naming the absent argument shows that the command was
  // found and got as far as reading its arguments.
  EXPECT_NE(refused.text.find("modelKey"), std::string::npos) << refused.text;
}

}  // namespace
}  // namespace ai
