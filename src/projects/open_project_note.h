// The project the interface has open, as the interface last described it (it tells at each change of the
// project's unsaved state, as it sets the window title), so that the native side can close it as the interface
// would when the interface cannot answer: an end by signal whose page's process ended with the application's, hung,
// or ran out of time, or a second signal that ends the application at once.
//
// The close follows the quit's rule: a clean project is closed as close_project closes it with discard_if_untitled
// (an untitled one discarded, a saved one's session left closed); a project holding work (unsaved changes, or an
// untitled session taken back from crash recovery) keeps its session marked open, which the next start offers back.
// Before the interface has described any project nothing is closed.
//
// Every close of a project (the interface's close_project command and the ending's) runs under one lock, held
// across the close on purpose: an ending waits for a close under way to finish, so the application never ends
// in the middle of the interface's own discard.
//
// Any thread. The closes block on the file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace projects {

inline constexpr std::string_view kEndingClosedLog = "Ending without the interface; closed the clean project ({})";
inline constexpr std::string_view kEndingKeptLog =
    "Ending without the interface; kept the session of a project holding work ({})";

struct OpenProjectNote {
  std::filesystem::path path;  // the saved file, or the session folder while untitled; empty: no project open
  bool dirty = false;          // changes not saved
  bool recovered = false;      // an untitled session taken back from crash recovery
};

// Replaces what is known of the open project.
void note_open_project(OpenProjectNote note);
// The last description; nullopt before the first.
std::optional<OpenProjectNote> noted_open_project();
// Forgets the description (tests only).
void forget_noted_open_project();

// True when closing the project now would lose nothing the person made: neither changed nor recovered.
bool is_clean(const OpenProjectNote& note);

// close_project (project_commands.h) under the close lock.
base::Result<void> close_project_in_turn(const std::filesystem::path& path, bool discard_if_untitled);

// What the ending did with the noted project.
enum class EndingClose { kNothingOpen, kClosed, kSessionKept };
// Closes the noted project as a quit closes a clean one, or keeps a project holding work as it stands (both with
// a line in the session log). Waits for a close under way. Errors: close_project's.
base::Result<EndingClose> close_noted_project_on_ending();

}  // namespace projects
