/*
 * Checks the wording for a worker's end, by exit code or by signal.
 */
#include "core/worker_exit.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace {

TEST(WorkerExit, OneTextForCodesAndSignals) {
  // The large unsigned code wraps to a negative int: 3221226505 - 4294967296 = -1073740791. Signal
  // 200 has no name, so its text stops at the number.
  const std::pair<core::ExitStatus, const char*> cases[] = {
      {{0, 0}, "exit code 0"},
      {{1, 0}, "exit code 1"},
      {{static_cast<int>(3221226505u), 0}, "exit code -1073740791"},
      {{std::nullopt, SIGSEGV}, "terminated by signal 11 (SIGSEGV)"},
      {{std::nullopt, SIGKILL}, "terminated by signal 9 (SIGKILL)"},
      {{std::nullopt, SIGABRT}, "terminated by signal 6 (SIGABRT)"},
      {{std::nullopt, 200}, "terminated by signal 200"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(core::worker_exit_text(status), text);
}

}  // namespace
