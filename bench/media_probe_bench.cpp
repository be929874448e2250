// The cost of our layer around ffprobe and ffmpeg: `detect_source` + `extract_thumbnail` on a 10-minute 1080p
// video beside the very same ffprobe and ffmpeg commands started by hand (posix_spawn, output read, wait), both
// in this one run. BM_ProbeAndThumbnailOverhead interleaves the two per iteration and reports their ratio.
//
// The video is made once with the tests' media kit (lavfi test pattern + tone, 10 fps) and kept in
// <build>/test-media/bench_10min_1080p.mp4. Run from the build folder:
//   ninja -C build bench_media_probe_bench && build/bench/bench_media_probe_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/process.h"
#include "core/script_store.h"
#include "media/probe.h"
#include "media/thumbnails.h"
#include "support/media_kit.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path build_dir() { return testing_support::binary_dir(); }
using testing_support::build_ffmpeg;
using testing_support::build_ffprobe;

const fs::path& long_video() {
  static const fs::path path = [] {
    auto kept = testing_support::kept_media("bench_10min_1080p.mp4", [](const fs::path& temporary) {
      return testing_support::make_test_video(temporary, {.seconds = 600, .size = "1920x1080", .tone = 300, .crf = 32});
    });
    if (!kept) {
      std::fprintf(stderr, "could not make the bench video: %s\n", kept.error().c_str());
      std::exit(1);
    }
    return *kept;
  }();
  return path;
}

// Starts argv with posix_spawn, reads its standard output to the end, waits; standard error is discarded.
void run_by_hand(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  char buffer[65536];
  while (::read(out[0], buffer, sizeof buffer) > 0) {}
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

const fs::path& thumbs_dir() {
  static const fs::path path = fs::temp_directory_path() / ("rv-bench-thumbs-" + std::to_string(::getpid()));
  return path;
}

void ours() {
  const std::string video = long_video().string();
  auto info = media::detect_source(video);
  if (!info) std::abort();
  media::ThumbnailTools tools = media::default_thumbnail_tools();
  tools.folder = thumbs_dir();
  auto thumbnail = media::extract_thumbnail(video, tools);
  if (!thumbnail) std::abort();
  benchmark::DoNotOptimize(thumbnail->size());
}

void by_hand() {
  const std::string video = long_video().string();
  run_by_hand(
      {build_ffprobe().string(), "-v", "error", "-print_format", "json", "-show_streams", "-show_format", video});
  fs::create_directories(thumbs_dir());
  run_by_hand({build_ffmpeg().string(), "-y", "-ss", "5", "-i", video, "-vframes", "1", "-q:v", "3",
               (thumbs_dir() / "by_hand.jpg").string()});
}

void set_up() {
  core::set_resource_dir_for_tests(build_dir());
  (void)long_video();
}

void BM_DetectSourceAndThumbnail(benchmark::State& state) {
  set_up();
  for (auto _ : state) ours();
}
BENCHMARK(BM_DetectSourceAndThumbnail)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_SameCommandsByHand(benchmark::State& state) {
  set_up();
  for (auto _ : state) by_hand();
}
BENCHMARK(BM_SameCommandsByHand)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ProbeAndThumbnailOverhead(benchmark::State& state) {
  set_up();
  using Clock = std::chrono::steady_clock;
  Clock::duration ours_total{}, hand_total{};
  for (auto _ : state) {
    auto start = Clock::now();
    ours();
    auto middle = Clock::now();
    by_hand();
    auto end = Clock::now();
    ours_total += middle - start;
    hand_total += end - middle;
  }
  const double ours_ms = std::chrono::duration<double, std::milli>(ours_total).count() / state.iterations();
  const double hand_ms = std::chrono::duration<double, std::milli>(hand_total).count() / state.iterations();
  state.counters["ours_ms"] = ours_ms;
  state.counters["by_hand_ms"] = hand_ms;
  state.counters["ratio"] = ours_ms / hand_ms;
}
BENCHMARK(BM_ProbeAndThumbnailOverhead)->Unit(benchmark::kMillisecond)->MinTime(5.0);

}  // namespace
