#include "platform/menu.h"

namespace platform {

base::Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator result;
  while (true) {
    // The key itself may be "+" only as the last part ("CmdOrCtrl++"), so split at the first '+' that is
    // followed by more text.
    const size_t plus = text.find('+', 1);
    if (plus == std::string_view::npos) break;
    const std::string_view part = text.substr(0, plus);
    text.remove_prefix(plus + 1);
    if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control") {
      result.ctrl = true;
    } else if (part == "Shift") {
      result.shift = true;
    } else if (part == "Alt" || part == "Option") {
      result.alt = true;
    } else {
      return base::fail("unknown accelerator modifier " + std::string(part));
    }
  }
  if (text.empty()) return base::fail("accelerator without a key");
  result.key = std::string(text);
  return result;
}

}  // namespace platform
