// The marker files of a session folder and the deletions that end a session: `.running` says a session of
// the application has the project open, `.discard` asks for the folder to be deleted at the next recovery
// check. Markers are empty files whose existence is their whole meaning, except that the process that marks a
// session open keeps an advisory lock (flock) on its `.running` for as long as it has the session open: the lock
// goes with that process however it ends, so a `.running` whose lock can be taken was left by a run that is over,
// and one that is locked belongs to a run still going (this one or another instance). One whose lock cannot be
// asked for (it is not a regular file, cannot be opened, or lies on a file system without locks) may belong to
// either, and counts as a run still going: a session is offered back or deleted only once its run is shown over.
// A session being discarded is first set aside under a name of its own (kSetAsidePrefix), so no deletion ever
// starts in a folder that a later start could take for a session.
// Blocking file-system calls; call from a command or pool thread, never the GTK thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>

#include "base/result.h"

namespace projects {

inline constexpr int kDiscardAttempts = 6;
inline constexpr std::chrono::milliseconds kDiscardPause{150};

inline constexpr std::string_view kDiscardFailedText =
    "Reelvane could not discard this recovered session because a file is still in use. Close any app using "
    "the project files and try again. ({})";
inline constexpr std::string_view kDiscardDeferredLog = "Recovery folder locked; deletion deferred to next launch ({})";
inline constexpr std::string_view kNotASessionFolderText =
    "Refusing to delete a folder outside the recovery folder: {}";

// A discarded session on its way out: <recovery root>/.discarding-<session name>.<random>. The rename that puts
// it there is the discard's first step, so a discard cut short (a kill, a crash, a logout) leaves either the
// whole session in its place or a folder set aside: the recovery check never offers one back, nothing opens
// one, and the next check or start-up sweep removes it.
inline constexpr std::string_view kSetAsidePrefix = ".discarding-";
// True when the last component of `folder` names a session set aside for deletion.
bool is_set_aside_for_discard(const std::filesystem::path& folder);

// Creates `folder`/`name` as an empty file (truncating one that exists) without following a link there.
// Error: the system's text.
base::Result<void> write_marker(const std::filesystem::path& folder, std::string_view name);
// Marks a session folder as open again: writes `.running`, locked by this process until clear_running_marker (it
// comes into its place already locked, so no other process ever sees it unlocked), and drops a `.discard` left by an
// earlier deferred deletion, so a folder that is back in use is never deleted at the next launch. Notes the folder as
// opened in this run. On a file system without locks the marker is written all the same.
base::Result<void> mark_session_open(const std::filesystem::path& folder);
// What the `.running` of a session folder shows of the run that wrote it.
enum class SessionRun {
  None,     // there is no `.running`: the session was closed
  Going,    // a run still going has it open: this process marked it and has not cleared it, or another process holds
            // the lock of its `.running`
  Over,     // the lock of its `.running` could be taken: the run that wrote it is over
  Unknown,  // its `.running` cannot be probed (not a regular file, not to be opened, no lock to be had on its file
            // system): the run that wrote it may still be going
};
SessionRun session_run(const std::filesystem::path& folder);
bool has_marker(const std::filesystem::path& folder, std::string_view name);
// Whether anything (a link included, not followed) stands at `path`.
bool exists_no_follow(const std::filesystem::path& path);
// Removes `folder`/`name` when it is there. Error: the system's text of a failed removal.
base::Result<void> remove_marker(const std::filesystem::path& folder, std::string_view name);

// Whether this run has marked `folder` open (created it, or opened it). The application runs once at a time, so the
// markers of a session this run has not opened are an earlier run's.
bool opened_in_this_run(const std::filesystem::path& folder);
// Forgets which sessions this run opened and lets go of their `.running` locks, as if the application started again
// (tests only).
void forget_sessions_opened_in_this_run();

// Removes `folder`/.running when it is there, then lets go of its lock. Error: the system's text of a failed removal.
base::Result<void> clear_running_marker(const std::filesystem::path& folder);

// How a discard sets a folder aside, removes a folder tree and waits between attempts; tests replace them.
struct DiscardOptions {
  // default: rename(2) within the recovery root
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> set_aside =
      nullptr;
  std::function<std::error_code(const std::filesystem::path&)> remove_tree = nullptr;  // default: remove_folder_tree
  std::function<void(std::chrono::milliseconds)> pause = nullptr;                      // default: sleep
};

// Deletes a session folder: first sets it aside in one rename (kSetAsidePrefix), then removes what was set
// aside; up to 6 attempts 150 ms apart while the failure is a permission or busy failure. When the folder still
// stands, writes `.discard` into it, removes `.running`, logs a WARN line and succeeds (the next recovery check
// or start-up sweep deletes it); when it could not even be set aside, nothing of it has been deleted. A missing
// folder succeeds at once. This process lets go of the `.running` lock of a folder it set aside or removed.
// Only a direct child folder of the recovery root is ever deleted (session_folder_entry decides, and what it
// checked is what gets deleted); anything else, a path with a "." or ".." component included, is refused with
// kNotASessionFolderText and left untouched.
base::Result<void> discard_session_folder(const std::filesystem::path& given, const DiscardOptions& options = {});

// Removes the whole recovery root (the purge at sign-out), letting go of every `.running` lock this process holds.
// A missing root is no error.
// Errors: "no LOCALAPPDATA", "purge recovery_root: {}".
base::Result<void> purge_recovery_root();

// Orders the steps that bring a session folder into being (its folder, then its first marker or record) with
// the sweep's check-then-remove of the same folder, so the sweep never removes a folder half made. Held only
// around those short steps.
std::mutex& session_layout_mutex();

// Removes a folder with everything below it, never following links out of it (platform::remove_tree_at on
// its parent). A path with a "." or ".." component is refused (invalid argument) and nothing is removed.
std::error_code remove_folder_tree(const std::filesystem::path& folder);

}  // namespace projects
