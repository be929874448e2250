/*
 * Keeps the window's page alive by reacting to three window events: the process stops or resumes
 * answering, the process ends, and a new document is committed. An unresponsive spell that
 * outlasts its limit makes the watch end the process, and the resulting end event then takes the
 * same path as a crash. That path decides between a delayed load, a message to the person and
 * nothing, and leaves a reason in the watch state. The next commit moves this reason into a
 * mutex-guarded slot, from which the page's command reads it on another thread.
 */
#include "app/page_watch.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "app/context.h"
#include "base/log.h"
#include "platform/ui_thread.h"

namespace app {
namespace {

// GTK thread.
struct Watch {
  bool unresponsive = false;
  std::uint64_t spell = 0;            // counts the spells of unresponsiveness; a check of an earlier spell does nothing
  bool ending = false;                // the application asked the engine to end the process
  std::optional<PageReload> pending;  // the reason of the load that comes next
  CrashCount crashes;
  bool asking = false;         // the message about a page that keeps crashing is up: nothing loads by itself
  std::function<void()> quit;  // the message's quit
};
Watch& watch() {
  static Watch state;
  return state;
}

// Written on the GTK thread, read by the command thread.
std::mutex& reason_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<PageReload>& shown_reason() {
  static std::optional<PageReload> reason;
  return reason;
}

// Repeated reports of the same state are dropped, so a spell starts one timer however often the
// engine reports it.
void on_responsive(bool responsive) {
  Watch& state = watch();
  if (responsive == !state.unresponsive) return;
  state.unresponsive = !responsive;
  ++state.spell;
  if (responsive) {
    base::append_log(base::kLogInfo, "The web view's process answers again");
    return;
  }
  base::append_log(base::kLogWarn, "The web view's process stopped answering");
  // The timer cannot be cancelled, so it carries its spell's number. If spell 1 ends and a new one
  // begins within the limit, the counter stands at 3 when the first timer fires, and that timer
  // does nothing; the new spell gets its full time.
  platform::run_on_ui_thread_after(kUnresponsiveLimit, [spell = state.spell] {
    Watch& now = watch();
    if (!now.unresponsive || now.spell != spell || now.ending) return;
    base::append_log(base::kLogError, "The web view's process did not answer for " +
                                          std::to_string(kUnresponsiveLimit.count()) + " s; ending it");
    // Set before the process is ended, so that the end event can tell this from a crash.
    now.ending = true;
    platform::end_page_process();
  });
}

// The page keeps crashing: the person chooses between one more load and the end.
void ask_after_crashes() {
  Watch& state = watch();
  state.asking = true;
  base::append_log(base::kLogError, "The web view's process crashed " + std::to_string(kCrashesBeforeAsking) +
                                        " times within " + std::to_string(kCrashWindow.count()) +
                                        " s; the interface is not loaded again unless the person asks");
  platform::MessageDialogOptions options;
  options.title = std::string(kProductName);
  options.message = crash_loop_message(projects::noted_open_project());
  options.kind = platform::MessageKind::Error;
  options.buttons = platform::MessageButtons::OkCancel;
  options.ok_label = std::string(kCrashLoopTryAgain);
  options.cancel_label = std::string(kCrashLoopQuit);
  options.closing_accepts = true;
  platform::show_message_dialog(options, [](bool try_again) {
    // Cleared before either answer is acted on, since delayed loads are held back while it is set.
    // The crash count is not reset: one more crash while two earlier ones are still within the
    // window brings the message straight back.
    Watch& now = watch();
    now.asking = false;
    if (try_again) {
      base::append_log(base::kLogInfo, "Loading the interface again, as the person asked");
      platform::reload_page();
      return;
    }
    base::append_log(base::kLogInfo, "The person chose to quit while the page's process kept crashing");
    if (now.quit) now.quit();
  });
}

// `wanted`: the window is to show the interface again (not while the application ends).
void on_process_ended(platform::PageProcessEnd why, bool wanted) {
  Watch& state = watch();
  // The decision reads the flags of the process that just ended, so it has to come before they are
  // reset for the next one.
  const ProcessEndOutcome outcome =
      after_process_end(why, {.wanted = wanted, .ended_by_watch = state.ending, .asking = state.asking}, state.crashes,
                        std::chrono::steady_clock::now());
  state.pending = outcome.reason;
  state.unresponsive = false;
  state.ending = false;
  // Makes a timer still waiting for the ended process stale, so it cannot end the process that
  // replaces it.
  ++state.spell;
  switch (outcome.then) {
    case AfterProcessEnd::Nothing: return;
    case AfterProcessEnd::Ask: ask_after_crashes(); return;
    case AfterProcessEnd::ReloadLater: break;
  }
  base::append_log(base::kLogInfo, "Loading the interface again in " + std::to_string(kReloadDelay.count()) + " ms");
  platform::run_on_ui_thread_after(kReloadDelay, [] {
    // Checked again here because the message may have come up during the delay.
    if (!watch().asking) platform::reload_page();
  });
}

void on_committed() {
  // Taking the reason also clears it, so a later document that the watch did not load reports
  // none.
  std::optional<PageReload> reason = std::exchange(watch().pending, std::nullopt);
  std::lock_guard lock(reason_mutex());
  shown_reason() = reason;
}

}  // namespace

std::string crash_loop_message(const std::optional<projects::OpenProjectNote>& open) {
  std::string message(kCrashLoopHead);
  if (!open)
    message += kCrashLoopNothingOpen;
  else if (projects::is_clean(*open))
    message += kCrashLoopClean;
  else if (open->project.untitled)
    message += kCrashLoopUntitledKept;
  else
    message += fmt::format(fmt::runtime(kCrashLoopSavedKept), open->project.name);
  return message;
}

// Times older than the window are dropped first, then this crash is added and the rest counted.
// With a limit of 3 in 60 s, crashes at 0, 20 and 59 s make the third return false; at 0, 20 and
// 60 s the first has expired, two remain and the load is allowed.
bool CrashCount::may_reload_after_crash(std::chrono::steady_clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= kCrashWindow) recent_.pop_front();
  recent_.push_back(now);
  return recent_.size() < static_cast<std::size_t>(kCrashesBeforeAsking);
}

