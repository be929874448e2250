#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.h"
#include "core/cancel_flags.h"
#include "core/commands.h"

namespace core {
namespace {

using model::JsonValue;
using namespace std::chrono_literals;

constexpr auto kAnswerTimeout = 60s;

struct Outcome {
  bool handled = false;
  CommandAnswer answer;
  int answers = 0;  // how many times the responder ran
};

// Invokes `name` from the application's own top-level page and waits for its one answer.
Outcome call(std::string name, JsonValue args = JsonValue::object(), bool raw_payload = false,
             CallerKind caller = CallerKind::AppTopLevelPage) {
  auto answers = std::make_shared<std::atomic<int>>(0);
  auto promise = std::make_shared<std::promise<CommandAnswer>>();
  auto future = promise->get_future();
  CommandCall command;
  command.name = std::move(name);
  command.args = std::move(args);
  command.raw_payload = raw_payload;
  command.caller = caller;
  command.respond = [answers, promise](CommandAnswer answer) {
    if (answers->fetch_add(1) == 0) promise->set_value(std::move(answer));
  };
  Outcome outcome;
  outcome.handled = invoke_handler(std::move(command));
  EXPECT_EQ(future.wait_for(kAnswerTimeout), std::future_status::ready);
  outcome.answer = future.get();
  outcome.answers = answers->load();
  return outcome;
}

class DispatcherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app::register_all_commands(); }
};

TEST_F(DispatcherTest, TableHasEveryCommandOnceWithItsMode) {
  const auto& table = app::command_table();
  ASSERT_EQ(table.size(), 112u);
  size_t sync = 0;
  std::set<std::string_view> names;
  for (const auto& spec : table) {
    names.insert(spec.name);
    if (spec.mode == CommandMode::Sync) ++sync;
    if (spec.mode == CommandMode::Async) {
      EXPECT_TRUE(spec.args.empty()) << spec.name;
    }
  }
  EXPECT_EQ(names.size(), 112u);
  EXPECT_EQ(sync, 45u);
}

TEST_F(DispatcherTest, NamesMatchByteForByte) {
  for (const std::string name : {"Get_memory_status", "get_memory_status ", " get_memory_status",
                                 "get_memory_statu", "no_such_command", ""}) {
    const Outcome outcome = call(name);
    EXPECT_FALSE(outcome.handled) << name;
    EXPECT_FALSE(outcome.answer.ok);
    EXPECT_EQ(outcome.answer.text, "Command " + name + " not found");
  }
}

}  // namespace
}  // namespace core
