#include "base/fatal_signal_note.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>

#include "support/temp_dir.h"

namespace base {
namespace {

using testing_support::read_file;
using testing_support::TempDir;

TEST(FatalSignalNote, ACrashLeavesALastLineNamingItsSignalAndStillEndsByIt) {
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
  };
  for (const auto& c : cases) {
    const TempDir temp;
    const auto log = temp.path() / "reelvane.log";
    testing_support::write_file(log, "[2026-01-01 00:00:00.000] [INFO] Project opened\n");
    EXPECT_EXIT(
        {
          note_fatal_signals_in(log);
          c.crash();
        },
        testing::KilledBySignal(c.number), "")
        << c.name;
    const std::string text = read_file(log);
    EXPECT_TRUE(std::regex_search(text, std::regex("Project opened\n\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] "
                                                   "\\[ERROR\\] Reelvane ended by a fatal signal: " +
                                                   std::string(c.name) + "\n$")))
        << text;
  }
}

}  // namespace
}  // namespace base
