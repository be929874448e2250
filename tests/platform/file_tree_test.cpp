// Deleting folder trees and sweeping the temporary files of crashed writes, on real folders.
#include "platform/file_tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <iterator>
#include <optional>

#include "base/temp_files.h"
#include "platform/process.h"
#include "platform/temp_files.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using base::temporary_name;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The id of a process that has ended and been reaped.
std::uint32_t ended_pid() {
  SpawnOptions options;
  options.program = "/bin/true";
  options.environment = {"PATH=/usr/bin:/bin"};
  auto child = spawn_process(options);
  EXPECT_TRUE(child.ok());
  const std::uint32_t pid = (*child)->pid();
  (*child)->wait();
  return pid;
}

TEST(FileTree, RemovesLinksThemselvesNeverWhatTheyPointAt) {
  TempDir dir;
  fs::create_directories(dir / "mine" / "kept");
  write_file(dir / "mine" / "kept" / "work.txt", "mine");
  write_file(dir / "mine" / "notes.txt", "mine");
  fs::create_directories(dir / "doomed" / "deep" / "deeper");
  write_file(dir / "doomed" / "deep" / "deeper" / "a.txt", "a");
  fs::create_symlink(dir / "mine", dir / "doomed" / "folder-link");
  fs::create_symlink(dir / "mine" / "notes.txt", dir / "doomed" / "deep" / "file-link");

  EXPECT_FALSE(remove_tree_at(dir.path(), "doomed"));
  EXPECT_FALSE(exists_no_follow(dir / "doomed"));
  EXPECT_EQ(read_file(dir / "mine" / "kept" / "work.txt"), "mine");
  EXPECT_EQ(read_file(dir / "mine" / "notes.txt"), "mine");

  // A link given by name is removed itself; a missing name is no error; names that are not one component are
  // refused without touching anything.
  fs::create_symlink(dir / "mine", dir / "link");
  EXPECT_FALSE(remove_tree_at(dir.path(), "link"));
  EXPECT_FALSE(exists_no_follow(dir / "link"));
  EXPECT_TRUE(exists_no_follow(dir / "mine" / "notes.txt"));
  EXPECT_FALSE(remove_tree_at(dir.path(), "missing"));
  for (const char* name : {"", ".", "..", "mine/kept"}) {
    EXPECT_EQ(remove_tree_at(dir.path(), name), std::make_error_code(std::errc::invalid_argument)) << name;
  }
  EXPECT_TRUE(exists_no_follow(dir / "mine" / "kept" / "work.txt"));
}

TEST(FileTree, DotComponentsAreFoundAsWritten) {
  const struct {
    const char* path;
    bool has_dot;
  } cases[] = {{"/a/b", false},   {"/a/b/", false}, {"/a/../b", true}, {"/a/./b", true},
               {"/a/b/..", true}, {"a/.", true},    {"/a/.b", false},  {"/a/b..", false}};
  for (const auto& c : cases) EXPECT_EQ(has_dot_component(c.path), c.has_dot) << c.path;
}

TEST(TemporaryFiles, SweepRemovesOnlyTheWritersOwnLeftoversWhoseLockIsFree) {
  TempDir dir;
  const std::uint32_t gone = ended_pid();
  auto created = base::TemporaryFile::create(dir / "project.json", 0600);  // a write in progress
  ASSERT_TRUE(created.ok()) << created.error();
  std::optional<base::TemporaryFile> live(std::move(created).value());
  const std::string stale[] = {temporary_name("project.json"), temporary_name("clip_1.json")};
  const std::string kept[] = {
      "project.json",
      "project.json.tmp",
      "notes.1-2-3.txt",
      fmt::format("project.json.{}-3.tmp", gone),    // a name of an earlier version: never taken on a guess
      fmt::format("project.json.{}-1-0.tmp", gone),  // likewise
      ".project.json.reelvane-0123456789abcdef0123456789abcde.tmp",   // one digit short
      ".project.json.reelvane-0123456789ABCDEF0123456789ABCDEF.tmp",  // capitals
      "project.json.reelvane-0123456789abcdef0123456789abcdef.tmp",   // not hidden
  };
  for (const auto& name : stale) write_file(dir / name, "{\"partial\":");
  for (const auto& name : kept) write_file(dir / name, "{}");
  fs::create_directories(dir / "trims");
  write_file(dir / "trims" / stale[0], "x");
  fs::create_directories(dir / temporary_name("folder"));                  // a folder is never a temporary file
  fs::create_symlink(dir / "project.json", dir / temporary_name("link"));  // nor is a link

  auto sweep = sweep_stale_temporaries(dir.path(), SweepDepth::FolderOnly);
  EXPECT_EQ(sweep.files_removed, 2u);
  EXPECT_EQ(sweep.bytes_freed, 2u * 11u);
  for (const auto& name : stale) EXPECT_FALSE(exists_no_follow(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(exists_no_follow(dir / name)) << name;
  EXPECT_TRUE(exists_no_follow(live->path()));
  EXPECT_TRUE(exists_no_follow(dir / "trims" / stale[0]));

  sweep = sweep_stale_temporaries(dir.path(), SweepDepth::WholeTree);
  EXPECT_EQ(sweep.files_removed, 1u);
  EXPECT_FALSE(exists_no_follow(dir / "trims" / stale[0]));
  EXPECT_TRUE(exists_no_follow(live->path()));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(std::size(kept) + 4));  // the kept names, the live write, trims, folder, link

  // Once its writer lets go, the write's leftover is a leftover like any other.
  const fs::path ended = live->path();
  live.reset();
  sweep = sweep_stale_temporaries(dir.path(), SweepDepth::FolderOnly);
  EXPECT_EQ(sweep.files_removed, 1u);
  EXPECT_FALSE(exists_no_follow(ended));

  // With a target name, only that target's temporary files go.
  const std::string a = temporary_name("A.reelvane");
  const std::string b = temporary_name("B.reelvane");
  write_file(dir / a, "x");
  write_file(dir / b, "x");
  sweep = sweep_stale_temporaries(dir.path(), SweepDepth::FolderOnly, "A.reelvane");
  EXPECT_EQ(sweep.files_removed, 1u);
  EXPECT_FALSE(exists_no_follow(dir / a));
  EXPECT_TRUE(exists_no_follow(dir / b));
}

}  // namespace
}  // namespace platform
