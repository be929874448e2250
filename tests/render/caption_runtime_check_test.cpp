// The caption runtime check against runtime folders made of small scripts: presence first (nothing runs when a
// part is missing), then the probes with their failure kinds, order, log lines, time limit and retry; and once
// against the build's real runtime folder.

#include "render/caption_runtime_check.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "platform/process.h"
#include "support/checkout.h"
#include "support/eventually.h"
#include "support/proc_stat.h"
#include "support/temp_dir.h"

namespace render {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

void write_program(const fs::path& path, std::string_view body, fs::perms mode = fs::perms(0755)) {
  fs::create_directories(path.parent_path());
  write_file(path, "#!/bin/sh\n" + std::string(body));
  // The mode decides whether the script can start at all: with 0644 the start fails with EACCES,
  // which is how a test produces permission_denied.
  fs::permissions(path, mode);
}

// Starts every test with a complete runtime in which each part exits with 0, so a test only has to
// damage the parts it is about.
class CaptionRuntimeCheckTest : public ::testing::Test {
 protected:
  CaptionRuntimeCheckTest() {
    // Walking the checker's own table means that a part added there gets a script here without
    // further work.
    for (const auto& part : kCaptionRuntimeParts) write_program(root_ / part.resource_name, "exit 0\n");
    base::set_session_log_path(log_);
  }
  // The destructor body runs before the members are destroyed, so logging lets go of the file
  // before its folder is removed.
  ~CaptionRuntimeCheckTest() override { base::clear_session_log_path(); }

  base::Result<void> check(const ProbeSettings& settings = default_probe_settings()) {
    return check_caption_runtime(
        [this](std::string_view name) -> base::Result<fs::path> {
          const fs::path path = root_ / name;
          // exists() is also true for a folder, so a directory in place of a program passes this
          // lookup and has to be rejected by the check itself.
          if (!fs::exists(path)) return base::fail("resource not found: " + std::string(name));
          return path;
        },
        settings);
  }
  fs::path part(std::string_view name) const { return root_ / name; }
  // A log file that was never created reads as empty, so comparing with "" covers both no file and
  // no lines.
  std::string log_text() const { return fs::exists(log_) ? read_file(log_) : ""; }

