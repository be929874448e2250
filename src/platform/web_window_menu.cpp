/*
 * Builds the GTK menu bar from a menu description and routes what the user picks in it.
 * install_menu makes each entry through build_item and swaps the finished bar into the window held
 * by g_host. Action items carry an id that ends in the host's on_menu handler, while edit items
 * carry a WebKit command that runs on the web view. Items marked before_page are also listed in
 * g_host->early_accelerators, which on_window_key searches, so a key press can reach the same
 * handler as a click.
 */
#include "platform/web_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <memory>

#include "base/log.h"
#include "base/text.h"
#include "platform/opener.h"
#include "platform/ui_thread.h"
#include "platform/web_window_internal.h"

namespace platform {
namespace window_host {

// --- menu ---------------------------------------------------------------------------------------------------------

guint keyval_for(const std::string& key) {
  // A single character is lowered first, so "S" and "s" both give the keyval of s; Shift is
  // carried by the modifiers alone. The unsigned char cast keeps std::tolower defined for bytes
  // above 127.
  if (key.size() == 1) {
    return gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(static_cast<unsigned char>(key[0]))));
  }
  // Longer names such as "F5" are looked up by GDK, which answers GDK_KEY_VoidSymbol for an
  // unknown one; build_item rejects that value.
  return gdk_keyval_from_name(key.c_str());
}

// Turns '&' mnemonic marks into GTK's '_' and doubles literal underscores so that GTK shows them:
// "&Copy" becomes "_Copy", and "a_b" becomes "a__b".
std::string mnemonic_label(const std::string& label) {
  std::string out;
  for (const char c : label) {
    if (c == '&')
      out.push_back('_');
    else if (c == '_')
      out += "__";
    else
      out.push_back(c);
  }
  return out;
}

void on_menu_activate(GtkMenuItem* item, gpointer) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "rv-menu-id"));
  if (g_host != nullptr && id != nullptr && g_host->handlers.on_menu) g_host->handlers.on_menu(id);
}

// TRUE ends the handling of the key here; FALSE lets it go on to the window's other handling.
// While dialog_holds is above zero every key is swallowed, so neither the menu nor the page
// reacts.
gboolean on_window_key(GtkWidget*, GdkEventKey* event, gpointer) {
  if (g_host == nullptr) return FALSE;
  if (g_host->dialog_holds > 0) return TRUE;
  // Lock keys and other state bits are masked out, since the comparison below is exact and Num
  // Lock would otherwise defeat it. The keyval is lowered because Shift changes it: Ctrl+Shift+S
  // arrives as S but is stored as s.
  const guint modifiers = event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK);
  const guint key = gdk_keyval_to_lower(event->keyval);
  for (const auto& accelerator : g_host->early_accelerators) {
    if (accelerator.key != key || accelerator.modifiers != modifiers) continue;
    // A disabled item does not fire, and its key is passed on rather than swallowed.
    if (!gtk_widget_is_sensitive(accelerator.item)) return FALSE;
    on_menu_activate(GTK_MENU_ITEM(accelerator.item), nullptr);
    return TRUE;
  }
  return FALSE;
}

// Select All acts inside the focused field only, as in a desktop application: a text box's or an editable text's
// whole content. With no field focused it selects nothing, where the web view's own command would select the text of
// the whole window. Run in a world of its own, out of the page scripts' reach.
constexpr char kSelectAllInField[] = R"JS((() => {
  const field = document.activeElement;
  if (field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement) field.select();
  else if (field instanceof HTMLElement && field.isContentEditable) document.execCommand("selectAll");
})();)JS";
constexpr char kEditWorld[] = "reelvane-edit";

void on_edit_activate(GtkMenuItem* item, gpointer) {
  const auto* command = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "rv-edit-command"));
  if (g_host == nullptr || g_host->view == nullptr || command == nullptr) return;
  // Select All is the one command replaced by a script; the others go to WebKit by name. The -1
  // says the script is NUL-terminated, and no callback is given because nothing waits for the
  // result.
  if (g_strcmp0(command, WEBKIT_EDITING_COMMAND_SELECT_ALL) == 0) {
    webkit_web_view_evaluate_javascript(g_host->view, kSelectAllInField, -1, kEditWorld, nullptr, nullptr, nullptr,
                                        nullptr);
    return;
  }
  webkit_web_view_execute_editing_command(g_host->view, command);
}

