#include "projects/open_project_note.h"

#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "base/log.h"
#include "core/events.h"
#include "core/native_events.h"
#include "projects/markers.h"
#include "projects/project_commands.h"
#include "projects/roots.h"

namespace projects {
namespace {

namespace fs = std::filesystem;

std::mutex g_note_mutex;
std::optional<OpenProjectNote> g_note;  // guarded by g_note_mutex
std::uint64_t g_writes = 0;             // guarded by g_note_mutex: writes noted in the open project's session

// Tells the page that the open project's changed mark turned on or off.
void tell_changed(const fs::path& path, bool dirty) {
  model::JsonValue payload = model::JsonValue::object();
  payload.set("path", path_text(path));
  payload.set("dirty", dirty);
  core::emit_event(core::kProjectChangedEvent, payload);
}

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
  // A saved project whose session an earlier run kept with changes is changed from the moment it opens.
  const bool dirty = how == Opened::kOpened && info->holds_unsaved_work;
  record({std::move(*info), dirty, recovered});
  return reply;
}

// A project opened from its saved file: its session tells the next start of changes the file has not got.
bool has_saved_file(const ProjectInfo& project) { return !project.untitled && project.path != project.cache_folder; }

// Marks the session of the open project as holding changes its saved file has not got, or drops the mark. Called
// under g_note_mutex, so a word that comes while the project closes never marks a session closed meanwhile.
void mark_unsaved_work(const ProjectInfo& project, bool dirty) {
  if (!has_saved_file(project)) return;
  auto marked = dirty ? write_marker(project.cache_folder, kUnsavedMarkerName)
                      : remove_marker(project.cache_folder, kUnsavedMarkerName);
  if (!marked) {
    base::append_log(base::kLogWarn,
                     fmt::format("Could not {} the mark of unsaved changes in the session ({}): {}",
                                 dirty ? "write" : "remove", path_text(project.cache_folder), marked.error()));
  }
}

// Forgets the open project when it is the one at `path` (its path or its cache folder); returns what it forgot.
std::optional<OpenProjectNote> forget_if_open(const fs::path& path) {
  std::lock_guard lock(g_note_mutex);
  if (!g_note || (g_note->project.path != path && g_note->project.cache_folder != path)) return std::nullopt;
  return std::exchange(g_note, std::nullopt);
}

// Takes back a project forgotten for a close that failed, unless another opened meanwhile.
void restore_note(std::optional<OpenProjectNote> note) {
  if (!note) return;
  std::lock_guard lock(g_note_mutex);
  if (!g_note) g_note = std::move(note);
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
  // The file the project was opened from, whose saved state its session goes back to when the copy parts from it.
  std::optional<fs::path> saved_file;
  if (auto note = noted_open_project(); note && note->project.cache_folder == current_folder) {
    if (has_saved_file(note->project)) saved_file = note->project.path;
  }
  auto reply = answer(save_project_as(current_folder, target_path, saved_file), Opened::kSavedAs);
  if (reply) {
    if (auto note = noted_open_project()) tell_changed(note->project.path, note->dirty);
  }
  return reply;
}

base::Result<std::string> save_project_in_turn(const fs::path& path) {
  std::lock_guard lock(change_mutex());
  std::optional<std::uint64_t> writes_before;
  {
    std::lock_guard note_lock(g_note_mutex);
    if (g_note && g_note->project.path == path && has_saved_file(g_note->project)) writes_before = g_writes;
  }
  auto saved = save_project(path);
  if (!saved || !writes_before) return saved;
  bool now_clean = false;
  {
    std::lock_guard note_lock(g_note_mutex);
    if (!g_note || g_note->project.path != path) return saved;
    if (g_writes == *writes_before) {
      now_clean = g_note->dirty;
      g_note->dirty = false;
    } else {
      // A write landed while the Save ran: it may not be in what was saved, so the project stays changed, and its
      // session marked so (the Save took the mark away).
      mark_unsaved_work(g_note->project, true);
    }
  }
  if (now_clean) tell_changed(path, false);
  return saved;
}

base::Result<void> close_project_in_turn(const fs::path& path, bool discard_if_untitled) {
  std::lock_guard lock(change_mutex());
  // Forgotten before the close, so no word on it marks its session once closed.
  auto forgotten = forget_if_open(path);
  auto closed = close_project(path, discard_if_untitled);
  if (!closed) restore_note(std::move(forgotten));
  return closed;
}

void note_session_write(const fs::path& where) {
  std::optional<fs::path> turned_on;
  {
    std::lock_guard lock(g_note_mutex);
    if (!g_note || (g_note->project.cache_folder != where && g_note->project.path != where)) return;
    ++g_writes;
    if (g_note->dirty) return;
    g_note->dirty = true;
    mark_unsaved_work(g_note->project, true);
    turned_on = g_note->project.path;
  }
  tell_changed(*turned_on, true);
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
  if (note->project.set_aside_record) value.set("set_aside_record", path_text(*note->project.set_aside_record));
  return value;
}

void forget_noted_open_project() {
  std::lock_guard lock(change_mutex());
  g_ended = false;
  forget_sessions_opened_in_this_run();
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
    {
      std::lock_guard note_lock(g_note_mutex);
      if (g_note) mark_unsaved_work(g_note->project, true);
    }
    base::append_log(base::kLogInfo, fmt::format(fmt::runtime(kEndingKeptLog), path_text(path)));
    return EndingClose::kSessionKept;
  }
  auto forgotten = forget_if_open(path);
  if (auto closed = close_project(path, true); !closed) {
    restore_note(std::move(forgotten));
    return std::move(closed).take_error();
  }
  base::append_log(base::kLogInfo, fmt::format(fmt::runtime(kEndingClosedLog), path_text(path)));
  return EndingClose::kClosed;
}

}  // namespace projects
