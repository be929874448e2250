// Deleting folder trees and sweeping the temporary files of crashed writes, on real folders.
#include "platform/file_tree.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <unistd.h>

#include "platform/process.h"
#include "platform/temp_files.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using base::temporary_name;
using base::temporary_writer;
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
  } cases[] = {{"/a/b", false}, {"/a/b/", false}, {"/a/../b", true}, {"/a/./b", true}, {"/a/b/..", true},
               {"a/.", true},   {"/a/.b", false}, {"/a/b..", false}};
  for (const auto& c : cases) EXPECT_EQ(has_dot_component(c.path), c.has_dot) << c.path;
}

TEST(TemporaryFiles, NamesTellTheirWriter) {
  const std::string name = temporary_name("project.json");
  const auto writer = temporary_writer(name);
  ASSERT_TRUE(writer) << name;
  EXPECT_EQ(writer->target_name, "project.json");
  EXPECT_EQ(writer->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(writer->start_time, process_start_time(static_cast<std::uint32_t>(::getpid())));
  EXPECT_FALSE(is_writer_gone(*writer));
  EXPECT_NE(temporary_name("project.json"), name);

  const struct {
    const char* name;
    bool ours;
  } cases[] = {{"project.json.12-34-5.tmp", true}, {"project.json.12-5.tmp", true}, {"a.b.1-2-3.tmp", true},
               {"project.json.tmp", false},       {"project.json.12.tmp", false},  {"p.1-2-3-4.tmp", false},
               {"p.x-2.tmp", false},              {".12-3.tmp", false},            {"p.0-3.tmp", false},
               {"p.12-3.part", false}};
  for (const auto& c : cases) EXPECT_EQ(temporary_writer(c.name).has_value(), c.ours) << c.name;
}

TEST(TemporaryFiles, SweepRemovesOnlyFilesWhoseWriterIsGone) {
  TempDir dir;
  const std::uint32_t gone = ended_pid();
  const auto self = static_cast<std::uint32_t>(::getpid());
  const auto started = process_start_time(self).value();
  const std::string live = temporary_name("project.json");
  const std::string stale[] = {
      fmt::format("project.json.{}-{}-0.tmp", gone, started),   // writer ended
      fmt::format("project.json.{}-{}-7.tmp", self, started + 1),  // another process with our id, before us
      fmt::format("project.json.{}-3.tmp", gone),                // older name, writer ended
  };
  const std::string kept[] = {live, "project.json", "project.json.tmp", "notes.1-2-3.txt",
                              fmt::format("project.json.{}-9.tmp", self)};  // older name, a process with that id runs
  for (const auto& name : stale) write_file(dir / name, "{\"partial\":");
  for (const auto& name : kept) write_file(dir / name, "{}");
  fs::create_directories(dir / "trims");
  write_file(dir / "trims" / stale[0], "x");
  fs::create_directories(dir / fmt::format("folder.{}-1-1.tmp", gone));  // a folder is never a temporary file

  auto sweep = sweep_stale_temporaries(dir.path(), SweepDepth::FolderOnly);
  EXPECT_EQ(sweep.files_removed, 3u);
  EXPECT_EQ(sweep.bytes_freed, 3u * 11u);
  for (const auto& name : stale) EXPECT_FALSE(exists_no_follow(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(exists_no_follow(dir / name)) << name;
  EXPECT_TRUE(exists_no_follow(dir / "trims" / stale[0]));

  sweep = sweep_stale_temporaries(dir.path(), SweepDepth::WholeTree);
  EXPECT_EQ(sweep.files_removed, 1u);
  EXPECT_FALSE(exists_no_follow(dir / "trims" / stale[0]));
  EXPECT_TRUE(exists_no_follow(dir / fmt::format("folder.{}-1-1.tmp", gone)));

  // With a target name, only that target's temporary files go.
  write_file(dir / fmt::format("A.reelvane.{}-1-1.tmp", gone), "x");
  write_file(dir / fmt::format("B.reelvane.{}-1-1.tmp", gone), "x");
  sweep = sweep_stale_temporaries(dir.path(), SweepDepth::FolderOnly, "A.reelvane");
  EXPECT_EQ(sweep.files_removed, 1u);
  EXPECT_TRUE(exists_no_follow(dir / fmt::format("B.reelvane.{}-1-1.tmp", gone)));
}

}  // namespace
}  // namespace platform
