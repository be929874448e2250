/*
 * Checks the runtime self-test and the locators of Python, ffprobe and ffmpeg, mostly against
 * folders of small shell scripts that pose as those programs. Python's and ffmpeg's scripts append
 * their arguments to one shared text file, so a test can compare the returned code or path with
 * the programs that ran and their order. The count of spawned processes is the second witness,
 * since it also covers programs that note nothing. One test runs the built executable as a child
 * process instead. The locator tests replace process-wide state, the resource folder and PATH, so
 * those that set PATH reload the environment at their end.
 */
#include "core/runtime_tools.h"

#include <gtest/gtest.h>

#include "core/process.h"
#include "core/script_store.h"
#include "platform/env_store.h"
#include "platform/process.h"
#include "support/checkout.h"
#include "test_support.h"

namespace core {
namespace {

using namespace testing_support;

// A runtime folder of stand-ins under `app`: each program notes its start in `starts` and exits as told.
struct StandInRuntime {
  fs::path app;
  fs::path starts;
  // The exit codes steer, in this order, Python's answer to `-c`, its answer to `--version`, and
  // ffmpeg. ffprobe's script notes nothing, so a start of it shows in the spawn count but not in
  // `starts`.
  StandInRuntime(const fs::path& root, int import_exit = 0, int version_exit = 0, int ffmpeg_exit = 0)
      : app(root / "app"), starts(root / "starts.txt") {
    // The arguments are noted before the exit code is chosen, so failing calls are recorded too. A
    // first argument other than `-c` or `--version` ends in 99 and cannot pass for success.
    write_script(app / kRuntimePythonName, "echo \"python $*\" >> '" + starts.string() + "'\n" +
                                               "case \"$1\" in\n  -c) exit " + std::to_string(import_exit) +
                                               ";;\n  --version) echo 'Python 3.11.2'; exit " +
                                               std::to_string(version_exit) + ";;\nesac\nexit 99\n");
    write_script(app / kRuntimeFfprobeName, "exit 0\n");
    write_script(app / "runtime" / "ffmpeg" / "ffmpeg",
                 "echo \"ffmpeg $*\" >> '" + starts.string() + "'\nexit " + std::to_string(ffmpeg_exit) + "\n");
  }
  std::string started() const { return read_file(starts); }
};

// The order shows in the cases: all three files are looked for before anything is started, then
// come the engine import, `python --version` and `ffmpeg -version`. With both Python and ffprobe
// gone the code is kNoPython, as Python is looked for first. A Python without execute permission
// passes the file check and fails only at the import, with no start noted.
TEST(RuntimeSelfTest, ChecksInOrderAndReturnsTheFirstFailingCode) {
  struct Case {
    const char* what;
    int import_exit, version_exit, ffmpeg_exit;
    std::function<void(const fs::path& app)> damage;
    int code;
    const char* starts;
  };
  // Must outlive `cases`, which keeps pointers into this string.
  const std::string all_starts = "python -c import faster_whisper, ctranslate2\npython --version\nffmpeg -version\n";
  const Case cases[] = {
      {"complete", 0, 0, 0, nullptr, self_test::kPassed, all_starts.c_str()},
      {"no python", 0, 0, 0, [](const fs::path& a) { fs::remove(a / kRuntimePythonName); }, self_test::kNoPython, ""},
      {"no python and no ffprobe", 0, 0, 0,
       [](const fs::path& a) {
         fs::remove(a / kRuntimePythonName);
         fs::remove(a / kRuntimeFfprobeName);
       },
       self_test::kNoPython, ""},
      {"no ffprobe", 0, 0, 0, [](const fs::path& a) { fs::remove(a / kRuntimeFfprobeName); }, self_test::kNoFfprobe,
       ""},
      {"no ffmpeg beside ffprobe", 0, 0, 0, [](const fs::path& a) { fs::remove(a / "runtime/ffmpeg/ffmpeg"); },
       self_test::kNoFfmpeg, ""},
      {"ffmpeg is a folder", 0, 0, 0,
       [](const fs::path& a) {
         // The file has to go first, because a folder cannot be created over it. The path then
         // still exists, so a check for mere existence would accept it.
         fs::remove(a / "runtime/ffmpeg/ffmpeg");
         fs::create_directories(a / "runtime/ffmpeg/ffmpeg");
       },
       self_test::kNoFfmpeg, ""},
      {"engines missing", 1, 0, 0, nullptr, self_test::kEngineImport, "python -c import faster_whisper, ctranslate2\n"},
      {"python cannot start", 0, 0, 0,
       [](const fs::path& a) { fs::permissions(a / kRuntimePythonName, fs::perms(0644)); }, self_test::kEngineImport,
       ""},
      {"python --version fails", 0, 1, 0, nullptr, self_test::kPythonVersion,
       "python -c import faster_whisper, ctranslate2\npython --version\n"},
      {"ffmpeg -version fails", 0, 0, 1, nullptr, self_test::kFfmpegVersion, all_starts.c_str()},
  };
  for (const auto& c : cases) {
    TempDir dir;
    LogCapture log(dir.path());
    StandInRuntime runtime(dir.path(), c.import_exit, c.version_exit, c.ffmpeg_exit);
    if (c.damage) c.damage(runtime.app);
    // The count runs on for the whole process, so only the difference from here belongs to this
    // case.
    const auto spawned = platform::spawn_count();
    EXPECT_EQ(run_runtime_self_test(runtime.app), c.code) << c.what;
    EXPECT_EQ(runtime.started(), c.starts) << c.what;
    const std::string expected_starts = c.starts;
    // Each noted start is one line, so `all_starts` with its three newlines stands for three
    // processes. A start of ffprobe, or a call made past the first failure, would raise the real
    // count above this.
    const auto starts = static_cast<std::uint64_t>(std::count(expected_starts.begin(), expected_starts.end(), '\n'));
    EXPECT_EQ(platform::spawn_count() - spawned, starts) << c.what << ": processes started";
    EXPECT_EQ(log.text(), "") << c.what << ": the self-test writes no log line";
  }
}

TEST(RuntimeSelfTest, TheExecutablePassesWithTheBuiltRuntimeFolderAndStandInEngines) {
  // The real runtime folder of the build (Debian's python3, ffmpeg, ffprobe) with stand-ins for the speech
  // engine packages, which cannot be installed here.
  TempDir dir;
  // An empty `__init__.py` is enough for Python to import the folder as a package.
  write_file(dir.path() / "engines" / "faster_whisper" / "__init__.py", "");
  write_file(dir.path() / "engines" / "ctranslate2" / "__init__.py", "");
  struct Case {
    std::string python_path;
    int code;
  };
  // The second folder is never created, so the import fails and the executable must hand that code
  // on as its exit status.
  const Case cases[] = {{(dir.path() / "engines").string(), self_test::kPassed},
                        {(dir.path() / "nothing").string(), self_test::kEngineImport}};
  for (const auto& c : cases) {
    auto command = hidden_command(fs::path(testing_support::binary_dir()) / "reelvane");
    // Without either display variable the run also shows that the self-test needs no graphical
    // session.
    command.arg("--reelvane-verify-bundled-runtime")
        .env("PYTHONPATH", c.python_path)
        .env_remove("DISPLAY")
        .env_remove("WAYLAND_DISPLAY");
    // Every folder of the session is a temporary one, and the self-test creates none of them.
    const char* folders[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"};
    for (const char* variable : folders) command.env(variable, (dir.path() / variable).string());
    auto output = run_captured(command);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->status.code, c.code) << c.python_path << "\n" << output->stderr_text;
    for (const char* variable : folders) {
      EXPECT_FALSE(fs::exists(dir.path() / variable)) << "the self-test created " << variable;
    }
  }
}

TEST(Locators, AnIntactRuntimeFolderAnswersWithoutStartingAnything) {
  TempDir dir;
  StandInRuntime runtime(dir.path());
  set_resource_dir_for_tests(runtime.app);
  const auto spawned = platform::spawn_count();
  EXPECT_EQ(find_python(), runtime.app / kRuntimePythonName);
  EXPECT_EQ(find_ffprobe(), runtime.app / kRuntimeFfprobeName);
  EXPECT_EQ(find_ffmpeg(), runtime.app / "runtime/ffmpeg/ffmpeg");
  EXPECT_EQ(require_ffmpeg().value(), runtime.app / "runtime/ffmpeg/ffmpeg");
  // The scripts' own notes would miss a start of ffprobe, so the spawn count is compared as well.
  EXPECT_EQ(platform::spawn_count(), spawned);
  EXPECT_EQ(runtime.started(), "");
}

TEST(Locators, WithoutARuntimeFolderTheSearchPathDecides) {
  TempDir dir;
  // Never created, so no bundled program can be found and PATH has to decide.
  set_resource_dir_for_tests(dir.path() / "empty-app");
  const fs::path bin = dir.path() / "bin";
  // Only this folder is searched, which keeps the machine's own interpreters out of the result.
  platform::env_set("PATH", bin.string());
  // Writes an interpreter that answers the import check and `--version` with the given codes.
  auto python = [&](const char* name, int import_exit, int version_exit) {
    write_script(bin / name, "case \"$1\" in -c) exit " + std::to_string(import_exit) + ";; --version) exit " +
                                 std::to_string(version_exit) + ";; esac\nexit 99\n");
  };
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::optional<fs::path> expected;
  };
  // An interpreter with the engines is preferred; failing that, one that at least answers
  // `--version` will do. So `python` with (1, 0) is taken when alone, loses to `python3` with (0,
  // 0), and with (1, 1) is passed over for `python3` with (1, 0). The expected paths are bare
  // names, not paths into `bin`.
  const Case cases[] = {
      {"no interpreter at all", [] {}, std::nullopt},
      {"only a bare interpreter", [&] { python("python", 1, 0); }, fs::path("python")},
      {"one with the engines wins over an earlier one without",
       [&] {
         python("python", 1, 0);
         python("python3", 0, 0);
       },
       fs::path("python3")},
      {"one that cannot answer --version is skipped",
       [&] {
         python("python", 1, 1);
         python("python3", 1, 0);
       },
       fs::path("python3")},
  };
  for (const auto& c : cases) {
    // Emptied for each case, or a `python3` left by one would decide the next.
    fs::remove_all(bin);
    fs::create_directories(bin);
    c.setup();
    EXPECT_EQ(find_python(), c.expected) << c.what;
  }

