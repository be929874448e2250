#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <thread>

#include "support/temp_dir.h"

namespace platform {
namespace {

constexpr std::string_view kName = "rv-guard-test";

// The guard's socket lives in XDG_RUNTIME_DIR: each test gets its own.
class SingleInstanceTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = std::getenv("XDG_RUNTIME_DIR")) saved_ = value;
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    auto path = single_instance_socket_path(kName);
    ASSERT_TRUE(path.ok()) << path.error();
    socket_path_ = *path;
  }
  void TearDown() override {
    release_single_instance();
    if (saved_)
      setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }

  // A socket listening on the guard's name, as a running instance holds it.
  int listen_as_running_instance() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path_.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(fd, 8), 0);
    return fd;
  }

  testing_support::TempDir runtime_;
  std::optional<std::string> saved_;
  std::filesystem::path socket_path_;
};

// Blocks until a start's connection waits in the listener's queue.
void wait_for_queued_start(int listen_fd) {
  pollfd entry{listen_fd, POLLIN, 0};
  ASSERT_EQ(::poll(&entry, 1, -1), 1);
}

TEST_F(SingleInstanceTest, ARunningInstanceThatAnswersTakesTheStartAndItsArguments) {
  const int listen_fd = listen_as_running_instance();
  std::string received;
  std::thread instance([&] {
    const int client = ::accept(listen_fd, nullptr, nullptr);
    char buffer[256];
    ssize_t count;
    while ((count = ::read(client, buffer, sizeof(buffer))) > 0) received.append(buffer, static_cast<size_t>(count));
    ASSERT_EQ(::write(client, "k", 1), 1);
    ::close(client);
  });
  auto role = claim_single_instance(kName, {"--open", "a b.reelvane"}, nullptr);
  instance.join();
  ::close(listen_fd);
  ASSERT_TRUE(role.ok()) << role.error();
  EXPECT_EQ(*role, InstanceRole::Secondary);
  EXPECT_EQ(received, std::filesystem::current_path().string() + std::string("\0--open\0a b.reelvane", 20));
}

// An instance in its last clean-up no longer runs its loop: a start queued on its socket is never taken, and must not
// end as if it had been. Neither may a socket left by an instance that was killed keep a start from opening.
TEST_F(SingleInstanceTest, AStartThatNoRunningInstanceTakesClaimsTheGuard) {
  const struct {
    const char* what;
    bool ends_with_the_start_queued;  // else it was killed before the start: its socket's name stays behind
  } cases[] = {{"an instance ending with the start in its queue", true}, {"a killed instance's socket", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int listen_fd = listen_as_running_instance();
    std::thread instance;
    if (c.ends_with_the_start_queued) {
      instance = std::thread([&] {
        wait_for_queued_start(listen_fd);
        ::unlink(socket_path_.c_str());  // as the guard's release does: the name first, then the socket
        ::close(listen_fd);
      });
    } else {
      ::close(listen_fd);
    }
    auto role = claim_single_instance(kName, {"x"}, nullptr);
    if (instance.joinable()) instance.join();
    ASSERT_TRUE(role.ok()) << role.error();
    EXPECT_EQ(*role, InstanceRole::Primary);
    struct stat info {};
    ASSERT_EQ(::lstat(socket_path_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    release_single_instance();
    EXPECT_NE(::lstat(socket_path_.c_str(), &info), 0) << "the released guard left its socket behind";
  }
}

}  // namespace
}  // namespace platform
