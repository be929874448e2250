// Which shell facility operations a page may call ("facility.operation", e.g. "window.set_title"). Fixed at
// build time: 115 permitted entries for the window "main", local pages only (the embedded interface); every
// other operation, window or page is refused. The application's own commands are outside this list.
// Pure; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace app {

struct PermissionEntry {
  std::string_view operation;     // "window.set_title"
  bool permits_operation = true;  // false: a named grant that permits no call (the file-system folder grants)
};

// The 115 entries, grouped by facility.
std::span<const PermissionEntry> permission_entries();

// The decision for one call: an entry that permits `operation` exists, `window_label` is "main" and the page
// is the application's own top-level page.
bool facility_call_allowed(std::string_view operation, std::string_view window_label, bool own_page);

// The text a refused call fails with: "Command shell:{operation} not allowed by ACL".
std::string facility_refusal_text(std::string_view operation);

}  // namespace app
