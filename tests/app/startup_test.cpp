// The start-up steps before the window, through the real executable: without a display it writes the session
// log and prepares the diagnostic folder, then stops because no window can open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/process.h"
#include "support/checkout.h"
#include "support/temp_dir.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;

// Starts build/reelvane with private XDG and temporary folders and no display; returns its session log.
std::string start_without_display(const TempDir& dir) {
  auto command = core::hidden_command(fs::path(testing_support::binary_dir()) / "reelvane");
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  command.env("XDG_CONFIG_HOME", (dir / "config").string())
      .env("XDG_DATA_HOME", (dir / "data").string())
      .env("XDG_RUNTIME_DIR", (dir / "run").string())
      .env("TMPDIR", (dir / "tmp").string())
      .env_remove("REELVANE_PROJECT_CACHE")
      .env_remove("DISPLAY")
      .env_remove("WAYLAND_DISPLAY");
  auto output = core::run_captured(command);
  EXPECT_TRUE(output.ok()) << output.error();
  if (output.ok()) {
    EXPECT_EQ(output->status.code, 1) << output->stderr_text;
  }
  return read_file(dir / "config" / "reelvane" / "logs" / "reelvane.log");
}

TEST(StartUp, DiagnosticFolderIsPrivateAndNeverMadeThroughAForeignCacheFolder) {
  struct Case {
    const char* what;
    bool cache_root_is_link;  // <temp>/reelvane is a link to a folder elsewhere
  };
  for (const Case c : {Case{"own cache folder", false}, Case{"cache folder is a link", true}}) {
    TempDir dir;
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "elsewhere");
    if (c.cache_root_is_link) fs::create_directory_symlink(dir / "elsewhere", dir / "tmp" / "reelvane");
    const std::string log = start_without_display(dir);
    // With the shared name taken, the run works in a fresh private folder beside it instead.
    fs::path cache = dir / "tmp" / "reelvane";
    if (c.cache_root_is_link) {
      for (const auto& entry : fs::directory_iterator(dir / "tmp")) {
        if (entry.path().filename().string().starts_with("reelvane-")) cache = entry.path();
      }
      EXPECT_NE(cache, dir / "tmp" / "reelvane") << c.what << ": no private folder in place of the link";
      EXPECT_FALSE(fs::exists(dir / "elsewhere" / "debug")) << c.what << ": created through the link";
      EXPECT_TRUE(fs::is_empty(dir / "elsewhere")) << c.what;
    }
    const fs::path debug = cache / "debug";
    EXPECT_NE(log.find("] [INFO] === Reelvane session started ===\n"), std::string::npos) << c.what << "\n" << log;
    EXPECT_NE(log.find("] [INFO] Diagnostic dir: " + debug.string() + "\n"), std::string::npos) << c.what << "\n"
                                                                                                << log;
    {
      struct stat info {};
      ASSERT_EQ(::lstat(debug.c_str(), &info), 0) << c.what;
      EXPECT_TRUE(S_ISDIR(info.st_mode));
      EXPECT_EQ(info.st_mode & 07777, 0700u) << c.what;
      ASSERT_EQ(::lstat(cache.c_str(), &info), 0) << c.what;
      EXPECT_EQ(info.st_mode & 07777, 0700u) << c.what;
      EXPECT_EQ(log.find("[WARN]"), std::string::npos) << c.what << "\n" << log;
    }
  }
}

}  // namespace
}  // namespace app
