// The interface's generated modules (app/interface_types.h): the files in ui/src/bridge are what the native side
// generates now and are listed as generated for the interface's formatter, and the command list gives each command
// its line.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "app/command_table.h"
#include "app/interface_types.h"
#include "base/file_read.h"
#include "support/checkout.h"

namespace app {
namespace {

TEST(InterfaceTypes, TheTreeHoldsWhatTheNativeDeclarationsGenerate) {
  const std::filesystem::path folder = std::filesystem::path(testing_support::source_dir()) / "ui/src/bridge";
  for (const auto& module : interface_modules()) {
    const auto written = base::read_regular_file(folder / module.file, base::kJsonFileSizeLimit);
    ASSERT_TRUE(written.ok()) << module.file << ": " << written.error();
    EXPECT_TRUE(written.value() == module.text)
        << "ui/src/bridge/" << module.file << " differs from what the native side declares; `make build` writes it\n"
        << "(or build/rv_interface_types ui/src/bridge)";
  }
}

// The formatter leaves each generated file as its generator wrote it: ui/.prettierignore names every one.
TEST(InterfaceTypes, TheFormatterIsToldEachModuleIsGenerated) {
  const auto ignored =
      base::read_regular_file(std::filesystem::path(testing_support::source_dir()) / "ui/.prettierignore", 1 << 16);
  ASSERT_TRUE(ignored.ok()) << ignored.error();
  std::set<std::string> lines;
  std::istringstream stream(ignored.value());
  for (std::string line; std::getline(stream, line);) lines.insert(line);
  for (const auto& module : interface_modules()) {
    EXPECT_TRUE(lines.count("src/bridge/" + std::string(module.file))) << module.file;
  }
}

core::CommandSpec spec(std::string_view name, core::CommandMode mode, std::vector<core::CommandArg> args,
                       std::string result) {
  core::CommandSpec made;
  made.name = name;
  made.mode = mode;
  made.args = std::move(args);
  made.result = std::move(result);
  return made;
}

// Each command on one line, whatever its length: its mode, its arguments' keys and types in order (an omittable one
// with "?", none as {}) and its reply.
TEST(InterfaceTypes, EachCommandIsOneLineOfItsModeArgumentsAndReply) {
  using core::CommandMode;
  const std::string long_type = "\"" + std::string(70, 'a') + "\" | null";
  const struct {
    core::CommandSpec command;
    std::string entry;
  } cases[] = {
      {spec("get_temp_dir", CommandMode::Sync, {}, "string"), "  get_temp_dir: syncCommand<{}, string>(),\n"},
      {spec("copy_file", CommandMode::Async, {{"from", "string", false}, {"to", "string", false}}, "null"),
       "  copy_file: asyncCommand<{ from: string; to: string }, null>(),\n"},
      {spec("set_storage_config", CommandMode::Sync, {{"modelsRoot", "string | null", true}}, "StorageConfig"),
       "  set_storage_config: syncCommand<{ modelsRoot?: string | null }, StorageConfig>(),\n"},
      {spec("apply_headline_style_to_all", CommandMode::Async,
            {{"cacheFolder", "string", false}, {"sourceClipIndex", "number", false}, {"clipCount", "number", false}},
            "null"),
       "  apply_headline_style_to_all: asyncCommand<{ cacheFolder: string; sourceClipIndex: number; clipCount: number "
       "}, null>(),\n"},
      {spec("long_one", CommandMode::Async,
            {{"first", long_type, false}, {"second", "number", true}, {"third", "string", false}}, "ClipTrim[]"),
       "  long_one: asyncCommand<{ first: " + long_type + "; second?: number; third: string }, ClipTrim[]>(),\n"},
  };
  for (const auto& c : cases) {
    core::CommandList table;
    table.push_back(c.command);
    const std::string module = command_list_module(table);
    const auto at = module.find("export const commands = {\n");
    ASSERT_NE(at, std::string::npos) << module;
    EXPECT_EQ(module.substr(at), "export const commands = {\n" + c.entry + "} as const;\n") << c.command.name;
  }
}

TEST(InterfaceTypes, TheCommandListImportsEachRecordItNamesOnce) {
  core::CommandList table;
  table.push_back(spec("a", core::CommandMode::Sync, {{"trim", "ClipTrim", false}}, "Record<string, ClipTrim>"));
  table.push_back(spec("b", core::CommandMode::Async, {}, "ApiKeyProvider[] | null"));
  const std::string module = command_list_module(table);
  EXPECT_NE(module.find("import type {\n  ApiKeyProvider,\n  ClipTrim,\n} from \"./records\";\n"), std::string::npos)
      << module;
}

TEST(InterfaceTypes, TheTableHoldsTheWholeCommandSetOnce) {
  std::set<std::string_view> names;
  size_t sync = 0;
  for (const auto& command : command_table()) {
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    if (command.mode == core::CommandMode::Sync) ++sync;
  }
  // The application's whole command set.
  EXPECT_EQ(names.size(), 118u);
  // The provider key commands are asynchronous (the keyring may take its time limit), and so is copy_file (a
  // cancel_export on the command thread stops it while it runs), and so are collect_page_garbage (it waits on the page)
  // and note_sign_in_state (a write to the disk, which a loaded machine may keep waiting).
  EXPECT_EQ(sync, 39u);
}

}  // namespace
}  // namespace app