  // Must stay the first member: root_ and log_ are initialised from it, and members are
  // initialised in the order of their declaration.
  TempDir temp_;
  fs::path root_ = temp_.path() / "app";
  fs::path log_ = temp_.path() / "session.log";
};

TEST(CaptionRuntimeKinds, StartFailuresAreNamedByTheirErrno) {
  // Several codes share a kind, while ENOEXEC and 0 both end in the general start_failed.
  const std::pair<int, std::string_view> cases[] = {
      {ENOENT, "not_found"},        {ENOTDIR, "not_found"},         {EACCES, "permission_denied"},
      {EPERM, "permission_denied"}, {ENOMEM, "resource_exhausted"}, {E2BIG, "resource_exhausted"},
      {ETXTBSY, "resource_busy"},   {ENOEXEC, "start_failed"},      {0, "start_failed"},
  };
  for (const auto& [code, kind] : cases) EXPECT_EQ(start_failure_kind(code), kind) << code;
}

TEST_F(CaptionRuntimeCheckTest, AWholeRuntimeThatStartsPassesSilently) {
  EXPECT_TRUE(check().ok());
  EXPECT_EQ(log_text(), "");
}

TEST_F(CaptionRuntimeCheckTest, MissingPartsAreNamedInOrderAndNothingRuns) {
  // The parts are removed in a different order from the one reported. The expected order is not
  // alphabetical either, since HyperFrames CLI would then come before Node.js.
  fs::remove(part("runtime/node/bin/node"));
  fs::remove(part("runtime/hyperframes/node_modules/hyperframes/dist/cli.js"));
  fs::remove(part("runtime/ffmpeg/ffmpeg"));
  fs::create_directories(part("runtime/ffmpeg/ffmpeg"));  // a folder does not count
  // The count covers the whole process, so only its change across the call matters; no change
  // means that no probe was started.
  const auto started = platform::spawn_count();
  auto result = check();
  EXPECT_EQ(platform::spawn_count(), started);
  EXPECT_EQ(result.error(), caption_runtime_incomplete_text("missing or damaged: FFmpeg, Node.js, HyperFrames CLI"));
  EXPECT_EQ(result.error().rfind("[runtime_incomplete] Reelvane's caption renderer is incomplete (missing or "
                                 "damaged: FFmpeg, Node.js, HyperFrames CLI). Quit Reelvane",
                                 0),
            0u);
  // The log joins the names with bare commas, while the text for the user puts a space after each
  // comma.
  EXPECT_NE(log_text().find("[ERROR] Caption runtime integrity check failed: unavailable=FFmpeg,Node.js,HyperFrames "
                            "CLI\n"),
            std::string::npos);
}

TEST_F(CaptionRuntimeCheckTest, FailedProbesAreSortedByNameAndKind) {
  write_program(part("runtime/python/bin/python3"), "exit 1\n");
  write_program(part("runtime/chrome/chrome-headless-shell"), "exit 0\n");
  // The file is present and executable, but starting it fails with ENOENT because its interpreter
  // does not exist. That passes the presence check and becomes not_found in the probe.
  write_file(part("runtime/chrome/chrome-headless-shell"), "#!/no/such/interpreter\n");
  write_program(part("runtime/ffmpeg/ffmpeg"), "exit 0\n", fs::perms(0644));
  write_program(part("runtime/ffmpeg/ffprobe"), "exit 0\n", fs::perms(0644));
  write_program(part("runtime/node/bin/node"), "exit 3\n");  // a broken cli.js makes node fail
  auto result = check();
  // The sort goes by byte value, which puts "caption browser" last because lower-case letters come
  // after capitals. The failing node program is listed under the name of the CLI it was asked to
  // run.
  const std::string items =
      "FFmpeg:permission_denied, FFprobe:permission_denied, HyperFrames CLI:nonzero_exit, "
      "Python:nonzero_exit, caption browser:not_found";
  EXPECT_EQ(result.error(), caption_runtime_unavailable_text(items));
  // The line above compares with the text function itself; this one pins the literal wording, so a
  // change inside that function is noticed as well.
  EXPECT_EQ(
      result.error().rfind("[runtime_unavailable] Reelvane's caption renderer could not start (" + items + ")", 0), 0u);
  EXPECT_NE(log_text().find("[ERROR] Caption runtime execution check failed: failures=FFmpeg:permission_denied,"
                            "FFprobe:permission_denied,HyperFrames CLI:nonzero_exit,Python:nonzero_exit,caption "
                            "browser:not_found\n"),
            std::string::npos);
}

TEST_F(CaptionRuntimeCheckTest, TheRendererProbeRunsWithTelemetryOffAndAPrivateHome) {
  const fs::path seen = temp_.path() / "seen.txt";
  // The script writes down its own arguments and environment, and reads the mode of its home
  // folder while it is still running and the folder is in use.
  write_program(part("runtime/node/bin/node"),
                "echo \"$1|$2|$HYPERFRAMES_NO_TELEMETRY|$HYPERFRAMES_NO_UPDATE_CHECK|$HOME\" > " + seen.string() +
                    "\nstat -c %a \"$HOME\" >> " + seen.string() + "\n");
  ASSERT_TRUE(check().ok());
  const std::string text = read_file(seen);
  const std::string cli = part("runtime/hyperframes/node_modules/hyperframes/dist/cli.js").string();
  // The CLI path arrives as the first argument and --version as the second; the two values of 1
  // are the telemetry and update switches.
  EXPECT_EQ(text.rfind(cli + "|--version|1|1|", 0), 0u) << text;
  EXPECT_NE(text.find("reelvane-caption-probe-"), std::string::npos);
  // Mode 700 on a line of its own shows that only the owner can enter the probe's home.
  EXPECT_NE(text.find("\n700\n"), std::string::npos);
}

TEST_F(CaptionRuntimeCheckTest, AProbeThatHangsTwiceIsStoppedAndNamedATimeOut) {
  // exec replaces the shell, so sleep keeps the process id that the probe was started with. The
  // look into /proc at the end relies on this.
  write_program(part("runtime/chrome/chrome-headless-shell"), "exec sleep 600\n");
  ProbeSettings settings = default_probe_settings();
  settings.limits = {std::chrono::milliseconds(300), std::chrono::milliseconds(600)};
  std::vector<std::uint32_t> tries;  // the browser probe's processes, as they start
  settings.run = [&tries](core::Command command, std::chrono::milliseconds limit) {
    // The program name has to be read before the command is moved into the runner on the next
    // line.
    const bool browser = command.program().filename() == "chrome-headless-shell";
    // The callback receives the child once it has started; only the browser's ids are kept, so the
    // other probes do not disturb the count of two.
    return core::run_captured_within(std::move(command), limit, [&tries, browser](const core::ChildHandle& child) {
      if (browser) tries.push_back(child->pid());
    });
  };
  const auto started = std::chrono::steady_clock::now();
  const auto result = check(settings);
  // The text is built from the same limits that the probes ran under: 300 ms is shown as 0.3 s and
  // 600 ms as 0.6 s.
  EXPECT_EQ(result.error(), caption_runtime_timed_out_text("caption browser", settings.limits));
  EXPECT_EQ(result.error(),
            "[caption_renderer_timeout] Reelvane's caption renderer did not answer in time: the start-up check of "
            "caption browser timed out twice (after 0.3 s, then 0.6 s). The computer is very busy; close other heavy "
            "apps and export this clip again.");
  // A time-out says nothing about damaged files, so this text must not send the user to reinstall.
  EXPECT_EQ(result.error().find("reinstall"), std::string::npos);
  EXPECT_NE(log_text().find("[ERROR] Caption runtime execution check failed: failures=caption browser:timed_out\n"),
            std::string::npos);
  // The two limits add up to 0.9 s, so 20 s leaves plenty of room on a slow machine and is still
  // far below the 600 s sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  ASSERT_EQ(tries.size(), 2u);
  for (const auto pid : tries) {
    const std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
    // An id may have been reused by another program, so its existence alone proves nothing. What
    // counts is a command line that begins with "sleep"; an ended process that is not yet reaped
    // shows an empty one.
    EXPECT_FALSE(fs::exists(cmdline) && read_file(cmdline).find("sleep") == 0) << pid;
  }
}

// An export's cancel stops the check: the probe that runs is ended with what it started (here a program in a session
// of its own that holds the probe's output open), no later probe starts, and the check answers at once with no
// failure of its own and nothing logged. A stop asked before the first probe lets none start.
TEST_F(CaptionRuntimeCheckTest, AStoppedCheckEndsItsProbeAndStartsNoOther) {
  const fs::path pids = temp_.path() / "pids";
  const fs::path browser_ran = temp_.path() / "browser-ran";
  // $$ stays valid after the final exec, and $! is the sleep that setsid moved into its own
  // session. Both ids are written to a .part file and renamed, so the test never reads a
  // half-written pair.
  write_program(part("runtime/node/bin/node"), "setsid sleep 600 &\necho \"$$ $!\" > " + pids.string() + ".part\nmv " +
                                                   pids.string() + ".part " + pids.string() + "\nexec sleep 600\n");
  // Leaves a file behind if it ever runs, which shows whether a later probe was started after the
  // stop.
  write_program(part("runtime/chrome/chrome-headless-shell"), "touch " + browser_ran.string() + "\n");
  for (const bool at_once : {false, true}) {
    fs::remove(pids);
    std::atomic<bool> requested{at_once};
    std::mutex mutex;
    core::ChildHandle running;  // guarded by mutex
    ProbeSettings settings = stoppable_probe_settings(ProbeStop{
        .requested = [&requested] { return requested.load(); },
        .started =
            [&](const core::ChildHandle& probe) {
              std::lock_guard lock(mutex);
              // Called from the thread that runs the check, hence the lock. Each start replaces
              // the handle before it, so it refers to the latest probe.
              running = probe;
            },
    });
    // With limits of an hour, an answer within the wait below can come only from the stop and not
    // from a time-out.
    settings.limits = {std::chrono::hours(1), std::chrono::hours(1)};
    const auto spawned = platform::spawn_count();
    // The check needs its own thread so that the test can stop it midway. The future's destructor
    // waits for that thread, which keeps the captured locals alive for as long as they are used.
    auto answer = std::async(std::launch::async, [&] { return check(settings); });
    std::uint32_t probe = 0, escaped = 0;
    if (!at_once) {
      // What the export's cancel does: the stop first, then the end of the probe that runs.
      ASSERT_TRUE(testing_support::eventually([&] {
        if (!fs::exists(pids)) return false;
        std::istringstream(read_file(pids)) >> probe >> escaped;
        std::lock_guard lock(mutex);
        // Earlier probes set the handle too, so the id written by the script confirms that it is
        // node's before it is ended.
        return running && running->pid() == probe;
      }));
      // In the opposite order the check could see its probe die while the flag is still false and
      // take that for a failure.
      requested = true;
      std::lock_guard lock(mutex);
      running->kill_tree();
    }
    const bool answered =
        answer.wait_for(testing_support::scaled(std::chrono::seconds(60))) == std::future_status::ready;
    if (!answered) {
      for (const auto pid : {probe, escaped}) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    ASSERT_TRUE(answered) << "the check went on after it was stopped";
    // A stopped check reports success, so ok() alone does not prove that the runtime works; the
    // caller has to look at its own stop request as well.
    EXPECT_TRUE(answer.get().ok());
    // The four starts are the three probes that pass and then node; the browser's would have been
    // the fifth. The sleep started by the script is not a spawn of this process and does not
    // count.
    EXPECT_EQ(platform::spawn_count() - spawned, at_once ? 0u : 4u);
    EXPECT_FALSE(fs::exists(browser_ran));
    EXPECT_EQ(log_text(), "");
    if (!at_once) {
      // Processes may take a moment to vanish after the kill, so this waits. The escaped sleep
      // matters most, since it left the probe's session.
      EXPECT_TRUE(testing_support::eventually(
          [&] { return !testing_support::alive(probe) && !testing_support::alive(escaped); }));
    }
  }
}

TEST_F(CaptionRuntimeCheckTest, AProbeThatAnswersOnItsSecondTryPasses) {
  // The renderer hangs on its first try (a FIFO nobody writes to) and answers on the second. Each try is told its
  // number, so the second answers however far the first got before its limit ended it.
  const fs::path answered = temp_.path() / "answered";
  const fs::path fifo = temp_.path() / "never-written";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading blocks until someone opens it for writing, so try 1 never gets to
  // the echo. The number is the third argument, after the CLI path and --version.
  write_program(part("runtime/node/bin/node"),
                "[ \"$3\" = 1 ] && read line < " + fifo.string() + "\necho \"$3\" >> " + answered.string() + "\n");
  ProbeSettings settings = default_probe_settings();
  // Only the first limit is meant to expire; the second is long so that a busy machine does not
  // fail the test.
  settings.limits = {std::chrono::milliseconds(300), std::chrono::seconds(120)};
  int tries = 0;
  // Kept as a copy because settings.run is replaced next; calling settings.run from inside the
  // replacement would call itself.
  const auto real = settings.run;
  settings.run = [&tries, real](core::Command command, std::chrono::milliseconds limit) {
    if (command.program().filename() == "node") command.arg(std::to_string(++tries));
    return real(std::move(command), limit);
  };
  const auto result = check(settings);
  EXPECT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(tries, 2);
  // A single line with 2 shows that the first try was ended before its echo and the second ran
  // once.
  EXPECT_EQ(read_file(answered), "2\n");
  EXPECT_EQ(log_text(), "");
}

TEST_F(CaptionRuntimeCheckTest, ATimeOutBesideAMissingProgramKeepsTheReinstallAdvice) {
  write_program(part("runtime/chrome/chrome-headless-shell"), "exec sleep 600\n");
  write_file(part("runtime/python/bin/python3"), "#!/no/such/interpreter\n");
  ProbeSettings settings = default_probe_settings();
  settings.limits = {std::chrono::milliseconds(200), std::chrono::milliseconds(300)};
  // With a second kind of failure present, the time-out becomes one item in the general list and
  // the text about a busy computer is not used.
  EXPECT_EQ(check(settings).error(), caption_runtime_unavailable_text("Python:not_found, caption browser:timed_out"));
}

TEST_F(CaptionRuntimeCheckTest, AWouldBlockStartIsTriedOnceMore) {
  for (const int blocked_starts : {1, 2}) {
    int calls = 0;
    ProbeSettings settings = default_probe_settings();
    // Shortens the wait before the second start, which would only slow the test down.
    settings.would_block_pause = std::chrono::milliseconds(1);
    const auto real = settings.run;
    settings.run = [&, real](core::Command command,
                             std::chrono::milliseconds limit) -> base::Result<core::LimitedCapture> {
      // The counter moves only for python3, because && stops before it for other programs. With
      // one blocked start, call 0 fails and call 1 runs for real; with two, both calls fail and no
      // third follows.
      if (command.program().filename() == "python3" && calls++ < blocked_starts) {
        // Worded like EAGAIN, which is error 11 on Linux; this is the failure that earns another
        // start and is finally named temporarily_unavailable.
        return base::fail("Resource temporarily unavailable (os error 11)");
      }
      return real(std::move(command), limit);
    };
    auto result = check(settings);
    if (blocked_starts == 1) {
      EXPECT_TRUE(result.ok()) << result.error();
    } else {
      EXPECT_EQ(result.error(), caption_runtime_unavailable_text("Python:temporarily_unavailable"));
    }
    EXPECT_EQ(calls, 2);
  }
}

TEST(CaptionRuntimeCheckReal, TheBuildsRuntimeFolderStarts) {
  const fs::path build = testing_support::binary_dir();
  // This lookup returns a path without testing it, so a part absent from the build is left to the
  // check's own presence step.
  auto result = check_caption_runtime([&](std::string_view name) -> base::Result<fs::path> { return build / name; },
                                      default_probe_settings());
  EXPECT_TRUE(result.ok()) << result.error();
}

}  // namespace
}  // namespace render
