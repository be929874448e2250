// The application menu: four submenus whose application items do nothing natively; choosing one sends the
// event "menu-event" with the item's id to the interface, which carries out the action. The Edit menu also
// holds the four standard edit items, which act on the focused content by themselves and carry no id.
//
// `build_app_menu` is pure data (any thread); the shell turns it into widgets on the GTK thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace core {

enum class MenuItemKind { Action, Separator, Cut, Copy, Paste, SelectAll };

struct MenuItem {
  MenuItemKind kind = MenuItemKind::Action;
  std::string id;           // event payload of an Action; empty otherwise
  std::string label;        // "&" marks the access key of a standard item; application labels have none
  std::string accelerator;  // "CmdOrCtrl+Shift+S"; empty for none (standard items use the toolkit's own)
  bool enabled = true;
};

struct Submenu {
  std::string label;
  bool enabled = true;
  std::vector<MenuItem> items;
};

using MenuBar = std::vector<Submenu>;

inline constexpr std::string_view kMenuEvent = "menu-event";

// The finished menu bar ("File", "Edit", "View", "Help"), or the first error of a build step.
Result<MenuBar> build_app_menu();

// Emits "menu-event" with `id` as a JSON string to every listener. Failures are dropped.
void emit_menu_event(std::string_view id);

// An accelerator in the menu's syntax split into its parts: modifiers in order, then the key
// ("CmdOrCtrl+Shift+S" -> ctrl, shift, "S"; "CmdOrCtrl+," -> ctrl, ","). Fails on an empty key or an unknown
// modifier.
struct Accelerator {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  std::string key;
};
Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace core
