/*
 * Exercises the diagnostics functions directly, below the command layer: private crash reports,
 * file sizes, the active project cache, the debug information and the licence notices. The clock
 * value, the clipboard and the machine's facts are passed in as arguments or callbacks, which lets
 * a test fix them. Environment variables, the environment store and the resource folder are
 * process-wide, so the order of setting, reloading and restoring them matters. Expected error
 * texts use Linux error numbers.
 */
#include "core/diagnostics.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <vector>

#include "core/app_version.h"
#include "core/script_store.h"
#include "platform/env_store.h"
#include "projects/roots.h"
#include "support/checkout.h"
#include "support/temp_dir.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Points the roaming data folder at a private temporary folder for one test.
class CrashReports : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", temp_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

  std::vector<std::string> clipboard_;
  // The callback captures this, so it may be used only while the fixture lives. It records each
  // text in order.
  std::function<void(const std::string&)> clipboard() {
    return [this](const std::string& text) { clipboard_.push_back(text); };
  }
  TempDir temp_;
};

TEST_F(CrashReports, TwoReportsInOneSecondAreKeptApart) {
  // Start on a whole second so that the two times never straddle a second boundary.
  const auto second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const auto first = core::write_crash_report("first report", second, clipboard());
  // Ten milliseconds after a whole second is still the same second, so both reports want the same
  // timestamped name.
  const auto again = core::write_crash_report("second report", second + std::chrono::milliseconds(10), clipboard());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_NE(*first, *again);
  EXPECT_EQ(read_file(*first), "first report");
  EXPECT_EQ(read_file(*again), "second report");

  const std::filesystem::path first_path(*first);
  EXPECT_EQ(first_path.parent_path(), temp_ / "reelvane" / "crashes");
  const std::string name = first_path.filename().string();
  // The sample serves only for its length; the digits themselves are not compared. The assertion
  // stops the test before the substr calls below if the name has another shape.
  ASSERT_EQ(name.size(), std::string("crash-20250101-101010.txt").size()) << name;
  EXPECT_EQ(name.substr(0, 6), "crash-");
  // Cutting the four characters of ".txt" and adding the counter turns crash-20250101-101010.txt
  // into crash-20250101-101010-2.txt.
  EXPECT_EQ(std::filesystem::path(*again).filename().string(), name.substr(0, name.size() - 4) + "-2.txt");
  EXPECT_EQ(clipboard_, (std::vector<std::string>{"first report", "second report"}));
}

TEST_F(CrashReports, ReportsAndTheirFolderArePrivate) {
  // Under umask 022, default creation modes would give 0644 for files and 0755 for folders. The
  // 0600 and 0700 expected below must therefore come from the code under test. The old mask is put
  // back before the first assertion, which could leave the test early.
  const mode_t saved = ::umask(022);
  const auto path = core::write_crash_report("report", std::chrono::system_clock::now(), clipboard());
  ::umask(saved);
  ASSERT_TRUE(path.ok()) << path.error();
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(*path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(temp_ / "reelvane" / "crashes").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(temp_ / "reelvane").permissions(), fs::perms::owner_all);
}

TEST_F(CrashReports, EmptyTextGivesAnEmptyFileAndStillReachesTheClipboard) {
  const auto path = core::write_crash_report("", std::chrono::system_clock::now(), clipboard());
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_TRUE(std::filesystem::is_regular_file(*path));
  EXPECT_EQ(std::filesystem::file_size(*path), 0u);
  // One empty entry, which is not the same as an empty list: the callback must have been called.
  EXPECT_EQ(clipboard_, std::vector<std::string>{""});
}

TEST_F(CrashReports, FolderThatCannotBeCreatedIsTheMkdirError) {
  // A regular file holds the name that the folder needs, so creating the folder fails.
  write_file(temp_ / "reelvane", "a file where the folder should be");
  const auto path = core::write_crash_report("x", std::chrono::system_clock::now(), clipboard());
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().rfind("mkdir: ", 0), 0u) << path.error();
  // When there is no folder for the report, the clipboard is left untouched as well.
  EXPECT_TRUE(clipboard_.empty());
}

