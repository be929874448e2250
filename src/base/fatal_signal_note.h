// A last line in the session log when the application is ended by a fatal signal (a crash: SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT), so that a log that would otherwise just stop names how the session ended. The
// signal then takes its course as before (the handler that was in place, or the default: the process ends by
// it and may leave a core dump).
#pragma once

#include <filesystem>

namespace base {

// Installs the note for `log_file` (the session log). Call once at start-up, on the main thread, before
// libraries that chain their own fault handlers (the web engine) are initialised.
void note_fatal_signals_in(const std::filesystem::path& log_file);

}  // namespace base
