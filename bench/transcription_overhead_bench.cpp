// The transcription worker's own overhead: the time from `transcribe` (media::run_transcription with the
// application's services) to the stand-in speech engine's first segment, on a 30-minute spoken video, beside
// the bare ffmpeg audio extraction of the same file (the worker's extraction command started by hand), both in
// this one run. BM_TranscriptionOverhead interleaves the two per iteration and reports their ratio.
//
// The video (espeak-ng speech looped to 30 minutes under a small test picture) is made once with the tests' media
// kit and kept in <build>/test-media/bench_30min_spoken.mp4. The engine is tests/fakes/faster_whisper: it writes
// the time of its first segment into its log. Run from the build folder:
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
#include "support/checkout.h"
#include "support/media_kit.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

fs::path build_dir() { return testing_support::binary_dir(); }
// The source checkout (the stand-in engine lives in its tests/fakes).
fs::path source_dir() { return testing_support::source_dir(); }
fs::path ffmpeg_path() { return testing_support::build_ffmpeg(); }
fs::path work_dir() { return build_dir() / "bench-transcription"; }

const fs::path& spoken_video() {
  static const fs::path path = [] {
    auto kept =
        testing_support::kept_media("bench_30min_spoken.mp4", [](const fs::path& temporary) -> base::Result<void> {
          const fs::path speech = temporary.parent_path() / (temporary.stem().string() + ".wav");
          constexpr const char* kWords =
              "Long recordings become short clips. The speaker explains the idea, gives an example, and ends "
              "with a question for the audience. Then the next topic starts, and the pattern repeats.";
          auto made = testing_support::make_spoken_sound(speech, kWords);
          if (made) {
            made = testing_support::make_test_video(
                temporary,
                {.seconds = 1800, .size = "320x240", .rate = "5", .sound = speech, .loop_sound = true, .crf = 35});
          }
          fs::remove(speech);
          return made;
        });
    if (!kept) {
      std::fprintf(stderr, "could not make the 30-minute video: %s\n", kept.error().c_str());
      std::exit(1);
    }
    return *kept;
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
