/*
 * Starts real child processes through hidden_command and checks what they are given and what
 * run_captured and drain_pipe_to_string bring back. Small shell scripts print their environment or
 * fill both outputs, and the tests compare the resulting text and exit code.
 */
#include "core/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/env_store.h"
#include "test_support.h"

namespace core {
namespace {

using namespace testing_support;

TEST(HiddenCommand, ChildGetsTheStoreUtf8PythonAndNullInput) {
  platform::env_set("RV_STORE_ONLY", "from the store");
  // The child must still see 1: hidden_command sets this variable over the value in the store.
  platform::env_set("PYTHONUTF8", "0");
  auto command = hidden_command("/bin/sh");
  command.args({"-c", "echo \"$RV_STORE_ONLY|$PYTHONUTF8|$RV_ADDED\"; readlink /proc/self/fd/0"});
  command.env("RV_ADDED", "added");
  auto output = run_captured(command);
  // Removed before the assertion, because a failed ASSERT leaves the test at once and the store is
  // shared with later tests.
  platform::env_unset("RV_STORE_ONLY");
  platform::env_unset("PYTHONUTF8");
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stdout_text, "from the store|1|added\n/dev/null\n");
  EXPECT_TRUE(output->status.success());
}

TEST(HiddenCommand, EnvRemoveDropsAVariable) {
  auto command = hidden_command("/bin/sh");
  // The shell prints "unset" only if the variable does not exist; an empty one would give "[]".
  command.env("RV_GONE", "x").env_remove("RV_GONE").args({"-c", "echo \"[${RV_GONE-unset}]\""});
  EXPECT_FALSE(command.env_value("RV_GONE"));
  auto output = run_captured(command);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->stdout_text, "[unset]\n");
}

TEST(RunCaptured, ReadsBothOutputsFullyAndLossily) {
  // More than a pipe buffer on both streams at once must not dead-lock.
  auto command = hidden_command("/bin/sh");
  command.args({"-c",
                "head -c 200000 /dev/zero | tr '\\0' a; head -c 200000 /dev/zero | tr '\\0' b >&2; "
                "printf '\\377end' >&2; exit 4"});
  auto output = run_captured(command);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->stdout_text, std::string(200000, 'a'));
  EXPECT_EQ(output->stderr_text, std::string(200000, 'b') +
                                     "\xEF\xBF\xBD"
                                     "end");
  EXPECT_EQ(output->status.code, 4);
}

TEST(DrainPipe, KeepsValidPartsOfInvalidText) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const std::string bytes = "caf\xC3\xA9 \xFF ok";
  ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fds[1]);
  // The write end is already closed, so the read reaches the end of the data instead of waiting
  // for more.
  EXPECT_EQ(drain_pipe_to_string(platform::UniqueFd(fds[0])), "caf\xC3\xA9 \xEF\xBF\xBD ok");
  EXPECT_EQ(drain_pipe_to_string(platform::UniqueFd()), "");
}

}  // namespace
}  // namespace core
