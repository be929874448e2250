// The project open now, as the native side knows it: the project commands that open one (create_untitled_project,
// open_project, save_project_as) record the project they answer with, close_project forgets it. Whether it holds
// unsaved work is the native side's too: every write of the project's record or of a clip's edits into its session
// marks it changed (note_session_write), and a Save that took every such write, or a Save As, makes it clean; the
// page reads the mark (get_open_project, and the event kProjectChangedEvent at each turn). One place answers which
// project is open: for an end by signal whose page cannot answer (its process ended with the application's, hung, or
// ran out of time, or a second signal that ends the application at once), and for a page that the window loads again
// (get_open_project).
//
// A new project, or a saved one just opened, is clean until the interface says otherwise, so an ending at any
// moment closes it as a quit would; an untitled session opened again (only crash recovery offers one) holds work
// from the moment it opens and is never closed as clean, and so does a saved project whose session an earlier run's
// end kept with changes (it is changed from the moment it opens, and the interface learns so from
// get_open_project). While a project opened from its saved file is changed, its session carries the mark of unsaved
// changes (kUnsavedMarkerName), which goes when it is saved or the project is closed:
// whatever ends the application meanwhile, a kill included, the next start opens it from its session with those
// changes.
//
// The ending's close follows the quit's rule: a clean project is closed as close_project closes it with
// discard_if_untitled (an untitled one discarded, a saved one's session left closed); a project holding work keeps
// its session marked open, which the next start offers back.
//
// Every change of the open project (create, open, save as, close, and the ending's close) runs under one lock, held
// across the change on purpose: an ending waits for a change under way and then closes what it left open, so the
// application never ends in the middle of the interface's own discard nor leaves behind a project it was opening.
// Once the ending has closed, no project is created or opened any more.
//
// Any thread. The changes block on the file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "model/json.h"
#include "projects/recovery.h"

namespace projects {

inline constexpr std::string_view kEndingClosedLog = "Ending without the interface; closed the clean project ({})";
inline constexpr std::string_view kEndingKeptLog =
    "Ending without the interface; kept the session of a project holding work ({})";
inline constexpr std::string_view kEndingRefusedText = "Reelvane is closing";

struct OpenProjectNote {
  ProjectInfo project;     // as the command that opened it answered
  bool dirty = false;      // a write landed in its session since the last Save (or an earlier run's end kept changes)
  bool recovered = false;  // an untitled session opened again from crash recovery: it holds work
};

// The project commands that open a project, run in turn with every other change; the project they answer with
// becomes the open one once its reply is made (a reply that cannot be made records nothing). Create and open are
// refused with kEndingRefusedText once the ending has closed. The replies are ProjectInfo's JSON (to_json).
base::Result<model::JsonValue> create_untitled_project_in_turn();
base::Result<model::JsonValue> open_project_in_turn(const std::filesystem::path& path);
base::Result<model::JsonValue> save_project_as_in_turn(const std::filesystem::path& current_folder,
                                                       const std::filesystem::path& target_path);
// close_project (project_commands.h) in turn; when it closed the open project (`path` is its path or its cache
// folder), none is open any more.
base::Result<void> close_project_in_turn(const std::filesystem::path& path, bool discard_if_untitled);

// Save (save_project) in turn with every other change. When `path` is the open project's saved file and no write
// landed in its session while the Save ran, the project is no longer changed (kProjectChangedEvent tells the page).
base::Result<std::string> save_project_in_turn(const std::filesystem::path& path);

// A write of the project's record or of a clip's edits is about to land in the session of `where` (a cache folder, or a
// project's path): when that is the open project's, the project is changed from now on (its session marked so when it
// has a saved file, and the page told by kProjectChangedEvent when the mark turns on). Called before the write, so that
// an end between the two never leaves an edit the session's mark does not cover. Nothing else marks a project changed.
void note_session_write(const std::filesystem::path& where);

// The open project; nullopt while none is open.
std::optional<OpenProjectNote> noted_open_project();
// {"project": ProjectInfo, "dirty", "recovered"} and, when its open set the session's unreadable record aside,
// "set_aside_record" (where it lies); null while none is open: the answer to get_open_project.
base::Result<model::JsonValue> open_project_json();
// Forgets the open project, the ending and the sessions opened so far, as if the application started again (tests
// only).
void forget_noted_open_project();

// True when closing the project now would lose nothing the person made: neither changed nor recovered.
bool is_clean(const OpenProjectNote& note);

// What the ending did with the open project.
enum class EndingClose { kNothingOpen, kClosed, kSessionKept };
// Waits for a change under way, then closes the open project as a quit closes a clean one, or keeps a project holding
// work as it stands (both with a line in the session log); from then on no project is created or opened. Errors:
// close_project's.
base::Result<EndingClose> close_noted_project_on_ending();

}  // namespace projects
