// The desktop clipboard. Any thread: the text is handed to the GTK thread, which owns the clipboard, and the
// call returns at once. Failures (no display, no main loop) are ignored: the text is simply not copied.
#pragma once

#include <string>

namespace platform {

void clipboard_set_text(std::string text);

}  // namespace platform
