// The transcription worker's own overhead: the time from `transcribe` (media::run_transcription with the
// application's services) to the stand-in speech engine's first segment, on a 30-minute spoken video, beside
// the bare ffmpeg audio extraction of the same file (the worker's extraction command started by hand), both in
// this one run. BM_TranscriptionOverhead interleaves the two per iteration and reports their ratio.
//
// The video (espeak-ng speech looped to 30 minutes under a small test picture) is made once and kept in
// <build>/test-media/bench_30min_spoken.mp4. The engine is tests/fakes/faster_whisper: it writes the time of
// its first segment into its log. Run from the build folder:
//   ninja -C build bench_transcription_overhead_bench && build/bench/bench_transcription_overhead_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/process.h"
#include "media/transcription.h"
#include "model/json_reader.h"
#include "platform/env_store.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }
// The source checkout, as the build folder's cache names it (the stand-in engine lives in its tests/fakes).
fs::path source_dir() {
  std::ifstream cache(build_dir() / "CMakeCache.txt");
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(cache, line);) {
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  std::fprintf(stderr, "no CMakeCache.txt beside the bench folder\n");
  std::exit(1);
}
fs::path ffmpeg_path() { return build_dir() / "runtime" / "ffmpeg" / "ffmpeg"; }
fs::path work_dir() { return build_dir() / "bench-transcription"; }

void run_or_exit(core::Command command, const char* what) {
  auto ran = core::run_captured(std::move(command));
  if (!ran || !ran->status.success()) {
    std::fprintf(stderr, "could not %s: %s\n", what, ran ? ran->stderr_text.c_str() : ran.error().c_str());
    std::exit(1);
  }
}

const fs::path& spoken_video() {
  static const fs::path path = [] {
    fs::path target = build_dir() / "test-media" / "bench_30min_spoken.mp4";
    if (fs::exists(target)) return target;
    fs::create_directories(target.parent_path());
    const fs::path speech = target.parent_path() / "bench_speech.wav";
    constexpr const char* kWords =
        "Long recordings become short clips. The speaker explains the idea, gives an example, and ends "
        "with a question for the audience. Then the next topic starts, and the pattern repeats.";
    core::Command say("espeak-ng");
    say.args({"-v", "en", "-w", speech.string(), kWords});
    run_or_exit(std::move(say), "speak the fixture");
    const fs::path temporary = target.string() + ".tmp-" + std::to_string(::getpid()) + ".mp4";
    core::Command make(ffmpeg_path());
    make.args({"-y",
               "-v",
               "error",
               "-stream_loop",
               "-1",
               "-i",
               speech.string(),
               "-f",
               "lavfi",
               "-i",
               "testsrc2=size=320x240:rate=5",
               "-t",
               "1800",
               "-map",
               "1:v",
               "-map",
               "0:a",
               "-c:v",
               "libx264",
               "-preset",
               "ultrafast",
               "-crf",
               "35",
               "-pix_fmt",
               "yuv420p",
               "-c:a",
               "aac",
               temporary.string()});
    run_or_exit(std::move(make), "make the 30-minute video");
    fs::rename(temporary, target);
    return target;
  }();
  return path;
}

fs::path engine_log() { return work_dir() / "engine.log"; }

media::TranscriptionServices services() {
  static const bool prepared = [] {
    const fs::path model = work_dir() / "models" / "whisper" / "local" / "Systran--faster-whisper-medium";
    fs::create_directories(model);
    for (const char* name : {"config.json", "model.bin", "tokenizer.json", "vocabulary.txt"}) {
      std::ofstream(model / name) << "{}";
    }
    std::ofstream(model / "fake-engine.json") << R"({"words_every": 1.0, "segment_words": 8})";
    platform::env_set("PYTHONPATH", (source_dir() / "tests" / "fakes").string());
    platform::env_set("FAKE_WHISPER_LOG", engine_log().string());
    return true;
  }();
  (void)prepared;
  media::TranscriptionServices s = media::default_transcription_services();
  s.local_model.models_dir = [] { return work_dir() / "models"; };
  s.find_python = [] { return std::optional<fs::path>(build_dir() / "runtime" / "python" / "bin" / "python3"); };
  s.require_ffmpeg = [] { return base::Result<fs::path>(ffmpeg_path()); };
  s.cache_root = [] { return work_dir() / "cache"; };
  s.emit_progress = nullptr;
  return s;
}

// Seconds from the call to the engine's first segment.
double transcribe_to_first_segment() {
  const media::TranscriptionRequest request{.file_path = spoken_video().string()};
  const media::TranscriptionServices prepared = services();
  fs::remove(engine_log());
  const auto started = Clock::now();
  auto reply = media::run_transcription(request, prepared);
  if (!reply.ok()) {
    std::fprintf(stderr, "transcribe failed: %s\n", reply.error().c_str());
    std::exit(1);
  }
  std::ifstream log(engine_log());
  for (std::string line; std::getline(log, line);) {
    auto record = model::parse_json(line);
    if (record.ok() && record->find("event")->as_string() == "first_segment") {
      const double at = record->find("time")->as_double();
      return at - std::chrono::duration<double>(started.time_since_epoch()).count();
    }
  }
  std::fprintf(stderr, "the engine logged no first segment\n");
  std::exit(1);
}

// The worker's extraction command, started by hand; seconds until it has ended.
double bare_extraction() {
  const std::string video = spoken_video().string();
  const std::string out = (work_dir() / "bare.wav").string();
  std::vector<std::string> argv{ffmpeg_path().string(),
                                "-y",
                                "-err_detect",
                                "ignore_err",
                                "-fflags",
                                "+discardcorrupt",
                                "-i",
                                video,
                                "-map",
                                "0:a:0",
                                "-vn",
                                "-acodec",
                                "pcm_s16le",
                                "-ar",
                                "16000",
                                "-ac",
                                "1",
                                out};
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void BM_TranscribeToFirstSegment(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(transcribe_to_first_segment());
}
BENCHMARK(BM_TranscribeToFirstSegment)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BareAudioExtraction(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(bare_extraction());
}
BENCHMARK(BM_BareAudioExtraction)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TranscriptionOverhead(benchmark::State& state) {
  double ours = 0, bare = 0;
  for (auto _ : state) {
    ours += transcribe_to_first_segment();
    bare += bare_extraction();
  }
  state.counters["transcribe_ms"] = ours * 1000 / state.iterations();
  state.counters["extraction_ms"] = bare * 1000 / state.iterations();
  state.counters["ratio"] = ours / bare;
}
BENCHMARK(BM_TranscriptionOverhead)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
