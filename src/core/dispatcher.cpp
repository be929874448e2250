#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "core/command_threads.h"
#include "core/commands.h"
#include "core/log.h"
#include "model/json_writer.h"

namespace core {
namespace {

struct Registration {
  CommandMode mode = CommandMode::Sync;
  CommandBody body;                  // empty for a flag command
  std::atomic<bool>* flag = nullptr;  // set for a flag command
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const Registration>, std::less<>> commands;  // guarded by mutex
  std::map<std::string, CommandSpec, std::less<>> table;                             // guarded by mutex
};

Registry& registry() {
  static auto* instance = new Registry();  // never destroyed: command threads may still look it up at exit
  return *instance;
}

void check_mode(const Registry& reg, std::string_view name, CommandMode mode) {
  const auto declared = reg.table.find(name);
  if (declared != reg.table.end() && declared->second.mode != mode) {
    throw std::logic_error(fmt::format("command {} is declared with the other mode", name));
  }
}

void add(std::string_view name, Registration registration) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  check_mode(reg, name, registration.mode);
  reg.commands.insert_or_assign(std::string(name), std::make_shared<const Registration>(std::move(registration)));
}

void answer(CommandCall& call, CommandAnswer result) {
  if (!call.respond) return;
  try {
    call.respond(std::move(result));
  } catch (const std::exception& error) {
    append_log(kLogError, fmt::format("Answering command {} failed: {}", call.name, error.what()));
  } catch (...) {
    append_log(kLogError, fmt::format("Answering command {} failed", call.name));
  }
}

// Reads one declared argument by its kind (the value is read again by the body).
void check_argument(const CommandArgs& args, const ArgSpec& spec) {
  switch (spec.kind) {
    case ArgKind::Text: (void)args.text(spec.key); return;
    case ArgKind::OptionalText: (void)args.optional_text(spec.key); return;
    case ArgKind::OptionalNumber: (void)args.optional_number(spec.key); return;
    case ArgKind::Flag: (void)args.flag(spec.key); return;
    case ArgKind::Record: (void)args.required(spec.key); return;  // the body's reader judges the value
  }
}

CommandAnswer run_body(const CommandCall& call, const Registration& command, const std::vector<ArgSpec>& declared) {
  try {
    const CommandArgs args(call.name, call.args, call.raw_payload, call.app);
    for (const auto& spec : declared) check_argument(args, spec);
    auto reply = command.body(args);
    if (!reply.ok()) return {false, reply.error()};
    return {true, model::to_json_text(*reply, model::JsonStyle::Compact)};
  } catch (const ArgumentError& error) {
    return {false, error.text()};
  } catch (const std::exception& error) {
    append_log(kLogError, fmt::format("Command {} failed unexpectedly: {}", call.name, error.what()));
    return {false, error.what()};
  } catch (...) {
    append_log(kLogError, fmt::format("Command {} failed unexpectedly", call.name));
    return {false, fmt::format("Command {} failed unexpectedly", call.name)};
  }
}

}  // namespace

void register_command(std::string_view name, CommandMode mode, CommandBody body) {
  if (!body) throw std::logic_error(fmt::format("command {} registered without a body", name));
  add(name, Registration{mode, std::move(body), nullptr});
}

void register_flag_command(std::string_view name, std::atomic<bool>& flag) {
  add(name, Registration{CommandMode::Sync, {}, &flag});
}

void declare_commands(const std::vector<CommandSpec>& table) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  for (const auto& spec : table) {
    const auto registered = reg.commands.find(spec.name);
    if (registered != reg.commands.end() && registered->second->mode != spec.mode) {
      throw std::logic_error(fmt::format("command {} is registered with the other mode", spec.name));
    }
    reg.table.insert_or_assign(std::string(spec.name), spec);
  }
}

bool invoke_handler(CommandCall call) {
  if (call.caller != CallerKind::AppTopLevelPage) {
    answer(call, {false, command_not_allowed_text(call.name)});
    return false;
  }

  std::shared_ptr<const Registration> command;
  std::vector<ArgSpec> declared_args;
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    const auto found = reg.commands.find(call.name);
    if (found != reg.commands.end()) command = found->second;
    const auto spec = reg.table.find(call.name);
    if (spec != reg.table.end()) declared_args = spec->second.args;
  }
  if (!command) {
    answer(call, {false, command_not_found_text(call.name)});
    return false;
  }

  if (command->flag != nullptr) {
    command->flag->exchange(true, std::memory_order_seq_cst);
    answer(call, {true, "null"});
    return true;
  }

  // The call moves into the task; a shared owner lets the task be a copyable std::function.
  auto owned = std::make_shared<CommandCall>(std::move(call));
  auto task = [owned, command, declared_args = std::move(declared_args)] {
    answer(*owned, run_body(*owned, *command, declared_args));
  };
  try {
    if (command->mode == CommandMode::Sync) {
      command_thread().post(std::move(task));
    } else {
      async_pool().post(std::move(task));
    }
  } catch (const std::exception& error) {
    append_log(kLogError, fmt::format("Command {} could not be started: {}", owned->name, error.what()));
    answer(*owned, {false, fmt::format("Command {} could not be started: {}", owned->name, error.what())});
  }
  return true;
}

}  // namespace core
