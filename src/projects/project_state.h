// How far a project has got, told from its cache folder alone: still at the import, in processing
// (transcribed or clips found), or in the editor with rendered clips; with each found clip's rendered file and
// thumbnail. Plus a development aid that finds the most recently analysed project folder.
// Reads files only (dev_find_rendered_project may write a fresh project.json); call from a pool thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "model/json.h"
#include "projects/record_io.h"

namespace projects {

struct RenderedClip {
  ClipsJsonEntry entry;                       // the clip as clips.json lists it
  std::optional<std::filesystem::path> path;  // clips/clip_{n}_*.mp4, first match in listing order
  std::optional<std::string> thumbnail;       // clips/thumb_{n}.jpg as a "data:image/jpeg;base64," URL
};

struct ProjectState {
  std::string last_phase;  // "import", "processing" or "editor"
  std::optional<std::filesystem::path> source_video_path;
  std::vector<RenderedClip> rendered_clips;
};
model::JsonValue to_json(const ProjectState& state);

// Errors: "cache folder missing: {}", the system's text for an unreadable clips.json, "parse clips.json: {}".
base::Result<ProjectState> inspect_project_state(const std::filesystem::path& cache_folder);

// The candidate folder with the newest clips.json, preferring folders with captions; writes a fresh
// project.json into it when it has none. Error: "No project with rendered clips found. Run the pipeline once
// first."
base::Result<std::filesystem::path> dev_find_rendered_project();

}  // namespace projects
