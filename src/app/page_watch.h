// The watch over the window's page: a page whose process stops answering or keeps dying is not a dead end. When the
// engine reports the web view's process unresponsive and it stays so for kUnresponsiveLimit, the application ends
// that process, and the window loads the interface again as it does after a crash of that process. The page that
// comes up asks why it was loaded (the "page_reload_reason" command) to tell the person in one line, and which
// project is open (the "get_open_project" command: the native side records the project its own commands open).
//
// The interface is loaded again kReloadDelay after the process ended, not at once: a page that dies as it starts
// does not spin the machine through starts. The crashes are counted: the kCrashesBeforeAsking-th within
// kCrashWindow loads nothing, and a native message says so with a way to try again or to quit (the quit ends as
// when the page cannot answer: a clean project closed, a changed one's session kept). A process ended by the watch
// is no crash and is not counted.
//
// Note: the web engine ends the whole application (its fatal error "readPIDFromPeer: Unexpected short read", a
// SIGTRAP) when a process it starts dies before it has written its id back to the engine, which the process does
// only once it has loaded its libraries and opened the display: a fraction of a second, longer on a loaded machine.
// No caller of the engine can catch that, at any moment of a load; the fatal-signal note (base/fatal_signal_note.h)
// records it. The delay keeps a load from being started at the moment that ended the last process. GTK thread
// unless noted.
#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/commands.h"
#include "model/record.h"
#include "platform/web_window.h"
#include "projects/open_project_note.h"

namespace app {

// How long the web view's process may stay unresponsive, counted from the engine's report (which itself comes
// a few seconds after an input event went unanswered), before it is ended and the page loaded again. The limit is
// well above the longest the page's main thread, busy but not stuck, misses the engine's checks on a machine loaded to
// the full (over ten seconds, a render beside the engine's own work on two cores), so a page that is only slow keeps
// its process; a frozen page never answers again, so the wait costs no more than its own length.
inline constexpr std::chrono::seconds kUnresponsiveLimit{30};

// How long after the page's process ended the interface is loaded again.
inline constexpr std::chrono::milliseconds kReloadDelay{1000};
// The crashes of the page's process that stop the loads: this many within kCrashWindow.
inline constexpr int kCrashesBeforeAsking = 3;
inline constexpr std::chrono::seconds kCrashWindow{60};

// The native message shown instead of a load; its accepting button tries again, the other quits. Escape, or closing
// the box, tries again too: only the button named so ends the application. The message says what the quit does with
// the open project: it closes a clean one, keeps an untitled one holding work for the next start's recovery, and
// keeps the changes of a saved one in its session: the next start opens it from there with them, marked changed, and
// its saved file is not written until the person saves.
inline constexpr std::string_view kCrashLoopHead =
    "Reelvane's window keeps stopping unexpectedly, so it was not loaded again.\n\n";
inline constexpr std::string_view kCrashLoopNothingOpen = "Try again, or quit.";
inline constexpr std::string_view kCrashLoopClean = "Try again, or quit: your project has no unsaved changes.";
inline constexpr std::string_view kCrashLoopUntitledKept =
    "Try again, or quit: your untitled project is kept with its changes and offered back at the next start.";
inline constexpr std::string_view kCrashLoopSavedKept =  // {}: the project's name
    "Try again, or quit: the unsaved changes to \u201c{}\u201d are kept. It opens again with them at the next start, "
    "still marked as changed, and its file stays as it was until you save.";
inline constexpr std::string_view kCrashLoopTryAgain = "_Try Again";
inline constexpr std::string_view kCrashLoopQuit = "_Quit";

// The message for the project open now (nullopt: none).
std::string crash_loop_message(const std::optional<projects::OpenProjectNote>& open);

// Why the interface showing now was loaded again by the application.
enum class PageReload { Unresponsive, Crashed };

// The crashes of the page's process over the last kCrashWindow.
class CrashCount {
 public:
  // Counts a crash at `now`; false when it is the kCrashesBeforeAsking-th within kCrashWindow (or later).
  bool may_reload_after_crash(std::chrono::steady_clock::time_point now);

 private:
  std::deque<std::chrono::steady_clock::time_point> recent_;
};

// What the page's process ending leads to.
enum class AfterProcessEnd {
  Nothing,      // the interface is not wanted again, or the message about the crashes is up already
  ReloadLater,  // loaded again kReloadDelay later
  Ask,          // the crash stops the loads: the message about a page that keeps crashing comes up
};
struct ProcessEndOutcome {
  std::optional<PageReload> reason;  // what the page loaded next is told (nullopt: nothing is to load)
  AfterProcessEnd then = AfterProcessEnd::Nothing;
};
struct ProcessEndState {
  bool wanted = true;           // the application wants the interface again (it is not ending)
  bool ended_by_watch = false;  // the watch asked the engine to end the unresponsive process
  bool asking = false;          // the message about a page that keeps crashing is up
};
// Decides what follows the end of the page's process; a crash (any end the application did not ask for) that
// could load the interface again is counted in `crashes` at `now`.
ProcessEndOutcome after_process_end(platform::PageProcessEnd why, ProcessEndState state, CrashCount& crashes,
                                    std::chrono::steady_clock::time_point now);

// What the rest of the application adds to the watch.
struct PageWatchHooks {
  // The page's process ended: the page is gone; false when the interface is not to be loaded again (the
  // application ends). Empty: always loaded again.
  std::function<bool()> page_gone;
  // The top frame started showing a new document, before the watch notes the reason of its load.
  std::function<void()> page_shown;
  // What the message's quit does.
  std::function<void()> quit;
};

// Sets the window's on_page_responsive, on_web_process_ended and on_page_committed: the watch alone decides whether
// and when the interface is loaded again after its process ended. Call once, before run_web_window.
void install_page_watch(platform::WebWindowHandlers& handlers, PageWatchHooks hooks);

// The reason of the page showing now, nullopt for a page that the application did not load again (any thread).
std::optional<PageReload> page_reload_reason();

// "page_reload_reason": the page's question at its start.
core::CommandList page_watch_commands();

}  // namespace app

template <>
struct model::JsonEnumNames<app::PageReload> {
  static constexpr std::array<std::string_view, 2> kNames{"unresponsive", "crashed"};
};
