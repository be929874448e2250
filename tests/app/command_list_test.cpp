// The interface's typed command list (ui/src/bridge/commands.ts) against the native command table: every built
// command has the line the native side describes (mode, argument keys and types, reply type), every command
// the interface lists is either built or marked pending, and nothing is listed twice.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>

#include "app/command_table.h"
#include "support/checkout.h"

namespace app {
namespace {

// The line of commands.ts that describes `spec`.
std::string expected_line(const core::CommandSpec& spec) {
  std::string args;
  for (const auto& arg : spec.args) {
    if (!args.empty()) args += "; ";
    args += std::string(arg.key) + (arg.omittable ? "?: " : ": ") + arg.type;
  }
  args = args.empty() ? "{}" : "{ " + args + " }";
  const char* mode = spec.mode == core::CommandMode::Sync ? "syncCommand" : "asyncCommand";
  return "  " + std::string(spec.name) + ": " + mode + "<" + args + ", " + spec.result + ">(),";
}

struct Listed {
  std::string line;
  bool pending = false;
  std::string pending_mode;  // "sync" or "async"
};

std::map<std::string, Listed> read_interface_list(std::string& error) {
  std::ifstream source(testing_support::source_dir() + "/ui/src/bridge/commands.ts");
  std::map<std::string, Listed> listed;
  if (!source) {
    error = "ui/src/bridge/commands.ts is missing";
    return listed;
  }
  const std::regex typed(R"re(^  ([a-z0-9_]+): (syncCommand|asyncCommand)<.*>\(\),$)re");
  const std::regex pending(R"re(^  ([a-z0-9_]+): pending\("(sync|async)"\),$)re");
  std::string line;
  std::smatch match;
  while (std::getline(source, line)) {
    Listed entry;
    if (std::regex_match(line, match, typed)) {
      entry.line = line;
    } else if (std::regex_match(line, match, pending)) {
      entry.pending = true;
      entry.pending_mode = match[2];
    } else {
      continue;
    }
    if (!listed.emplace(match[1], entry).second) error += "listed twice: " + std::string(match[1]) + "\n";
  }
  return listed;
}

TEST(CommandList, TheInterfaceListsEveryBuiltCommandAsTheNativeSideDescribesIt) {
  std::string error;
  const auto listed = read_interface_list(error);
  ASSERT_TRUE(error.empty()) << error;
  std::map<std::string, const core::CommandSpec*> built;
  for (const auto& spec : command_table()) built.emplace(std::string(spec.name), &spec);

  for (const auto& [name, spec] : built) {
    const auto found = listed.find(name);
    ASSERT_NE(found, listed.end()) << "commands.ts lacks a built command; add:\n" << expected_line(*spec);
    EXPECT_FALSE(found->second.pending) << name << " is built: replace its pending line with\n" << expected_line(*spec);
    if (!found->second.pending) {
      EXPECT_EQ(found->second.line, expected_line(*spec));
    }
  }
  for (const auto& [name, entry] : listed) {
    if (!entry.pending) {
      EXPECT_TRUE(built.count(name)) << name << " is typed in commands.ts but not built natively";
    }
  }
}

TEST(CommandList, TheInterfaceListsTheWholeCommandSetOnce) {
  std::string error;
  const auto listed = read_interface_list(error);
  ASSERT_TRUE(error.empty()) << error;
  size_t sync = 0;
  for (const auto& [name, entry] : listed) {
    if (entry.pending ? entry.pending_mode == "sync" : entry.line.find(": syncCommand<") != std::string::npos) ++sync;
  }
  // The application's whole command set: what is built and what is still to come.
  EXPECT_EQ(listed.size(), 115u);
  // The provider key commands are asynchronous (the keyring may take its time limit), and so is copy_file (a
  // cancel_export on the command thread stops it while it runs).
  EXPECT_EQ(sync, 40u);
}

}  // namespace
}  // namespace app
