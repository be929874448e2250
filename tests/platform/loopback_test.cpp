/*
 * Checks how a loopback port is traced to the process listening on it, and how short texts are
 * exchanged with that process. The first tests feed fixed socket tables in the kernel's text
 * format to the parsing functions, and pass the parsed sockets on to the ownership decision with a
 * fake process lookup, so neither depends on the machine's real sockets. The later ones open a
 * real listener inside the test process and inspect that same process, which makes the expected
 * pid known.
 */
#include "platform/loopback.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/loopback.h"

namespace platform {
namespace {

// Lines as the kernel writes them: addresses in network byte order per word, state 0A = LISTEN.
constexpr std::string_view kTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:2CAB 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1 0\n"
    "   1: 0100007F:2CAB 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 222 1 0\n"
    "   2: 00000000:2CAB 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 333 1 0\n"
    "   3: 0200007F:2CAB 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 444 1 0\n"
    "   4: 0100007F:2CAC 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 555 1 0\n"
    "   5: garbage\n";

TEST(Loopback, ListeningInodesOfOnePortOnLoopbackOrEveryAddress) {
  EXPECT_EQ(listening_inodes(kTable, 11435, false), (std::vector<unsigned long>{111, 333}));
  EXPECT_EQ(listening_inodes(kTable, 11436, false), (std::vector<unsigned long>{555}));
  EXPECT_TRUE(listening_inodes(kTable, 80, false).empty());
  const std::string v6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0000000000000000FFFF00000100007F:2CAB 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  1000        0 777 1 0\n";
  EXPECT_EQ(listening_inodes(v6, 11435, true), (std::vector<unsigned long>{777}));
}

TEST(Loopback, AListenerOfAnotherUserOrWithoutAVisibleHolderIsUnknown) {
  const auto sockets = listening_sockets(kTable, 11435, false);
  ASSERT_EQ(sockets.size(), 2u);
  EXPECT_EQ(sockets[0].uid, 1000u);
  // Both stand in for the search for a process holding the inodes: one always finds pid 42, the
  // other finds nobody.
  const auto found = [](const std::vector<unsigned long>&) { return std::optional<std::uint32_t>(42); };
  const auto hidden = [](const std::vector<unsigned long>&) { return std::optional<std::uint32_t>(); };
  // A pid is expected only when the sockets' uid, 1000 here, equals own_uid and the lookup
  // succeeds. Even own_uid 0 gives Unknown for another user's socket, although the lookup would
  // have found 42.
  const struct {
    const char* name;
    std::vector<ListeningSocket> sockets;
    std::uint32_t own_uid;
    bool holder_visible;
    ListenerHolder holder;
    std::uint32_t pid;
  } cases[] = {
      {"nothing listens", {}, 1000, true, ListenerHolder::None, 0},
      {"ours, holder found", sockets, 1000, true, ListenerHolder::Process, 42},
      {"ours, holder not readable", sockets, 1000, false, ListenerHolder::Unknown, 0},
      {"another user's", sockets, 1001, true, ListenerHolder::Unknown, 0},
      {"another user's, as root", sockets, 0, true, ListenerHolder::Unknown, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LoopbackListenerOwner owner = c.holder_visible ? listener_owner_of(c.sockets, c.own_uid, found)
                                                         : listener_owner_of(c.sockets, c.own_uid, hidden);
    EXPECT_EQ(owner.holder, c.holder);
    EXPECT_EQ(owner.pid, c.pid);
  }
}

TEST(Loopback, FindsTheListeningProcessAndExchangesText) {
  std::uint16_t port = 0;
  const int fd = testing_support::listen_loopback(port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(loopback_listener_pid(port), static_cast<std::uint32_t>(::getpid()));

  std::thread peer([fd] {
    const int client = ::accept(fd, nullptr, nullptr);
    char buffer[64];
    const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    // A failed recv returns -1, which as a size would be enormous, so it is taken as an empty
    // text.
    const std::string answer = "got " + std::string(buffer, static_cast<std::size_t>(got > 0 ? got : 0));
    ::send(client, answer.data(), answer.size(), 0);
    ::close(client);
  });
  auto answer = loopback_exchange(port, "ping", std::chrono::seconds(5));
  peer.join();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value(), "got ping");

  // The peer stays silent for 600 ms, well past the 200 ms limit, so the exchange ends by its
  // timeout and not by the peer closing.
  std::thread silent([fd] {
    const int client = ::accept(fd, nullptr, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ::close(client);
  });
  auto timed_out = loopback_exchange(port, "ping", std::chrono::milliseconds(200));
  silent.join();
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error(), "timed out");
  ::close(fd);
  // With the listener closed, the same port has no owner and both ways of sending must report
  // failure.
  EXPECT_FALSE(loopback_listener_pid(port));
  EXPECT_FALSE(loopback_exchange(port, "ping", std::chrono::seconds(1)).ok());
  EXPECT_FALSE(loopback_send_and_close(port, "x"));
}

TEST(Loopback, ProcessImageReadsTheProgramAndItsArguments) {
  const auto image = process_image(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(image);
  // This is the file name of the test binary itself, so renaming that binary breaks the check.
  EXPECT_EQ(image->executable.filename(), "test_platform");
  ASSERT_FALSE(image->arguments.empty());
  // Relies on no running process having this id.
  EXPECT_FALSE(process_image(4'000'000));
}

}  // namespace
}  // namespace platform
