/*
 * Runs copy_file_checked and copy_file_replacing on real files and checks the result, the
 * destination's bytes and the number of entries beside it. The checked form puts "Failed to copy
 * file: " before its errors and refuses to copy a file onto itself, while the replacing form gives
 * the bare system text and reports that case as a successful kSameFile. The common rule is that a
 * copy which fails or is stopped leaves the destination folder as it was.
 */
#include "projects/file_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include "support/file_size_cap.h"
#include "test_support.h"

namespace projects {
namespace {

using namespace projects::testing;

using testing_support::FileSizeCap;

// A file of `bytes` bytes made sparse at once, with a marker at its start so copies can be told apart.
void make_large_file(const fs::path& path, off_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "LARGE", 5), 5);
  // Extends the file with a hole that reads as zeros, so hundreds of megabytes need not be
  // written.
  ASSERT_EQ(::ftruncate(fd, bytes), 0);
  ::close(fd);
}

size_t entries_in(const fs::path& folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

using FileCopyTest = ProjectsTest;

TEST_F(FileCopyTest, CopiesBytesAndReplacesAnExistingDestination) {
  // The length is given because the text holds a NUL: 5 + 1 + 4 = 10 bytes. Built from the literal
  // alone, the string would end after "alpha".
  write_file(dir() / "a.bin", std::string("alpha\0beta", 10));
  // At 26 bytes this is longer than the 10 copied over it, so a destination overwritten without
  // being shortened would show a leftover tail.
  write_file(dir() / "out" / "b.bin", "old content that is longer");
  ASSERT_TRUE(copy_file_checked(dir() / "a.bin", dir() / "out" / "b.bin").ok());
  EXPECT_EQ(read_file(dir() / "out" / "b.bin"), std::string("alpha\0beta", 10));
  EXPECT_EQ(entries_in(dir() / "out"), 1u);  // no temporary file left beside it
}

TEST_F(FileCopyTest, ReportsFailuresWithTheSystemText) {
  write_file(dir() / "a.bin", "x");
  fs::create_directories(dir() / "folder");
  struct Case {
    fs::path from, to;
    std::string error;
  } cases[] = {
      {dir() / "a.bin", dir() / "missing" / "b.bin", "Failed to copy file: No such file or directory (os error 2)"},
      {dir() / "nothing.bin", dir() / "b.bin", "Failed to copy file: No such file or directory (os error 2)"},
      {dir() / "folder", dir() / "b.bin", "Failed to copy file: Is a directory (os error 21)"},
      {dir() / "a.bin", dir() / "a.bin", "Failed to copy file: the source and the destination are the same file"},
  };
  for (const auto& c : cases) {
    auto result = copy_file_checked(c.from, c.to);
    ASSERT_FALSE(result.ok()) << c.from << " -> " << c.to;
    EXPECT_EQ(result.error(), c.error);
  }
  // The row that copies a.bin onto itself must not have emptied it.
  EXPECT_EQ(read_file(dir() / "a.bin"), "x");
  EXPECT_FALSE(exists_no_follow(dir() / "b.bin"));
}

TEST_F(FileCopyTest, CopyOntoItselfThroughALinkKeepsTheFile) {
  write_file(dir() / "video.mp4", "precious bytes");
  fs::create_symlink(dir() / "video.mp4", dir() / "link.mp4");
  // The link leads to the destination itself, so opening that for writing with truncation would
  // destroy the only copy.
  auto result = copy_file_replacing(dir() / "link.mp4", dir() / "video.mp4");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, CopyOutcome::kSameFile);
  EXPECT_EQ(read_file(dir() / "video.mp4"), "precious bytes");
}

TEST_F(FileCopyTest, FailedLargeCopyLeavesNoPartialFileAndKeepsTheOldOne) {
  const off_t size = 400LL * 1024 * 1024;
  make_large_file(dir() / "big.mp4", size);
  fs::create_directories(dir() / "session");
  write_file(dir() / "session" / "source.mp4", "earlier copy");
  {
    // The cap of 64 MiB is far below the 400 MiB source, so the copy fails partway. The inner
    // block ends the cap before the second copy.
    FileSizeCap cap(64LL * 1024 * 1024);
    auto result = copy_file_replacing(dir() / "big.mp4", dir() / "session" / "source.mp4");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "File too large (os error 27)");
  }
  EXPECT_EQ(read_file(dir() / "session" / "source.mp4"), "earlier copy");
  EXPECT_EQ(entries_in(dir() / "session"), 1u);

  // The same copy without the cap succeeds and carries every byte.
  ASSERT_TRUE(copy_file_replacing(dir() / "big.mp4", dir() / "session" / "source.mp4").ok());
  EXPECT_EQ(fs::file_size(dir() / "session" / "source.mp4"), static_cast<uintmax_t>(size));
  EXPECT_EQ(entries_in(dir() / "session"), 1u);
}

TEST_F(FileCopyTest, AStoppedCopyLeavesTheDestinationAsItWas) {
  make_large_file(dir() / "big.mp4", 64LL * 1024 * 1024);
  fs::create_directories(dir() / "out");
  // Stopped after its first chunk, before the end, and just before the file is put in place.
  for (const int stop_at : {2, 3, 100}) {
    SCOPED_TRACE(stop_at);
    // The turn without an earlier file comes first and expects an empty folder, so each turn
    // removes what it left.
    for (const bool earlier : {false, true}) {
      if (earlier) write_file(dir() / "out" / "clip.mp4", "earlier export");
      int asked = 0;
      int last = 0;
      // Returning true asks the copy to stop. With stop_at 2, the first call answers false and the
      // second true.
      auto result = copy_file_replacing(dir() / "big.mp4", dir() / "out" / "clip.mp4", [&] {
        last = ++asked;
        return asked >= stop_at;
      });
      if (stop_at == 100) {
        // More checks than chunks: it went through, and the last check came after the bytes were written.
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(fs::file_size(dir() / "out" / "clip.mp4"), 64u * 1024 * 1024);
        // At least ten checks prove that stopping at 2 or 3 falls inside the copy. Success also
        // needs fewer than 100 checks for 64 MiB, which much smaller chunks would break.
        EXPECT_GE(last, 10);
        fs::remove(dir() / "out" / "clip.mp4");
        continue;
      }
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), "Operation canceled (os error 125)");
      if (earlier) {
        EXPECT_EQ(read_file(dir() / "out" / "clip.mp4"), "earlier export");
        EXPECT_EQ(entries_in(dir() / "out"), 1u);
        fs::remove(dir() / "out" / "clip.mp4");
      } else {
        EXPECT_EQ(entries_in(dir() / "out"), 0u);
      }
    }
  }
}

TEST_F(FileCopyTest, AStopReachesOnlyTheCopiesRunningThen) {
  write_file(dir() / "a.bin", "bytes");
  // A stop before the copy began leaves it alone.
  stop_running_copies();
  // Nothing is reset after the stop, so a stop remembered as a lasting flag would make this copy
  // fail.
  ASSERT_TRUE(copy_file_checked(dir() / "a.bin", dir() / "b.bin").ok());
  EXPECT_EQ(read_file(dir() / "b.bin"), "bytes");
}

}  // namespace
}  // namespace projects
