/*
 * Checks the readers of facts about a Linux host and the probe for a listening loopback port. The
 * parsers get fixed text, so their results are exact, while host_facts and usable_cores run
 * against the real machine. The affinity test narrows the calling thread's CPU mask and has to put
 * it back for the tests after it.
 */
#include "platform/system_info.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/loopback.h"
#include "support/loopback.h"

namespace {

TEST(HostFacts, CpuinfoGivesTheFirstModelNameAndCountsDistinctCores) {
  // Two sockets with two cores each and two threads per core: 8 processors, 4 physical cores.
  std::string cpuinfo;
  int processor = 0;
  for (int socket = 0; socket < 2; ++socket) {
    // Core ids restart at 0 on each socket, so the pairs (0,0), (0,1), (1,0) and (1,1) make 4
    // cores; the ids alone would give 2.
    for (int core_id = 0; core_id < 2; ++core_id) {
      for (int thread = 0; thread < 2; ++thread) {
        cpuinfo += "processor\t: " + std::to_string(processor++) + "\n";
        cpuinfo += "model name\t: Example CPU @ " + std::to_string(socket) + "GHz\n";
        cpuinfo += "physical id\t: " + std::to_string(socket) + "\n";
        cpuinfo += "core id\t\t: " + std::to_string(core_id) + "\n\n";
      }
    }
  }
  const auto facts = platform::parse_cpuinfo(cpuinfo);
  EXPECT_EQ(facts.cpu_name, "Example CPU @ 0GHz");
  EXPECT_EQ(facts.logical_cores, 8u);
  EXPECT_EQ(facts.physical_cores, 4u);
}

TEST(HostFacts, CpuinfoWithoutCoreIdsLeavesThePhysicalCountUnknown) {
  // With no "model name" line, the name falls back to Hardware.
  const auto facts = platform::parse_cpuinfo("processor : 0\nHardware : Board X\n\nprocessor : 1\n");
  EXPECT_EQ(facts.cpu_name, "Board X");
  EXPECT_EQ(facts.logical_cores, 2u);
  EXPECT_FALSE(facts.physical_cores.has_value());
}

TEST(HostFacts, MeminfoAndOsRelease) {
  EXPECT_EQ(platform::parse_meminfo_total_bytes("MemFree: 5 kB\nMemTotal:       16318412 kB\n"), 16318412ull * 1024);
  EXPECT_EQ(platform::parse_meminfo_total_bytes("nothing here\n"), 0u);
  EXPECT_EQ(
      platform::parse_os_release_name("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
      "Debian GNU/Linux 12 (bookworm)");
  // Without PRETTY_NAME, NAME and VERSION are joined by a space, quotes removed.
  EXPECT_EQ(platform::parse_os_release_name("NAME=Plain\nVERSION='1 (one)'\n"), "Plain 1 (one)");
}

TEST(HostFacts, ThisMachineHasAProcessorMemoryAndAName) {
  const auto facts = platform::host_facts();
  EXPECT_GT(facts.logical_cores, 0u);
  EXPECT_GT(facts.total_memory_bytes, 0u);
  EXPECT_FALSE(facts.os_name.empty());
}

TEST(HostFacts, UsableCoresFollowTheAffinityMask) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(platform::usable_cores(), static_cast<std::uint64_t>(CPU_COUNT(&all)));
  // CPU 0 may lie outside the allowed set, so the first allowed one is searched for.
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  // Kept in a variable so that the full mask is back before the value is judged.
  const std::uint64_t pinned = platform::usable_cores();
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(pinned, 1u);
}

TEST(Loopback, SeesAListenerAndNoListener) {
  std::uint16_t port = 0;
  const int listener = testing_support::listen_loopback(port);
  ASSERT_GE(listener, 0);

  EXPECT_TRUE(platform::loopback_port_accepts(port));
  ::close(listener);
  // The same port is probed again, so the answer must follow the listener, not the number.
  EXPECT_FALSE(platform::loopback_port_accepts(port));
}

}  // namespace
