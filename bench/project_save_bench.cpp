// What a Save costs beside the edit it keeps: a saved project of 40 clips, each with its five edit files (trim,
// captions, headline, post copy, settings), in a recovery folder of its own on the machine's disk. Per iteration:
//   ClipEdit      one headline edit written as the editor writes it (the baseline)
//   SaveAfterEdit that edit, then Save
//   DontSave      that edit, then the close that gives it up ("Don't save")
//   Reopen        that edit given up, then the project opened afresh from its file
//   SaveAsCopy    Save As of the saved project under a new name, which copies its session: here with a rendered clip
//                 of 2 MB and a thumbnail per clip (the clips are linked, the thumbnails copied)
// The figure that counts is each one's time over ClipEdit's, both read in the same run (this machine is shared).
//
// Run a Release build: cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release &&
// ninja -C build-release bench_project_save_bench && build-release/bench/bench_project_save_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "model/edit_data.h"
#include "platform/env_store.h"
#include "projects/open_project_note.h"
#include "projects/project_commands.h"
#include "projects/recovery.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kClips = 40;

void require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

model::ClipHeadline headline(int version) {
  return {true, "Headline " + std::to_string(version), "bold", "top", 72, "#FFFFFF", "#09090B"};
}

// A saved 40-clip project, open; its folder is removed when the benchmark ends.
class SavedProject {
 public:
  explicit SavedProject(bool rendered = false) {
    char pattern[] = "/var/tmp/rv-save-bench-XXXXXX";
    require(::mkdtemp(pattern) != nullptr, "mkdtemp");
    root_ = pattern;
    platform::env_set("REELVANE_RECOVERY_BASE", root_.string());
    projects::forget_noted_open_project();
    auto created = projects::create_untitled_project();
    require(created.ok(), "create");
    const fs::path session = created->cache_folder;
    for (std::uint32_t clip = 1; clip <= kClips; ++clip) {
      require(model::update_clip_trim(session, clip, {0.5, 0.25}).ok(), "trim");
      require(
          model::write_clip_captions(session, clip, {{{"hello", 0.0, 0.4}, {"there", 0.4, 0.9}}, "karaoke", 3}).ok(),
          "captions");
      require(model::write_clip_headline(session, clip, headline(0)).ok(), "headline");
      require(model::write_clip_copy(session, clip, {"hook", "post caption", {}}).ok(), "copy");
      model::ClipSettings settings;
      settings.title = "Clip " + std::to_string(clip);
      require(model::write_clip_settings(session, clip, settings).ok(), "settings");
    }
    if (rendered) {
      const std::string video(2 << 20, 'v');
      const std::string thumbnail(40 << 10, 't');
      fs::create_directories(session / "clips");
      for (std::uint32_t clip = 1; clip <= kClips; ++clip) {
        write(session / "clips" / ("clip_" + std::to_string(clip) + "_talk.mp4"), video);
        write(session / "clips" / ("thumb_" + std::to_string(clip) + ".jpg"), thumbnail);
      }
    }
    file_ = root_ / "Talk.reelvane";
    require(projects::save_project_as(session, file_).ok(), "save as");
    auto opened = projects::open_project(file_);
    require(opened.ok(), "open");
    session_ = opened->cache_folder;
  }
  ~SavedProject() {
    projects::forget_noted_open_project();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void edit() { require(model::write_clip_headline(session_, 17, headline(++version_)).ok(), "edit"); }
  const fs::path& file() const { return file_; }
  const fs::path& session() const { return session_; }
  const fs::path& root() const { return root_; }

  static void write(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    require(static_cast<bool>(out), "write " + path.string());
  }

 private:
  fs::path root_, file_, session_;
  int version_ = 0;
};

void ClipEdit(benchmark::State& state) {
  SavedProject project;
  for (auto _ : state) project.edit();
}

void SaveAfterEdit(benchmark::State& state) {
  SavedProject project;
  for (auto _ : state) {
    project.edit();
    require(projects::save_project(project.file()).ok(), "save");
  }
}

void DontSave(benchmark::State& state) {
  SavedProject project;
  for (auto _ : state) {
    project.edit();
    require(projects::close_project(project.file(), true).ok(), "close");
  }
}

void Reopen(benchmark::State& state) {
  SavedProject project;
  for (auto _ : state) {
    project.edit();
    require(projects::open_project(project.file()).ok(), "open");
  }
}

void SaveAsCopy(benchmark::State& state) {
  SavedProject project(true);
  int copies = 0;
  for (auto _ : state) {
    const fs::path copy = project.root() / ("Copy " + std::to_string(++copies) + ".reelvane");
    require(projects::save_project_as(project.session(), copy, project.file()).ok(), "save as");
    state.PauseTiming();
    // Back to the original, as a person opening it again would be.
    require(projects::close_project(copy, true).ok(), "close copy");
    require(projects::open_project(project.file()).ok(), "open original");
    state.ResumeTiming();
  }
}

BENCHMARK(ClipEdit)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(SaveAfterEdit)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(DontSave)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(Reopen)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(SaveAsCopy)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
