/*
 * Keeps the table of commands by name and carries each call from the page to its body and back. A
 * call is checked for its caller, looked up, and then either sets a flag on the spot or becomes a
 * task on the command thread or the async pool. The task reads the arguments, runs the body and
 * turns the reply or any exception into an answer. One mutex guards the table and is released
 * before a body runs, so commands may use the registry themselves.
 */
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "base/log.h"
#include "core/command_threads.h"
#include "core/commands.h"
#include "model/json_writer.h"

namespace core {
namespace {

// Entries are shared and const: a call holds its own reference, so replacing a command leaves one
// already under way on the old entry. std::less<> allows lookups by string_view without building a
// string.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const CommandSpec>, std::less<>> commands;  // guarded by mutex
};

Registry& registry() {
  static auto* instance = new Registry();  // never destroyed: command threads may still look it up at exit
  return *instance;
}

// Exceptions from respond stop here and are only logged, since there is no second way to reach the
// caller. An empty respond means nobody waits for the answer.
void answer(CommandCall& call, CommandAnswer result) {
  if (!call.respond) return;
  try {
    call.respond(std::move(result));
  } catch (const std::exception& error) {
    base::append_log(base::kLogError, fmt::format("Answering command {} failed: {}", call.name, error.what()));
  } catch (...) {
    base::append_log(base::kLogError, fmt::format("Answering command {} failed", call.name));
  }
}

// No exception leaves this function. An ArgumentError is an ordinary refusal and is answered
// without a log entry; anything else is logged as well.
CommandAnswer run_body(const CommandCall& call, const CommandSpec& command) {
  try {
    const CommandArgs args(call.name, call.args, call.raw_payload, call.app);
    auto reply = command.body(args);
    if (!reply.ok()) return {false, reply.error()};
    // The third member marks a bare string. Without string_answers the same reply goes out as
    // JSON, with quotes and escapes.
    if (call.string_answers && reply->is_string()) return {true, std::move(reply->as_string()), true};
    return {true, model::to_json_text(*reply, model::JsonStyle::Compact)};
  } catch (const ArgumentError& error) {
    return {false, error.text()};
  } catch (const std::exception& error) {
    base::append_log(base::kLogError, fmt::format("Command {} failed unexpectedly: {}", call.name, error.what()));
    return {false, error.what()};
  } catch (...) {
    base::append_log(base::kLogError, fmt::format("Command {} failed unexpectedly", call.name));
    return {false, fmt::format("Command {} failed unexpectedly", call.name)};
  }
}

}  // namespace

// Only the address of `flag` is stored, so it must outlive the registration. The body stays empty,
// which register_command accepts because a flag is set.
CommandSpec flag_command(std::string_view name, std::atomic<bool>& flag) {
  CommandSpec made;
  made.name = name;
  made.mode = CommandMode::Sync;
  made.result = "null";
  made.flag = &flag;
  return made;
}

void register_command(CommandSpec command) {
  if (!command.body && command.flag == nullptr) {
    throw std::logic_error(fmt::format("command {} registered without a body", command.name));
  }
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  const auto registered = reg.commands.find(command.name);
  // A command may be registered again, but not moved between the command thread and the pool.
  if (registered != reg.commands.end() && registered->second->mode != command.mode) {
    throw std::logic_error(fmt::format("command {} is registered with the other mode", command.name));
  }
  // Copied first, because the order in which the arguments of the next call are evaluated is
  // unspecified and `command` is moved from there.
  const std::string name(command.name);
  reg.commands.insert_or_assign(name, std::make_shared<const CommandSpec>(std::move(command)));
}

void register_commands(const CommandList& commands) {
  for (const auto& command : commands) register_command(command);
}

CommandList registered_commands() {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  CommandList list;
  list.reserve(reg.commands.size());
  for (const auto& [name, command] : reg.commands) list.push_back(*command);
  return list;
}

// True means the command was found and taken on, not that it succeeded; errors reach the caller
// through respond.
bool invoke_handler(CommandCall call) {
  // Comes before the lookup, so a refused caller gets the same text whether or not the name
  // exists.
  if (call.caller != CallerKind::AppTopLevelPage) {
    answer(call, {false, command_not_allowed_text(call.name)});
    return false;
  }

  std::shared_ptr<const CommandSpec> command;
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    const auto found = reg.commands.find(call.name);
    if (found != reg.commands.end()) command = found->second;
  }
  if (!command) {
    answer(call, {false, command_not_found_text(call.name)});
    return false;
  }

  // Set on the calling thread without queueing, so it takes effect even while the command thread
  // is busy. Arguments are not read.
  if (command->flag != nullptr) {
    command->flag->exchange(true, std::memory_order_seq_cst);
    answer(call, {true, "null"});
    return true;
  }

  // The call moves into the task; a shared owner lets the task be a copyable std::function.
  auto owned = std::make_shared<CommandCall>(std::move(call));
  // Arguments are read inside the task, so that work does not hold up the thread that called
  // invoke_handler. If reading fails, the body does not run.
  auto task = [owned, command] {
    if (owned->read_args) {
      auto args = owned->read_args();
      if (!args) {
        answer(*owned, {false, args.error()});
        return;
      }
      owned->args = std::move(args).value();
    }
    answer(*owned, run_body(*owned, *command));
  };
  try {
    if (command->mode == CommandMode::Sync) {
      command_thread().post(std::move(task));
    } else {
      async_pool().post(std::move(task));
    }
  } catch (const std::exception& error) {
    // `owned` is still held here although the task was moved away, so the caller can be answered.
    base::append_log(base::kLogError, fmt::format("Command {} could not be started: {}", owned->name, error.what()));
    answer(*owned, {false, fmt::format("Command {} could not be started: {}", owned->name, error.what())});
  }
  return true;
}

}  // namespace core
