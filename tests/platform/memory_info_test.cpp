/*
 * Checks the parsing of meminfo text and the handing back of freed heap pages to the system. The
 * parsing tests write their text to a file in a per-test folder and pass its path to the reader;
 * one test calls the reader without a path and checks only how the real figures relate. The heap
 * test uses no fixture: it compares the process's anonymous memory before and after the release
 * call.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/memory_info.h"
#include "support/proc_stat.h"

namespace platform {
namespace {

class MemoryInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Test name and process id together keep tests running at once in separate processes out of
    // each other's folder.
    dir_ = std::filesystem::temp_directory_path() /
           (std::string("rv-meminfo-") + info->name() + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path write(const std::string& content) {
    auto path = dir_ / "meminfo";
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the path is returned. Each call replaces the previous content.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(MemoryInfoTest, ReadsTotalAndAvailableInBytes) {
  const auto info =
      read_memory_info(write("MemTotal:       16314668 kB\n"
                             "MemFree:          512000 kB\n"
                             "MemAvailable:    6291456 kB\n"
                             "Buffers:          100000 kB\n"));
  ASSERT_TRUE(info.has_value());
  // The ull suffix keeps the product out of int, which it would overflow: 16314668 * 1024 is
  // 16706220032.
  EXPECT_EQ(info->total_bytes, 16314668ull * 1024);
  EXPECT_EQ(info->available_bytes, 6291456ull * 1024);
}

TEST_F(MemoryInfoTest, IncompleteOrMissingFilesGiveNothing) {
  // In order: no available line, no total line, a value that is no number, a unit other than kB, a
  // number beyond 64 bits, an empty file.
  for (const std::string content :
       {"MemTotal: 1000 kB\nMemFree: 10 kB\n", "MemAvailable: 10 kB\n", "MemTotal: lots kB\nMemAvailable: 10 kB\n",
        "MemTotal: 10 MB\nMemAvailable: 10 kB\n", "MemTotal: 99999999999999999999 kB\nMemAvailable: 10 kB\n", ""}) {
    EXPECT_FALSE(read_memory_info(write(content)).has_value()) << content;
  }
  EXPECT_FALSE(read_memory_info(dir_ / "absent").has_value());
}

TEST_F(MemoryInfoTest, ReadsThisMachine) {
  const auto info = read_memory_info();
  ASSERT_TRUE(info.has_value());
  EXPECT_GT(info->total_bytes, 0u);
  EXPECT_LE(info->available_bytes, info->total_bytes);
}

TEST(ReleaseFreeHeapMemory, HandsBackThePagesFreedInsideTheHeap) {
  // 64 MB in small blocks, which the heap carves from its own pages, then all freed but the last, which keeps the
  // heap's end where it was: freeing alone gives nothing back.
  constexpr std::size_t kBlocks = 64 * 1024;
  constexpr std::size_t kBlockBytes = 1024;
  std::vector<char*> blocks;
  // Reserved up front so that the vector never reallocates among the blocks.
  blocks.reserve(kBlocks);
  for (std::size_t at = 0; at < kBlocks; ++at) {
    blocks.push_back(static_cast<char*>(std::malloc(kBlockBytes)));
    ASSERT_NE(blocks.back(), nullptr);
    // Writing to the blocks makes their pages resident, so that they count as anonymous memory.
    std::memset(blocks.back(), 1, kBlockBytes);
  }
  for (std::size_t at = 0; at + 1 < kBlocks; ++at) std::free(blocks[at]);
  // Measured after the frees, so the difference below shows what the release call gave back.
  const auto held = testing_support::anonymous_kb(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(held.has_value());

  EXPECT_TRUE(release_free_heap_memory());
  const auto after = testing_support::anonymous_kb(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(after.has_value());
  // The blocks hold 65536 kB; at least three quarters, over 49152 kB, must go.
  EXPECT_GT(*held - *after, 48 * 1024) << "held " << *held << " kB, then " << *after << " kB";
  std::free(blocks.back());
}

}  // namespace
}  // namespace platform
