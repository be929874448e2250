// The runtime folder beside the executable and the tool locators that prefer it, the set-up probe that records
// its tools once per process, and the command-line self-test of the runtime folder.
//
// Layout (relative to the executable's folder, core::resource_dir()):
//   runtime/python/bin/python3   the workers' interpreter
//   runtime/ffmpeg/ffprobe       ffprobe, with ffmpeg beside it (runtime/ffmpeg/ffmpeg)
//   runtime/yt-dlp               the online-import downloader
//
// Any thread. The locators block while they run probe processes (a few at most) and never fail: no path is
// their only negative answer. Nothing but the probe's three records is cached.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace core {

inline constexpr std::string_view kRuntimePythonName = "runtime/python/bin/python3";
inline constexpr std::string_view kRuntimeFfprobeName = "runtime/ffmpeg/ffprobe";
inline constexpr std::string_view kRuntimeFfmpegFileName = "ffmpeg";  // looked up beside ffprobe
inline constexpr std::string_view kRuntimeYtDlpName = "runtime/yt-dlp";

// Self-test exit codes, in the order the checks run: 2, 4, 5, 3, 6, 7.
namespace self_test {
inline constexpr int kPassed = 0;
inline constexpr int kNoPython = 2;       // runtime/python/bin/python3 missing
inline constexpr int kNoFfprobe = 4;      // runtime/ffmpeg/ffprobe missing
inline constexpr int kNoFfmpeg = 5;       // no regular file ffmpeg beside that ffprobe
inline constexpr int kEngineImport = 3;   // python -c "import faster_whisper, ctranslate2" failed
inline constexpr int kPythonVersion = 6;  // python --version failed
inline constexpr int kFfmpegVersion = 7;  // ffmpeg -version failed
}  // namespace self_test

inline constexpr std::string_view kMakerWebAddress = "https://reelvane.app";
// What a runner answers when no ffmpeg (video) or no Python (local processing) can be found.
inline constexpr std::string_view kVideoRuntimeIncomplete =
    "[runtime_incomplete] Reelvane's video processing runtime is missing or unavailable. Quit Reelvane, check "
    "Windows Security Protection history for a quarantined Reelvane file, then reinstall the latest version from "
    "https://reelvane.app. Your projects and settings will stay in place.";
inline constexpr std::string_view kLocalRuntimeIncomplete =
    "[runtime_incomplete] Reelvane's local processing runtime is missing or unavailable. Quit Reelvane, check "
    "Windows Security Protection history for a quarantined Reelvane file, then reinstall the latest version from "
    "https://reelvane.app. Your projects and settings will stay in place.";

// The runtime folder's files when they are regular files (links followed), else none.
std::optional<std::filesystem::path> bundled_python_path();
std::optional<std::filesystem::path> bundled_ffprobe_path();

// Each may return a bare program name ("python", "ffprobe", "ffmpeg") that the search path resolves at start.
// find_python: the recorded or bundled interpreter (no process started); else "python" then "python3", the
// first that imports the speech and language engines, else the first that answers --version.
std::optional<std::filesystem::path> find_python();
// find_ffprobe: recorded, bundled, else "ffprobe" when "ffprobe -version" succeeds.
std::optional<std::filesystem::path> find_ffprobe();
// find_ffmpeg: ffmpeg beside an absolute ffprobe, else the first ffmpeg on the search path, else "ffmpeg" when
// "ffmpeg -version" succeeds.
std::optional<std::filesystem::path> find_ffmpeg();
// find_ffmpeg, or the error kVideoRuntimeIncomplete.
base::Result<std::filesystem::path> require_ffmpeg();

// Set-up step: resolves the three runtime files, logs "Bundled runtime probe: python={}, ffprobe={},
// yt-dlp={}" and records each result once (a second call keeps the first records).
void probe_bundled_runtime();
// The recorded yt-dlp path while that file still exists; none before the probe or when it found none.
std::optional<std::filesystem::path> probed_ytdlp_path();

// The self-test against the runtime folder of `app_dir`: the first failing check's code, or 0. Starts at most
// three processes, captures nothing, writes no log line.
int run_runtime_self_test(const std::filesystem::path& app_dir);
// The self-test of the executable's own runtime folder: what the command-line switch runs
// (core::kSelfTestSwitch, see core/lifecycle.h), before anything else of the application.
int verify_bundled_runtime();

}  // namespace core
