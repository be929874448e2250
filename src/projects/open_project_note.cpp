#include "projects/open_project_note.h"

#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "base/log.h"
#include "projects/project_commands.h"
#include "projects/roots.h"

namespace projects {
namespace {

namespace fs = std::filesystem;

std::mutex g_note_mutex;
std::optional<OpenProjectNote> g_note;  // guarded by g_note_mutex

// Held across every change of the open project (see the header).
std::mutex& change_mutex() {
  static std::mutex mutex;
  return mutex;
}
bool g_ended = false;  // guarded by change_mutex(): the ending has closed

void record(OpenProjectNote note) {
  std::lock_guard lock(g_note_mutex);
  g_note = std::move(note);
}

// How the project a command answers with came to be open.
enum class Opened { kCreated, kOpened, kSavedAs };

// The reply of a command that opened `info`, which becomes the open project once the reply is made. Called under
// change_mutex().
base::Result<model::JsonValue> answer(base::Result<ProjectInfo> info, Opened how) {
  if (!info) return std::move(info).take_error();
  auto reply = to_json(*info);
  if (!reply) return reply;
  // An untitled project is opened (rather than created) only from its session folder, which crash recovery offers.
  const bool recovered = how == Opened::kOpened && info->untitled;
  record({std::move(*info), false, recovered});
  return reply;
}

}  // namespace

base::Result<model::JsonValue> create_untitled_project_in_turn() {
  std::lock_guard lock(change_mutex());
  if (g_ended) return base::fail(std::string(kEndingRefusedText));
  return answer(create_untitled_project(), Opened::kCreated);
}

base::Result<model::JsonValue> open_project_in_turn(const fs::path& path) {
  std::lock_guard lock(change_mutex());
  if (g_ended) return base::fail(std::string(kEndingRefusedText));
  return answer(open_project(path), Opened::kOpened);
}

base::Result<model::JsonValue> save_project_as_in_turn(const fs::path& current_folder, const fs::path& target_path) {
  std::lock_guard lock(change_mutex());
  return answer(save_project_as(current_folder, target_path), Opened::kSavedAs);
}

base::Result<void> close_project_in_turn(const fs::path& path, bool discard_if_untitled) {
  std::lock_guard lock(change_mutex());
  auto closed = close_project(path, discard_if_untitled);
  if (!closed) return closed;
  std::lock_guard note_lock(g_note_mutex);
  if (g_note && (g_note->project.path == path || g_note->project.cache_folder == path)) g_note.reset();
  return closed;
}

void note_unsaved_work(const fs::path& path, bool dirty) {
  std::lock_guard lock(g_note_mutex);
  if (g_note && g_note->project.path == path) g_note->dirty = dirty;
}

std::optional<OpenProjectNote> noted_open_project() {
  std::lock_guard lock(g_note_mutex);
  return g_note;
}

base::Result<model::JsonValue> open_project_json() {
  const auto note = noted_open_project();
  if (!note) return model::JsonValue();
  auto project = to_json(note->project);
  if (!project) return std::move(project).take_error();
  model::JsonValue value = model::JsonValue::object();
  value.set("project", std::move(*project));
  value.set("dirty", note->dirty);
  value.set("recovered", note->recovered);
  return value;
}

void forget_noted_open_project() {
  std::lock_guard lock(change_mutex());
  g_ended = false;
  std::lock_guard note_lock(g_note_mutex);
  g_note.reset();
}

bool is_clean(const OpenProjectNote& note) { return !note.dirty && !note.recovered; }

base::Result<EndingClose> close_noted_project_on_ending() {
  std::lock_guard lock(change_mutex());
  g_ended = true;
  const auto note = noted_open_project();
  if (!note) return EndingClose::kNothingOpen;
  const fs::path& path = note->project.path;
  if (!is_clean(*note)) {
    base::append_log(base::kLogInfo, fmt::format(fmt::runtime(kEndingKeptLog), path_text(path)));
    return EndingClose::kSessionKept;
  }
  if (auto closed = close_project(path, true); !closed) return std::move(closed).take_error();
  {
    std::lock_guard note_lock(g_note_mutex);
    g_note.reset();
  }
  base::append_log(base::kLogInfo, fmt::format(fmt::runtime(kEndingClosedLog), path_text(path)));
  return EndingClose::kClosed;
}

}  // namespace projects
