/*
 * Lets child processes die by a signal and checks what note_fatal_signals_in adds to a log and how
 * the child ends. The parent writes a log of one line; the child sets the signal's disposition,
 * installs the note and then raises the signal; the parent reads the log once the child is gone.
 * The disposition must be set first, because a signal already ignored at installation is left
 * ignored.
 */
#include "base/fatal_signal_note.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <regex>
#include <string>

#include "support/temp_dir.h"

namespace base {
namespace {

using testing_support::read_file;
using testing_support::TempDir;

TEST(FatalSignalNote, ACrashLeavesALastLineNamingItsSignalAndStillEndsByIt) {
  // The fast style forks from this point; the threadsafe style would run the test again from its
  // start in the child, with another temporary folder and log.
  GTEST_FLAG_SET(death_test_style, "fast");  // the child writes to this test's folder
  struct Case {
    const char* name;
    int number;
    void (*crash)();
  };
  const Case cases[] = {
      {"SIGSEGV", SIGSEGV, [] { *static_cast<volatile int*>(nullptr) = 1; }},
      {"SIGABRT", SIGABRT, [] { std::abort(); }},
      {"SIGBUS", SIGBUS, [] { ::raise(SIGBUS); }},
      {"SIGFPE", SIGFPE,
       [] {
         // Volatile operands keep the compiler from working out or dropping the division, so it
         // happens at run time.
         volatile int numerator = 7;
         volatile int zero = 0;
         volatile int quotient = numerator / zero;
         (void)quotient;
       }},
      // The toolkit's and the web engine's fatal errors end the process with a breakpoint trap, which is not
      // retried when the handler returns.
      {"SIGTRAP", SIGTRAP, [] { g_error("the auxiliary process crashed immediately"); }},
      {"SIGTRAP", SIGTRAP, [] { ::raise(SIGTRAP); }},
      {"SIGQUIT", SIGQUIT, [] { ::raise(SIGQUIT); }},
      {"SIGPIPE", SIGPIPE,
       [] {
         int ends[2];
         // Without a pipe the child exits normally, which fails the expected death by signal. With
         // the reading end closed, the write below raises SIGPIPE.
         if (::pipe(ends) != 0) std::_Exit(3);
         ::close(ends[0]);
         const ssize_t written = ::write(ends[1], "x", 1);
         (void)written;
       }},
  };
  for (const auto& c : cases) {
    const TempDir temp;
    const auto log = temp.path() / "reelvane.log";
    testing_support::write_file(log, "[2026-01-01 00:00:00.000] [INFO] Project opened\n");
    EXPECT_EXIT(
        {
          ::signal(c.number, SIG_DFL);  // whatever this test was started with
          note_fatal_signals_in(log);
          c.crash();
        },
        testing::KilledBySignal(c.number), "")
        << c.name;
    const std::string text = read_file(log);
    // The note must directly follow the line already there, with a timestamp to the millisecond,
    // so a log that was overwritten fails.
    EXPECT_TRUE(
        std::regex_search(text, std::regex("Project opened\n\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] "
                                           "\\[ERROR\\] Reelvane ended by a fatal signal: " +
                                           std::string(c.name) + "\n$")))
        << text;
  }
}

TEST(FatalSignalNote, ASignalIgnoredFromTheStartStaysIgnored) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const TempDir temp;
  const auto log = temp.path() / "reelvane.log";
  testing_support::write_file(log, "[2026-01-01 00:00:00.000] [INFO] Project opened\n");
  // An ignored SIGPIPE lets raise return, so the child reaches its exit with 7; the log must then
  // be unchanged.
  EXPECT_EXIT(
      {
        ::signal(SIGPIPE, SIG_IGN);
        note_fatal_signals_in(log);
        ::raise(SIGPIPE);
        std::_Exit(7);
      },
      testing::ExitedWithCode(7), "");
  EXPECT_EQ(read_file(log), "[2026-01-01 00:00:00.000] [INFO] Project opened\n");
}

}  // namespace
}  // namespace base
