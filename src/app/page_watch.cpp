#include "app/page_watch.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "base/log.h"
#include "platform/ui_thread.h"

namespace app {
namespace {

// GTK thread.
struct Watch {
  bool unresponsive = false;
  std::uint64_t spell = 0;  // counts the spells of unresponsiveness; a check of an earlier spell does nothing
  bool ending = false;      // the application asked the engine to end the process
  std::optional<PageReload> pending;  // the reason of the load that comes next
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
  platform::run_on_ui_thread_after(kUnresponsiveLimit, [spell = state.spell] {
    Watch& now = watch();
    if (!now.unresponsive || now.spell != spell || now.ending) return;
    base::append_log(base::kLogError, "The web view's process did not answer for " +
                                          std::to_string(kUnresponsiveLimit.count()) + " s; ending it");
    now.ending = true;
    platform::end_page_process();
  });
}

// `reloading`: the window loads the interface again (not while the application ends).
void on_process_ended(platform::PageProcessEnd why, bool reloading) {
  Watch& state = watch();
  const bool ended_by_watch = state.ending && why == platform::PageProcessEnd::EndedByApplication;
  state.pending = reloading ? std::optional(ended_by_watch ? PageReload::Unresponsive : PageReload::Crashed)
                            : std::nullopt;
  state.unresponsive = false;
  state.ending = false;
  ++state.spell;
}

void on_committed() {
  std::optional<PageReload> reason = std::exchange(watch().pending, std::nullopt);
  std::lock_guard lock(reason_mutex());
  shown_reason() = reason;
}

}  // namespace

void install_page_watch(platform::WebWindowHandlers& handlers) {
  handlers.on_page_responsive = on_responsive;
  handlers.on_web_process_ended = [earlier = std::move(handlers.on_web_process_ended)](platform::PageProcessEnd why) {
    const bool reload = !earlier || earlier(why);
    on_process_ended(why, reload);
    return reload;
  };
  handlers.on_page_committed = [earlier = std::move(handlers.on_page_committed)] {
    if (earlier) earlier();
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
