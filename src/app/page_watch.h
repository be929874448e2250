// The watch over the window's page: a page whose process stops answering is not a dead end. When the engine
// reports the web view's process unresponsive and it stays so for kUnresponsiveLimit, the application ends that
// process, and the window loads the interface again as it does after a crash of that process. The page that
// comes up asks why it was loaded (the "page_reload_reason" command) to tell the person in one line; it keeps the
// open project itself (ui/src/features/projects/project-store.tsx). GTK thread unless noted.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string_view>

#include "core/commands.h"
#include "model/record.h"
#include "platform/web_window.h"

namespace app {

// How long the web view's process may stay unresponsive, counted from the engine's report (which itself comes
// a few seconds after an input event went unanswered): a page that is only slow keeps its process. On a machine
// loaded to the full (a render beside a browser's own work, on two cores) the page's main thread, busy and not
// stuck, missed the engine's checks for seconds on end, and once for over ten; a frozen page never comes back.
inline constexpr std::chrono::seconds kUnresponsiveLimit{30};

// Why the interface showing now was loaded again by the application.
enum class PageReload { Unresponsive, Crashed };

// Wires the watch into the window's handlers: on_page_responsive, and on_web_process_ended and on_page_committed
// (those set before are kept and called first; the former still decides whether the interface is loaded again).
// Call once, before run_web_window.
void install_page_watch(platform::WebWindowHandlers& handlers);

// The reason of the page showing now, nullopt for a page that the application did not load again (any thread).
std::optional<PageReload> page_reload_reason();

// "page_reload_reason": the page's question at its start.
core::CommandList page_watch_commands();

}  // namespace app

template <>
struct model::JsonEnumNames<app::PageReload> {
  static constexpr std::array<std::string_view, 2> kNames{"unresponsive", "crashed"};
};