ProcessEndOutcome after_process_end(platform::PageProcessEnd why, ProcessEndState state, CrashCount& crashes,
                                    std::chrono::steady_clock::time_point now) {
  if (!state.wanted) return {};
  const bool by_application = why == platform::PageProcessEnd::EndedByApplication;
  ProcessEndOutcome outcome;
  // Both conditions are needed: a process that crashes by itself after the watch asked for its end
  // is still reported as crashed.
  outcome.reason = state.ended_by_watch && by_application ? PageReload::Unresponsive : PageReload::Crashed;
  // The reason is kept although nothing is scheduled, because the person may still choose to load
  // the page from the open message. This end is not counted.
  if (state.asking) return outcome;
  // The short circuit matters: an end the application asked for never reaches the counter.
  outcome.then =
      by_application || crashes.may_reload_after_crash(now) ? AfterProcessEnd::ReloadLater : AfterProcessEnd::Ask;
  return outcome;
}

void install_page_watch(platform::WebWindowHandlers& handlers, PageWatchHooks hooks) {
  watch().quit = std::move(hooks.quit);
  handlers.on_page_responsive = on_responsive;
  handlers.on_web_process_ended = [page_gone = std::move(hooks.page_gone)](platform::PageProcessEnd why) {
    on_process_ended(why, !page_gone || page_gone());
  };
  handlers.on_page_committed = [page_shown = std::move(hooks.page_shown)] {
    if (page_shown) page_shown();
    on_committed();
  };
}

std::optional<PageReload> page_reload_reason() {
  std::lock_guard lock(reason_mutex());
  return shown_reason();
}

core::CommandList page_watch_commands() {
  return {core::sync_command("page_reload_reason", [](const core::NoArgs&) { return page_reload_reason(); })};
}

}  // namespace app
