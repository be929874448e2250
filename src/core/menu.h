// The application menu: four submenus whose application items do nothing natively; choosing one sends the
// event "menu-event" with the item's id to the interface, which carries out the action. The Edit menu also
// holds the four standard edit items, which act on the focused content by themselves and carry no id.
//
// `build_app_menu` is pure data (any thread); the shell turns it into widgets on the GTK thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/menu.h"

namespace core {

// The finished menu bar ("File", "Edit", "View", "Help"), or the first error of a build step.
base::Result<platform::MenuBar> build_app_menu();

// Emits "menu-event" with `id` as a JSON string to every listener. Failures are dropped.
void emit_menu_event(std::string_view id);

// Whether the interface may answer the item `id` with a file dialog (Open Project, Save on an untitled project,
// Save As). Such an item's key acts before the page sees it (platform::MenuItem::before_page).
bool may_open_file_dialog(std::string_view id);

}  // namespace core