TEST(CrashReportsFolder, UnderTheSharedTemporaryFolderItIsPrivate) {
  namespace fs = std::filesystem;
  TempDir roaming;
  // A given roaming folder takes precedence, so the temporary folder in the second argument may be
  // one that does not exist.
  EXPECT_EQ(core::make_crash_reports_dir(roaming.path(), "/nonexistent").value(), roaming / "reelvane" / "crashes");

  TempDir temp;
  fs::create_directory(temp / "reelvane");
  fs::permissions(temp / "reelvane", fs::perms::all);  // left open by someone: made private again
  // Without a roaming folder the reports go below the temporary one. The existing "reelvane"
  // folder is accepted, but its mode must drop from 0777 to 0700.
  const auto made = core::make_crash_reports_dir(std::nullopt, temp.path());
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(*made, temp / "reelvane" / "crashes");
  for (const auto& folder : {temp / "reelvane", temp / "reelvane" / "crashes"}) {
    // The mask keeps the nine permission bits and ignores set-id and sticky bits.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
  }

  // A link planted in the shared folder never leads the reports elsewhere.
  TempDir shared;
  TempDir elsewhere;
  // The link leads to a real folder, so simply creating "crashes" through it would succeed. The
  // refusal must come before anything is created, which the last check of this test confirms.
  fs::create_directory_symlink(elsewhere.path(), shared / "reelvane");
  const auto refused = core::make_crash_reports_dir(std::nullopt, shared.path());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("not a private folder: ", 0), 0u) << refused.error();
  EXPECT_FALSE(fs::exists(elsewhere / "crashes"));
}