  // The last case left only the two Python scripts in `bin`, so neither video program can be
  // found.
  EXPECT_FALSE(find_ffprobe());
  EXPECT_FALSE(find_ffmpeg());
  EXPECT_EQ(require_ffmpeg().error(), kVideoRuntimeIncomplete);
  EXPECT_EQ(std::string(kVideoRuntimeIncomplete)
                .rfind("[runtime_incomplete] Reelvane's video processing runtime is "
                       "missing or unavailable.",
                       0),
            0u);

  // ffprobe only on the search path: the bare name; ffmpeg is then found on the search path, not beside it.
  write_script(bin / "ffprobe", "exit 0\n");
  write_script(bin / "ffmpeg", "exit 0\n");
  EXPECT_EQ(find_ffprobe(), fs::path("ffprobe"));
  EXPECT_EQ(find_ffmpeg(), bin / "ffmpeg");
  // Drops the PATH set above, so that later tests search the real one.
  platform::env_reload_from_process();
}

TEST(Locators, ProbeLogsAndRecordsTheRuntimeOnceAndADeletedRecordIsIgnored) {
  TempDir dir;
  LogCapture log(dir.path());
  StandInRuntime runtime(dir.path());
  set_resource_dir_for_tests(runtime.app);
  probe_bundled_runtime();
  EXPECT_NE(log.text().find("[INFO] Bundled runtime probe: python=" + (runtime.app / kRuntimePythonName).string() +
                            ", ffprobe=" + (runtime.app / kRuntimeFfprobeName).string() + ", yt-dlp=(none)\n"),
            std::string::npos);
  // The folder was built without yt-dlp, hence `(none)` in the log line and no recorded path.
  EXPECT_FALSE(probed_ytdlp_path());

  // A later probe keeps the first records: yt-dlp stays unrecorded although it exists now.
  write_script(runtime.app / kRuntimeYtDlpName, "exit 0\n");
  probe_bundled_runtime();
  EXPECT_FALSE(probed_ytdlp_path());

  // The recorded Python is deleted after start-up: the search runs again.
  fs::remove(runtime.app / kRuntimePythonName);
  platform::env_set("PATH", (dir.path() / "no-bin").string());
  // The recorded file is gone and the PATH folder was never created, so no interpreter is left to
  // find. A stale record would show here as a path.
  EXPECT_FALSE(find_python());
  platform::env_reload_from_process();
}

}  // namespace
}  // namespace core
