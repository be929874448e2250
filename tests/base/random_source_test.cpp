// The system's random source: fresh bytes of the length asked for, from the device where getrandom is refused.
#include "base/random_source.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs `work` on a thread of its own whose calls of the system calls `refused` fail with ENOSYS, as on a kernel
// that has none of them. A filter binds only the thread that sets it (and threads it starts), so the rest of the
// process keeps its calls.
void run_refusing(const std::vector<long>& refused, const std::function<void()>& work) {
  std::thread thread([&] {
    std::vector<sock_filter> program{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (const long call : refused) {
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(call), 0, 1));
      program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    ASSERT_EQ(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
    ASSERT_EQ(::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter), 0) << errno;
    work();
  });
  thread.join();
}

bool is_lower_hex(const std::string& text) { return text.find_first_not_of("0123456789abcdef") == std::string::npos; }

TEST(RandomSource, EachDrawIsFreshAndAsLongAsAskedWhereverTheBytesComeFrom) {
  const struct {
    const char* name;
    std::vector<long> refused;
  } sources[] = {
      {"getrandom", {}},
      {"the device, on a kernel without getrandom", {SYS_getrandom}},
  };
  for (const auto& source : sources) {
    std::vector<std::string> draws;
    std::array<std::byte, 64> first{};
    std::array<std::byte, 64> second{};
    std::error_code first_error;
    std::error_code second_error;
    run_refusing(source.refused, [&] {
      for (const std::size_t bytes : {1, 8, 16, 16, 300}) {
        auto hex = base::random_hex(bytes);
        ASSERT_TRUE(hex.ok()) << source.name << ": " << hex.error();
        EXPECT_EQ(hex->size(), bytes * 2) << source.name;
        EXPECT_TRUE(is_lower_hex(*hex)) << source.name << ": " << *hex;
        draws.push_back(std::move(hex).value());
      }
      first_error = base::fill_random(first);
      second_error = base::fill_random(second);
    });
    EXPECT_FALSE(first_error) << source.name << ": " << first_error.message();
    EXPECT_FALSE(second_error) << source.name << ": " << second_error.message();
    // 128 bits and more never repeat, and never stay zero.
    EXPECT_NE(draws[2], draws[3]) << source.name;
    EXPECT_NE(draws[2], std::string(32, '0')) << source.name;
    EXPECT_NE(first, second) << source.name;
    EXPECT_NE(first, (std::array<std::byte, 64>{})) << source.name;
    EXPECT_EQ(base::random_hex(0).value(), "");
  }
}

TEST(RandomSource, WithoutGetrandomOrTheDeviceTheDrawFailsWithTheSystemsText) {
  std::optional<base::Result<std::string>> drawn;
  run_refusing({SYS_getrandom, SYS_openat}, [&] { drawn.emplace(base::random_hex(16)); });
  ASSERT_TRUE(drawn.has_value());
  ASSERT_FALSE(drawn->ok());
  EXPECT_EQ(drawn->error(), "Function not implemented (os error 38)");
}

}  // namespace
