// A last line in the session log when the application is ended by a fatal signal, so that a log that would
// otherwise just stop names how the session ended: a crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, which
// the toolkit's and the web engine's fatal errors raise), and any other signal whose default is to end the process
// (SIGQUIT, SIGPIPE, SIGSYS, ...), save the endings the application answers itself (SIGTERM, SIGHUP, SIGINT) and
// the signals the web engine uses for its own work (SIGUSR1, SIGUSR2). A signal ignored at start stays ignored. The
// signal then takes its course as before (the handler that was in place, or the default: the process ends by it
// and may leave a core dump); nothing else is done, so whatever was open is left as a crash leaves it.
#pragma once

#include <filesystem>

namespace base {

// Installs the note for `log_file` (the session log). Call once at start-up, on the main thread, before
// libraries that chain their own fault handlers (the web engine) are initialised.
void note_fatal_signals_in(const std::filesystem::path& log_file);

}  // namespace base
