#include "app/interface_types.h"

#include <regex>
#include <set>
#include <type_traits>
#include <utility>

#include "app/bridge.h"
#include "app/command_table.h"
#include "core/typescript_type.h"
#include "model/record.h"

namespace app {
namespace {

constexpr std::string_view kCommandListNote =
    "// Generated from the native command table (src/app/command_table.cpp) by the build (rv_interface_types); do not "
    "edit.\n"
    "// Each command the interface may call: its mode, the keys and types of its arguments (camelCase at the top\n"
    "// level, {} for none) and the type of its reply. Record types are the native records' (./records).\n";

constexpr std::string_view kShellPayloadsNote =
    "// Generated from the native records in src/app/bridge.h by the build (rv_interface_types); do not edit.\n"
    "// The payloads of the window's own events (./operations names them) that the native side builds as records.\n";

// "key: T" or "key?: T" for each argument, in the record's order.
std::vector<std::string> argument_members(const core::CommandSpec& spec) {
  std::vector<std::string> members;
  for (const auto& arg : spec.args) members.push_back(std::string(arg.key) + (arg.omittable ? "?: " : ": ") + arg.type);
  return members;
}

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += between;
    text += part;
  }
  return text;
}

// One command's entry, on a line of its own.
std::string command_entry(const core::CommandSpec& spec) {
  const std::vector<std::string> members = argument_members(spec);
  const std::string object = members.empty() ? "{}" : "{ " + joined(members, "; ") + " }";
  const std::string call = spec.mode == core::CommandMode::Sync ? "syncCommand" : "asyncCommand";
  return "  " + std::string(spec.name) + ": " + call + "<" + object + ", " + spec.result + ">(),\n";
}

// The record names (capitalised words, except TypeScript's own) that the command types use, sorted.
std::set<std::string> record_names(const core::CommandList& table) {
  static const std::set<std::string> kLanguageTypes = {"Record"};
  const std::regex word(R"re(\b[A-Z][A-Za-z0-9]*\b)re");
  std::set<std::string> names;
  const auto collect = [&](const std::string& type) {
    for (auto found = std::sregex_iterator(type.begin(), type.end(), word); found != std::sregex_iterator(); ++found) {
      if (!kLanguageTypes.count(found->str())) names.insert(found->str());
    }
  };
  for (const auto& spec : table) {
    for (const auto& arg : spec.args) collect(arg.type);
    collect(spec.result);
  }
  return names;
}

// A record's interface: each field with its key and its TypeScript type.
template <class R>
std::string record_interface(const std::vector<std::string_view>& about) {
  std::string text = "/**\n";
  for (const auto line : about) text += " * " + std::string(line) + "\n";
  text += " */\nexport interface " + std::string(R::kRecordName) + " {\n";
  model::for_each_field<R>([&](const auto& field) {
    using T = std::remove_cvref_t<decltype(std::declval<R>().*(field.member))>;
    text +=
        "  " + std::string(field.key) + (field.omitted_when_none ? "?: " : ": ") + core::typescript_type<T>() + ";\n";
  });
  return text + "}\n";
}

}  // namespace

std::string command_list_module(const core::CommandList& table) {
  std::string text(kCommandListNote);
  text += "\nimport { asyncCommand, syncCommand } from \"./commandSpec\";\n";
  const std::set<std::string> records = record_names(table);
  if (!records.empty()) {
    text += "import type {\n";
    for (const auto& name : records) text += "  " + name + ",\n";
    text += "} from \"./records\";\n";
  }
  text += "\nexport const commands = {\n";
  for (const auto& spec : table) text += command_entry(spec);
  return text + "} as const;\n";
}

std::string shell_payloads_module() {
  return std::string(kShellPayloadsNote) + "\n" +
         record_interface<CloseRequest>({
             "Payload of \"reelvane://close-requested\": null for the window's close button and the quit key; `ending` "
             "when the",
             "application is ending by a signal (a session logging out, a terminal closing, Ctrl+C), where nothing may "
             "be asked.",
         });
}

std::vector<InterfaceModule> interface_modules() {
  return {{"nativeCommands.ts", command_list_module(command_table())}, {"shellPayloads.ts", shell_payloads_module()}};
}

}  // namespace app
