#include "projects/open_project_note.h"

#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "base/log.h"
#include "projects/project_commands.h"
#include "projects/roots.h"

namespace projects {
namespace {

std::mutex g_note_mutex;
std::optional<OpenProjectNote> g_note;  // guarded by g_note_mutex

// Held across every close of a project (see the header).
std::mutex& close_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

void note_open_project(OpenProjectNote note) {
  std::lock_guard lock(g_note_mutex);
  g_note = std::move(note);
}

std::optional<OpenProjectNote> noted_open_project() {
  std::lock_guard lock(g_note_mutex);
  return g_note;
}

void forget_noted_open_project() {
  std::lock_guard lock(g_note_mutex);
  g_note.reset();
}

bool is_clean(const OpenProjectNote& note) { return !note.dirty && !note.recovered; }

base::Result<void> close_project_in_turn(const std::filesystem::path& path, bool discard_if_untitled) {
  std::lock_guard lock(close_mutex());
  return close_project(path, discard_if_untitled);
}

base::Result<EndingClose> close_noted_project_on_ending() {
  const auto note = noted_open_project();
  if (!note || note->path.empty()) {
    // Nothing described yet keeps whatever may be open as it stands: a project the interface was opening still
    // has its session marked, and the next start offers back only what holds work.
    if (!note) base::append_log(base::kLogWarn, "Ending without the interface before it described any project");
    return EndingClose::kNothingOpen;
  }
  if (!is_clean(*note)) {
    base::append_log(base::kLogInfo, fmt::format(fmt::runtime(kEndingKeptLog), path_text(note->path)));
    return EndingClose::kSessionKept;
  }
  if (auto closed = close_project_in_turn(note->path, true); !closed) return std::move(closed).take_error();
  base::append_log(base::kLogInfo, fmt::format(fmt::runtime(kEndingClosedLog), path_text(note->path)));
  return EndingClose::kClosed;
}

}  // namespace projects
