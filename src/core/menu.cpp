#include "core/menu.h"

#include "core/events.h"
#include "core/native_events.h"

namespace core {
namespace {

using platform::MenuBar;
using platform::MenuItem;
using platform::MenuItemKind;

// The items that the interface may answer with a file dialog.
constexpr const char* kOpenItem = "file_open";
constexpr const char* kSaveItem = "file_save";
constexpr const char* kSaveAsItem = "file_save_as";

// An item that may open a file dialog takes its key before the page does: the page, slow on a loaded machine,
// would otherwise hold the key up before it reaches the menu, and then hold the menu's event up a second time.
MenuItem action(std::string id, std::string label, std::string accelerator = {}, bool enabled = true) {
  const bool before_page = may_open_file_dialog(id);
  return {MenuItemKind::Action, std::move(id), std::move(label), std::move(accelerator), enabled, before_page};
}
MenuItem separator() { return {MenuItemKind::Separator, {}, {}, {}, true}; }
MenuItem standard(MenuItemKind kind, std::string label) { return {kind, {}, std::move(label), {}, true}; }

base::Result<void> check_item(const MenuItem& item) {
  if (item.kind != MenuItemKind::Action) return base::ok();
  if (item.id.empty() || item.label.empty()) return base::fail("menu item without id or label");
  if (!item.accelerator.empty()) {
    auto parsed = platform::parse_accelerator(item.accelerator);
    if (!parsed) return base::fail("menu item " + item.id + ": " + parsed.error());
  }
  return base::ok();
}

}  // namespace

base::Result<MenuBar> build_app_menu() {
  MenuBar bar = {
      {"File",
       true,
       {action("file_new", "New Project", "CmdOrCtrl+N"), action(kOpenItem, "Open Project...", "CmdOrCtrl+O"),
        separator(), action(kSaveItem, "Save", "CmdOrCtrl+S"), action(kSaveAsItem, "Save As...", "CmdOrCtrl+Shift+S"),
        separator(), action("file_consolidate", "Consolidate Project"), separator(),
        action("file_close", "Close Project", "CmdOrCtrl+W"), action("app_quit", "Quit", "CmdOrCtrl+Q")}},
      {"Edit",
       true,
       {action("edit_undo", "Undo", "CmdOrCtrl+Z", false), action("edit_redo", "Redo", "CmdOrCtrl+Shift+Z", false),
        separator(), standard(MenuItemKind::Cut, "Cu&t"), standard(MenuItemKind::Copy, "&Copy"),
        standard(MenuItemKind::Paste, "&Paste"), standard(MenuItemKind::SelectAll, "Select &All"), separator(),
        action("edit_preferences", "Settings...", "CmdOrCtrl+,")}},
      {"View", true, {action("view_home", "Home / Start Screen"), action("view_clip_editor", "Clip Editor")}},
      {"Help",
       true,
       {action("help_shortcuts", "Keyboard Shortcuts"), action("help_docs", "Documentation"),
        action("help_bug", "Report a Bug"), action("help_about", "About Reelvane")}},
  };
  for (const auto& submenu : bar) {
    for (const auto& item : submenu.items) {
      if (auto checked = check_item(item); !checked) return std::move(checked).take_error();
    }
  }
  return bar;
}

void emit_menu_event(std::string_view id) { emit_event(core::kMenuEvent, model::JsonValue(id)); }

bool may_open_file_dialog(std::string_view id) { return id == kOpenItem || id == kSaveItem || id == kSaveAsItem; }

}  // namespace core