TEST(PathFileSize, RegularFilesOnly) {
  TempDir temp;
  write_file(temp / "empty", "");
  write_file(temp / "five", "12345");
  std::filesystem::create_directory(temp / "folder");
  std::filesystem::create_symlink(temp / "five", temp / "link");
  std::filesystem::create_symlink(temp / "gone", temp / "dangling");
  // An empty file has size 0, which is kept distinct from no answer. Links are followed: "link"
  // reports the 5 bytes of its target, while "dangling" has no target and so no size.
  const struct {
    const char* name;
    std::optional<std::uint64_t> size;
  } cases[] = {{"empty", 0},
               {"five", 5},
               {"link", 5},
               {"folder", std::nullopt},
               {"missing", std::nullopt},
               {"dangling", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(core::path_file_size((temp / c.name).string()), c.size) << c.name;
  EXPECT_EQ(core::path_file_size(""), std::nullopt);
}

class ActiveProjectCache : public ::testing::Test {
 protected:
  void SetUp() override { platform::env_reload_from_process(); }
  void TearDown() override {
    // These variables live in the store beyond a single test. Other tests expect them unset, for
    // example after a refused folder.
    platform::env_unset("REELVANE_PROJECT_CACHE");
    platform::env_unset("REELVANE_DEBUG_DIR");
  }
  TempDir temp_;
};

TEST_F(ActiveProjectCache, ExistingAndMissingFoldersBecomeTheCacheWithTheirDebugFolder) {
  // "missing/deeper" lacks two levels, so the parents have to be created too.
  for (const auto& folder : {temp_ / "existing", temp_ / "missing" / "deeper"}) {
    if (folder.filename() == "existing") std::filesystem::create_directory(folder);
    ASSERT_TRUE(projects::apply_active_project_cache(folder.string()).ok());
    EXPECT_EQ(platform::env_get("REELVANE_PROJECT_CACHE"), folder.string());
    EXPECT_EQ(platform::env_get("REELVANE_DEBUG_DIR"), (folder / "debug").string());
    EXPECT_TRUE(std::filesystem::is_directory(folder / "debug"));
  }
}

TEST_F(ActiveProjectCache, EmptyTextRemovesBothVariables) {
  // Both variables are set first, so the empty text really has something to remove.
  ASSERT_TRUE(projects::apply_active_project_cache(temp_.path().string()).ok());
  ASSERT_TRUE(projects::apply_active_project_cache("").ok());
  EXPECT_EQ(platform::env_get("REELVANE_PROJECT_CACHE"), std::nullopt);
  EXPECT_EQ(platform::env_get("REELVANE_DEBUG_DIR"), std::nullopt);
}

TEST_F(ActiveProjectCache, DebugFolderThatCannotBeCreatedIsStillNamed) {
  // A file occupies the name of the debug folder. The call still succeeds and names that path, so
  // whoever reads REELVANE_DEBUG_DIR cannot rely on the folder existing.
  write_file(temp_ / "debug", "in the way");
  ASSERT_TRUE(projects::apply_active_project_cache(temp_.path().string()).ok());
  EXPECT_EQ(platform::env_get("REELVANE_DEBUG_DIR"), (temp_ / "debug").string());
}

TEST_F(ActiveProjectCache, FilePathIsRefusedAndTheCurrentCacheStays) {
  ASSERT_TRUE(projects::apply_active_project_cache(temp_.path().string()).ok());
  write_file(temp_ / "project.reelvane", "{}");
  // A path that exists but is not a folder is turned down before the variables change, so the
  // cache applied earlier stays in force.
  const auto result = projects::apply_active_project_cache((temp_ / "project.reelvane").string());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Not a directory (os error 20)");
  EXPECT_EQ(platform::env_get("REELVANE_PROJECT_CACHE"), temp_.path().string());
}

TEST_F(ActiveProjectCache, FolderThatCannotBeCreatedIsTheSystemTextAlone) {
  write_file(temp_ / "file", "x");
  // The parent is a regular file, so creating a folder below it gives ENOTDIR, number 20 on Linux.
  // Unlike the crash report error, the text has no "mkdir: " in front.
  const auto result = projects::apply_active_project_cache((temp_ / "file" / "below").string());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Not a directory (os error 20)");
  EXPECT_EQ(platform::env_get("REELVANE_PROJECT_CACHE"), std::nullopt);
}

// Sources in which every optional fact is absent: no GPU, no Python output, no GPU support version
// and no running server. Tests replace single callbacks to add facts.
core::DebugInfoSources absent_machine() {
  core::DebugInfoSources sources;
  sources.hardware = [] {
    model::SystemInfo summary;
    summary.cpu_name = "Example CPU";
    summary.physical_cores = 4;
    summary.logical_cores = 8;
    summary.ram_gb = 15.6;
    summary.os = "Example OS 1";
    return summary;
  };
  sources.python_version_output = []() -> std::optional<std::string> { return std::nullopt; };
  sources.gpu_support_version = []() -> std::optional<std::string> { return std::nullopt; };
  sources.llm_server_running = [] { return false; };
  sources.log_path = [] { return std::filesystem::path("/home/u/.config/reelvane/logs/reelvane.log"); };
  return sources;
}

TEST(DebugInfo, AbsentPythonServerAndGpuGiveTheirPlaceholders) {
  const model::JsonValue info = core::collect_debug_info(absent_machine());
  ASSERT_TRUE(info.is_object());
  std::vector<std::string> keys;
  for (const auto& [key, value] : info.as_object()) keys.push_back(key);
  // Comparing the whole list fixes the alphabetical order and also rules out further keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"app_version", "cpu", "cpu_cores", "gpu", "gpu_support", "llm_server",
                                            "log_path", "os", "python", "ram_gb"}));
  EXPECT_EQ(info.find("app_version")->as_string(), core::kAppVersion);
  EXPECT_EQ(info.find("cpu")->as_string(), "Example CPU");
  EXPECT_EQ(info.find("cpu_cores")->as_string(), "4 physical / 8 logical");
  EXPECT_EQ(info.find("gpu")->as_string(), "None detected");
  EXPECT_EQ(info.find("gpu_support")->as_string(), "not installed");
  EXPECT_EQ(info.find("llm_server")->as_string(), "Not running");
  EXPECT_EQ(info.find("log_path")->as_string(), "/home/u/.config/reelvane/logs/reelvane.log");
  EXPECT_EQ(info.find("os")->as_string(), "Example OS 1");
  EXPECT_EQ(info.find("python")->as_string(), "Not found");
  EXPECT_EQ(info.find("ram_gb")->as_double(), 15.6);
}

