// The data of a menu bar: submenus of items, and the accelerator syntax of their shortcuts. The window host
// (platform/web_window.h) turns a MenuBar into widgets on the GTK thread; what the application's menu holds
// is decided above (core/menu.h). Pure data and functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace platform {

enum class MenuItemKind { Action, Separator, Cut, Copy, Paste, SelectAll };

struct MenuItem {
  MenuItemKind kind = MenuItemKind::Action;
  std::string id;           // event payload of an Action; empty otherwise
  std::string label;        // "&" marks the access key of a standard item; application labels have none
  std::string accelerator;  // "CmdOrCtrl+Shift+S"; empty for none (standard items use the toolkit's own)
  bool enabled = true;
  // Its accelerator acts as the key comes, before the page has seen the key (which it then never does): an item the
  // page answers slowly on a loaded machine, whose key would otherwise wait for the page to pass it on first.
  bool before_page = false;
};

struct Submenu {
  std::string label;
  bool enabled = true;
  std::vector<MenuItem> items;
};

using MenuBar = std::vector<Submenu>;

// An accelerator in the menu's syntax split into its parts: modifiers in order, then the key
// ("CmdOrCtrl+Shift+S" -> ctrl, shift, "S"; "CmdOrCtrl+," -> ctrl, ","). Fails on an empty key or an unknown
// modifier.
struct Accelerator {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  std::string key;
};
base::Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace platform