// Returns a new widget with a floating reference, which the menu it is appended to takes over. On
// an unusable accelerator it returns nullptr with `error` filled. Entries added to `early` hold
// the widget without a reference, so they may be used only while the bar containing it lives.
GtkWidget* build_item(const MenuItem& item, GtkAccelGroup* accel_group, std::vector<EarlyAccelerator>& early,
                      std::string& error) {
  if (item.kind == MenuItemKind::Separator) return gtk_separator_menu_item_new();
  if (item.kind == MenuItemKind::Action) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    // The widget owns this copy of the id and frees it with itself, so the MenuItem need not
    // outlive the call.
    g_object_set_data_full(G_OBJECT(widget), "rv-menu-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(on_menu_activate), nullptr);
    if (!item.accelerator.empty()) {
      auto parsed = parse_accelerator(item.accelerator);
      const guint key = parsed ? keyval_for(parsed->key) : 0;
      if (!parsed || key == 0 || key == GDK_KEY_VoidSymbol) {
        error = "menu item " + item.id + ": unusable accelerator " + item.accelerator;
        // The widget has no parent yet, so its floating reference is sunk and then dropped to
        // destroy it.
        g_object_ref_sink(widget);
        g_object_unref(widget);
        return nullptr;
      }
      guint modifiers = 0;
      if (parsed->ctrl) modifiers |= GDK_CONTROL_MASK;
      if (parsed->shift) modifiers |= GDK_SHIFT_MASK;
      if (parsed->alt) modifiers |= GDK_MOD1_MASK;
      gtk_widget_add_accelerator(widget, "activate", accel_group, key, static_cast<GdkModifierType>(modifiers),
                                 GTK_ACCEL_VISIBLE);
      // The key is lowered here just as on_window_key lowers the event's, so that the two compare
      // equal.
      if (item.before_page)
        early.push_back({gdk_keyval_to_lower(key), static_cast<GdkModifierType>(modifiers), widget});
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    return widget;
  }
  // The standard edit items: the toolkit's usual shortcuts, acting on the page's focused content.
  const char* command = nullptr;
  guint key = 0;
  switch (item.kind) {
    case MenuItemKind::Cut:
      command = WEBKIT_EDITING_COMMAND_CUT;
      key = GDK_KEY_x;
      break;
    case MenuItemKind::Copy:
      command = WEBKIT_EDITING_COMMAND_COPY;
      key = GDK_KEY_c;
      break;
    case MenuItemKind::Paste:
      command = WEBKIT_EDITING_COMMAND_PASTE;
      key = GDK_KEY_v;
      break;
    // Separator and Action have already returned, so this branch takes whatever kind is not Cut,
    // Copy or Paste.
    default:
      command = WEBKIT_EDITING_COMMAND_SELECT_ALL;
      key = GDK_KEY_a;
      break;
  }
  GtkWidget* widget = gtk_menu_item_new_with_mnemonic(mnemonic_label(item.label).c_str());
  // The command is a string literal, so no free function is set; the cast only satisfies the
  // gpointer parameter.
  g_object_set_data(G_OBJECT(widget), "rv-edit-command", const_cast<char*>(command));
  g_signal_connect(widget, "activate", G_CALLBACK(on_edit_activate), nullptr);
  gtk_widget_add_accelerator(widget, "activate", accel_group, key, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
  return widget;
}

}  // namespace window_host

using namespace window_host;

// The new bar is built completely before g_host is touched, so an item that fails leaves the
// installed menu and its early accelerators as they were.
base::Result<void> install_menu(const MenuBar& menu) {
  if (g_host == nullptr || g_host->window == nullptr) return base::fail("the window does not exist");
  GtkWidget* bar = gtk_menu_bar_new();
  std::vector<EarlyAccelerator> early;
  for (const auto& submenu : menu) {
    GtkWidget* top = gtk_menu_item_new_with_label(submenu.label.c_str());
    GtkWidget* items = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(items), g_host->accel_group);
    for (const auto& item : submenu.items) {
      std::string error;
      GtkWidget* widget = build_item(item, g_host->accel_group, early, error);
      if (widget == nullptr) {
        g_object_ref_sink(bar);
        g_object_unref(bar);
        return base::fail(error);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(items), widget);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_widget_set_sensitive(top, submenu.enabled);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  // The old bar and the early list are replaced together, because the old list points at widgets
  // of the bar destroyed here.
  if (g_host->menu_bar != nullptr) gtk_widget_destroy(g_host->menu_bar);
  g_host->menu_bar = bar;
  g_host->early_accelerators = std::move(early);
  gtk_box_pack_start(GTK_BOX(g_host->box), bar, FALSE, FALSE, 0);
  // Packing puts the bar after the box's existing children; moving it to position 0 places it at
  // the top.
  gtk_box_reorder_child(GTK_BOX(g_host->box), bar, 0);
  gtk_widget_show_all(bar);
  return base::ok();
}

}  // namespace platform
