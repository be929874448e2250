/*
 * Pins the content of the app menu, the parsing of its shortcut texts and the event sent when an
 * item is chosen. The menu is built as a list of submenus and compared item by item with one flat
 * table, so a change of order, id, label, shortcut or starting state fails here. The event test
 * goes through the process's own listeners and removes the one it adds.
 */
#include "core/menu.h"

#include <gtest/gtest.h>

#include "core/events.h"

namespace core {
namespace {

using platform::MenuItemKind;
using platform::parse_accelerator;

// One row per menu item, with the submenu's label repeated in each row so that the table can stay
// flat.
struct Expected {
  const char* submenu;
  MenuItemKind kind;
  const char* id;
  const char* label;
  const char* accelerator;
  bool enabled;
};

TEST(AppMenu, HoldsEveryItemInOrderWithItsIdLabelAcceleratorAndState) {
  const auto S = MenuItemKind::Separator;
  const auto A = MenuItemKind::Action;
  // Undo and Redo are the only rows that start disabled. The Cut, Copy, Paste and Select All rows
  // are told apart by kind and have no id or shortcut text; the "&" in their labels marks the
  // access key.
  const std::vector<Expected> expected = {
      {"File", A, "file_new", "New Project", "CmdOrCtrl+N", true},
      {"File", A, "file_open", "Open Project...", "CmdOrCtrl+O", true},
      {"File", S, "", "", "", true},
      {"File", A, "file_save", "Save", "CmdOrCtrl+S", true},
      {"File", A, "file_save_as", "Save As...", "CmdOrCtrl+Shift+S", true},
      {"File", S, "", "", "", true},
      {"File", A, "file_consolidate", "Consolidate Project", "", true},
      {"File", S, "", "", "", true},
      {"File", A, "file_close", "Close Project", "CmdOrCtrl+W", true},
      {"File", A, "app_quit", "Quit", "CmdOrCtrl+Q", true},
      {"Edit", A, "edit_undo", "Undo", "CmdOrCtrl+Z", false},
      {"Edit", A, "edit_redo", "Redo", "CmdOrCtrl+Shift+Z", false},
      {"Edit", S, "", "", "", true},
      {"Edit", MenuItemKind::Cut, "", "Cu&t", "", true},
      {"Edit", MenuItemKind::Copy, "", "&Copy", "", true},
      {"Edit", MenuItemKind::Paste, "", "&Paste", "", true},
      {"Edit", MenuItemKind::SelectAll, "", "Select &All", "", true},
      {"Edit", S, "", "", "", true},
      {"Edit", A, "edit_preferences", "Settings...", "CmdOrCtrl+,", true},
      {"View", A, "view_home", "Home / Start Screen", "", true},
      {"View", A, "view_clip_editor", "Clip Editor", "", true},
      {"Help", A, "help_shortcuts", "Keyboard Shortcuts", "", true},
      {"Help", A, "help_docs", "Documentation", "", true},
      {"Help", A, "help_bug", "Report a Bug", "", true},
      {"Help", A, "help_about", "About Reelvane", "", true},
  };
  auto menu = build_app_menu();
  ASSERT_TRUE(menu.ok()) << menu.error();
  std::vector<Expected> actual;
  std::vector<std::string> submenus;
  for (const auto& submenu : *menu) {
    submenus.push_back(submenu.label);
    EXPECT_TRUE(submenu.enabled);
    for (const auto& item : submenu.items) {
      // The texts stay null because they are never read from this list; its size serves as the
      // running index across all submenus.
      actual.push_back({nullptr, item.kind, nullptr, nullptr, nullptr, item.enabled});
      const size_t i = actual.size() - 1;
      // Stops the test at an extra item, before the table is read past its end.
      ASSERT_LT(i, expected.size());
      EXPECT_EQ(submenu.label, expected[i].submenu) << i;
      EXPECT_EQ(item.kind, expected[i].kind) << i;
      EXPECT_EQ(item.id, expected[i].id) << i;
      EXPECT_EQ(item.label, expected[i].label) << i;
      EXPECT_EQ(item.accelerator, expected[i].accelerator) << i;
      EXPECT_EQ(item.enabled, expected[i].enabled) << i;
    }
  }
  // Catches the opposite case, a menu that ends before the table does.
  EXPECT_EQ(actual.size(), expected.size());
  EXPECT_EQ(submenus, (std::vector<std::string>{"File", "Edit", "View", "Help"}));
}

TEST(AppMenu, ParsesAcceleratorsIntoModifiersAndKey) {
  struct Case {
    const char* text;
    bool ok, ctrl, shift, alt;
    const char* key;
  };
  // "+" is both the separator and a possible key: "CmdOrCtrl++" means Ctrl with the plus key,
  // while "CmdOrCtrl+" names no key and is refused. An unknown modifier such as "Hyper" is refused
  // too, not ignored.
  const Case cases[] = {
      {"CmdOrCtrl+N", true, true, false, false, "N"}, {"CmdOrCtrl+Shift+S", true, true, true, false, "S"},
      {"CmdOrCtrl+,", true, true, false, false, ","}, {"Alt+F4", true, false, false, true, "F4"},
      {"CmdOrCtrl++", true, true, false, false, "+"}, {"Hyper+N", false, false, false, false, ""},
      {"CmdOrCtrl+", false, false, false, false, ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_EQ(parsed.ok(), c.ok) << c.text;
    // A refused text has no parsed value to read, so the other columns of such a row are not used.
    if (!c.ok) continue;
    EXPECT_EQ(parsed->ctrl, c.ctrl) << c.text;
    EXPECT_EQ(parsed->shift, c.shift) << c.text;
    EXPECT_EQ(parsed->alt, c.alt) << c.text;
    EXPECT_EQ(parsed->key, c.key) << c.text;
  }
}

TEST(AppMenu, MenuEventCarriesTheItemIdAsAJsonString) {
  std::vector<model::JsonValue> heard;
  // The callback refers to the local list, so the listener has to be removed before the test
  // returns.
  const auto id = listen_event("menu-event", [&](const model::JsonValue& payload) { heard.push_back(payload); });
  emit_menu_event("file_save_as");
  unlisten_event(id);
  emit_menu_event("file_new");
  // Exactly one payload shows both that the first event was heard and that the one after
  // unlisten_event was not.
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], model::JsonValue("file_save_as"));
}

}  // namespace
}  // namespace core
