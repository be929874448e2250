/*
 * Answers whether a page may call a shell operation by looking its full name up in a constant
 * table. The window label and the page's origin are checked before the table, and a name without a
 * row is refused, so a new facility operation stays closed until it gets a row here. The refusal
 * text is built separately, for the caller to return when the answer is no. Nothing here changes
 * at run time, so no locking is needed.
 */
#include "app/permissions.h"

#include <array>

#include "core/commands.h"

namespace app {
namespace {

// A row that gives only a name permits the operation, because the flag defaults to true; a grant
// that permits no call needs an explicit false. Keep the array size equal to the number of rows:
// too many rows do not compile, but too few compile and leave trailing entries with an empty name
// and the permitting default, which would match an empty operation.
constexpr std::array<PermissionEntry, 116> kEntries = {{
    // application information (7)
    {"app.version"},
    {"app.name"},
    {"app.shell_version"},
    {"app.identifier"},
    {"app.bundle_type"},
    {"app.register_listener"},
    {"app.remove_listener"},
    // events (4)
    {"event.listen"},
    {"event.unlisten"},
    {"event.emit"},
    {"event.emit_to"},
    // dialogs (5)
    {"dialog.ask"},
    {"dialog.confirm"},
    {"dialog.message"},
    {"dialog.open"},
    {"dialog.save"},
    // file system (9): the scope is empty, so every path is refused
    {"fs.exists"},
    {"fs.mkdir"},
    {"fs.read_dir"},
    {"fs.read_file"},
    {"fs.read_text_file"},
    {"fs.read_text_file_lines"},
    {"fs.read_text_file_lines_next"},
    {"fs.scope_app_folder", false},
    {"fs.scope_app_folder_recursive", false},
    // images (5)
    {"image.new"},
    {"image.from_bytes"},
    {"image.from_path"},
    {"image.rgba"},
    {"image.size"},
    // menus (22)
    {"menu.new"},
    {"menu.create_default"},
    {"menu.append"},
    {"menu.prepend"},
    {"menu.insert"},
    {"menu.remove"},
    {"menu.remove_at"},
    {"menu.items"},
    {"menu.get"},
    {"menu.popup"},
    {"menu.set_as_app_menu"},
    {"menu.set_as_window_menu"},
    {"menu.set_as_help_menu"},
    {"menu.set_as_windows_menu"},
    {"menu.set_text"},
    {"menu.set_enabled"},
    {"menu.set_checked"},
    {"menu.set_accelerator"},
    {"menu.set_icon"},
    {"menu.text"},
    {"menu.is_enabled"},
    {"menu.is_checked"},
    // opener (2)
    {"opener.open_url"},
    {"opener.reveal_item_in_dir"},
    // paths (8)
    {"path.resolve_directory"},
    {"path.resolve"},
    {"path.normalize"},
    {"path.join"},
    {"path.dirname"},
    {"path.extname"},
    {"path.basename"},
    {"path.is_absolute"},
    // process (2)
    {"process.exit"},
    {"process.restart"},
    // resources (1)
    {"resources.close"},
    // tray (11)
    {"tray.new"},
    {"tray.get_by_id"},
    {"tray.remove_by_id"},
    {"tray.set_icon"},
    {"tray.set_icon_as_template"},
    {"tray.set_menu"},
    {"tray.set_show_menu_on_left_click"},
    {"tray.set_temp_dir_path"},
    {"tray.set_title"},
    {"tray.set_tooltip"},
    {"tray.set_visible"},
    // updater (4)
    {"updater.check"},
    {"updater.download"},
    {"updater.install"},
    {"updater.download_and_install"},
    // web views (4)
    {"webview.get_all_webviews"},
    {"webview.webview_position"},
    {"webview.webview_size"},
    {"webview.toggle_devtools"},
    // windows (32): 26 queries, the title-bar maximize toggle, and five actions
    {"window.get_all_windows"},
    {"window.available_monitors"},
    {"window.current_monitor"},
    {"window.primary_monitor"},
    {"window.monitor_from_point"},
    {"window.cursor_position"},
    {"window.inner_position"},
    {"window.outer_position"},
    {"window.inner_size"},
    {"window.outer_size"},
    {"window.scale_factor"},
    {"window.theme"},
    {"window.title"},
    {"window.is_always_on_top"},
    {"window.is_closable"},
    {"window.is_decorated"},
    {"window.is_enabled"},
    {"window.is_focused"},
    {"window.is_fullscreen"},
    {"window.is_maximizable"},
    {"window.is_maximized"},
    {"window.is_minimizable"},
    {"window.is_minimized"},
    {"window.is_resizable"},
    {"window.is_visible"},
    {"window.input_times_on_page_clock"},
    {"window.toggle_maximize"},
    {"window.close"},
    {"window.destroy"},
    {"window.set_focus"},
    {"window.set_title"},
    {"window.unminimize"},
}};

}  // namespace

// The span points into static storage, so it stays valid for the whole run.
std::span<const PermissionEntry> permission_entries() { return kEntries; }

// Names are compared exactly, with case and without wildcards or prefixes: the row
// "window.set_title" does not permit "window.set_title_bar". The first matching row decides, so a
// second row for the same name would have no effect.
bool facility_call_allowed(std::string_view operation, std::string_view window_label, bool own_page) {
  if (window_label != "main" || !own_page) return false;
  for (const auto& entry : kEntries) {
    // A non-permitting row gives the same answer as a missing one, so a call to
    // "fs.scope_app_folder" is refused although it is listed.
    if (entry.operation == operation) return entry.permits_operation;
  }
  return false;
}

// Adds the "shell:" prefix to the operation, so "window.close" is reported as
// "shell:window.close", and leaves the wording to the shared command text.
std::string facility_refusal_text(std::string_view operation) {
  return core::command_not_allowed_text("shell:" + std::string(operation));
}

}  // namespace app
