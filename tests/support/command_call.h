// Calls a command through the dispatcher, as the interface's page does, and waits for its one answer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "app/command_table.h"
#include "core/commands.h"

namespace testing_support {

inline core::CommandAnswer call_command(std::string name, model::JsonValue args = model::JsonValue::object()) {
  static const bool registered = [] {
    app::register_all_commands();
    return true;
  }();
  (void)registered;
  auto promise = std::make_shared<std::promise<core::CommandAnswer>>();
  auto future = promise->get_future();
  core::CommandCall command;
  command.name = std::move(name);
  command.args = std::move(args);
  command.caller = core::CallerKind::AppTopLevelPage;
  command.respond = [promise](core::CommandAnswer answer) { promise->set_value(std::move(answer)); };
  core::invoke_handler(std::move(command));
  // Generous: a command that starts programs (get_debug_info asks Python several times) may take minutes on a
  // loaded machine; the wait only ends a call that never answers.
  EXPECT_EQ(future.wait_for(std::chrono::minutes(8)), std::future_status::ready);
  return future.get();
}

inline model::JsonValue json_args(std::initializer_list<std::pair<const char*, model::JsonValue>> members) {
  model::JsonValue value = model::JsonValue::object();
  for (const auto& [key, member] : members) value.set(key, member);
  return value;
}

}  // namespace testing_support