TEST(DebugInfo, PresentFactsAreFormatted) {
  auto sources = absent_machine();
  // The old callback is copied before it is replaced, so the new one can call it and change only
  // two facts. Calling sources.hardware from inside the replacement would call itself without end.
  auto hardware = sources.hardware;
  sources.hardware = [hardware] {
    auto summary = hardware();
    summary.gpu = model::GpuInfo{"Example GPU 24G", 24564, false};
    // JSON has no NaN, so the answer must carry null under this key.
    summary.ram_gb = std::nan("");
    return summary;
  };
  // The blank in front and the newline at the end must be gone from the reported version.
  sources.python_version_output = []() -> std::optional<std::string> { return std::string(" Python 3.11.2\n"); };
  sources.gpu_support_version = []() -> std::optional<std::string> { return std::string("12.4"); };
  sources.llm_server_running = [] { return true; };
  const model::JsonValue info = core::collect_debug_info(sources);
  EXPECT_EQ(info.find("gpu")->as_string(), "Example GPU 24G (24564 MB)");
  EXPECT_EQ(info.find("gpu_support")->as_string(), "installed (CUDA 12.4)");
  EXPECT_EQ(info.find("llm_server")->as_string(), "Running (port 11435)");
  EXPECT_EQ(info.find("python")->as_string(), "Python 3.11.2");
  EXPECT_TRUE(info.find("ram_gb")->is_null());
}

TEST(DebugInfo, ThisMachineAnswersEveryKey) {
  // The hardware facts come from the detection above this layer (tested with it); the rest from this machine.
  const model::JsonValue info = core::collect_debug_info(core::default_debug_info_sources());
  // On a real machine the values vary, so only the number of keys and a non-empty log path are
  // checked.
  EXPECT_EQ(info.as_object().size(), 10u);
  EXPECT_NE(info.find("log_path")->as_string(), "");
}

}  // namespace

namespace {

TEST(DebugInfo, PythonIsAskedForItsVersionAndMissedWhenAbsent) {
  // Python is looked up on the store's PATH, so the store must first match the process. The test
  // needs a Python 3 installed there.
  platform::env_reload_from_process();
  const model::JsonValue found = core::collect_debug_info(core::default_debug_info_sources());
  EXPECT_EQ(found.find("python")->as_string().rfind("Python 3.", 0), 0u) << found.find("python")->as_string();

  TempDir empty;
  // Changes the store alone: the process keeps its PATH, which is why the reload below is enough
  // to restore it.
  platform::env_set("PATH", empty.path().string());
  const model::JsonValue missing = core::collect_debug_info(core::default_debug_info_sources());
  platform::env_reload_from_process();
  EXPECT_EQ(missing.find("python")->as_string(), "Not found");
}

TEST(LicenceNotices, ResolvedAmongTheResourcesOrTheResolversError) {
  TempDir resources;
  core::set_resource_dir_for_tests(resources.path());
  const auto absent = core::third_party_licenses_path();
  ASSERT_FALSE(absent.ok());
  // Only the beginning is compared, since the rest names a path that depends on the checkout.
  EXPECT_EQ(absent.error().rfind("resource not found: third-party-licenses.txt (looked in dev path ", 0), 0u)
      << absent.error();

  write_file(resources / "third-party-licenses.txt", "notices");
  // The same call now succeeds, so an earlier failure must not be remembered: the file is looked
  // for again each time.
  const auto present = core::third_party_licenses_path();
  ASSERT_TRUE(present.ok()) << present.error();
  EXPECT_EQ(*present, (resources / "third-party-licenses.txt").string());
}

TEST(LicenceNotices, TheShippedFileNamesTheLibrariesWeUse) {
  const std::string notices =
      read_file(std::filesystem::path(testing_support::source_dir()) / "resources" / "third-party-licenses.txt");
  for (const char* name : {"GTK 3", "WebKitGTK", "ICU", "OpenSSL", "React", "FFmpeg", "Python"}) {
    EXPECT_NE(notices.find(name), std::string::npos) << name;
  }
  // The copy in the build folder must equal the source file byte for byte, so a stale copy fails
  // here.
  EXPECT_EQ(read_file(std::filesystem::path(testing_support::binary_dir()) / "third-party-licenses.txt"), notices);
}

}  // namespace
