#include "platform/single_instance.h"

#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "base/text.h"
#include "platform/folders.h"

namespace platform {
namespace {

constexpr int kHandOverTimeoutMs = 5000;

struct Guard {
  int listen_fd = -1;
  guint watch = 0;
  std::filesystem::path socket_path;
  SecondStartCallback on_second_start;
};
Guard* g_guard = nullptr;  // main thread only

bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// How a read of a whole message ended: the peer shut down its side (Ended), nothing came for the timeout (TimedOut),
// or the connection failed, was reset, or brought more than any start hands over (Failed).
enum class ReadEnd { Ended, TimedOut, Failed };

// Reads until the peer shuts down its side, appending what came to `out`.
ReadEnd read_all(int fd, std::string& out, int timeout_ms) {
  char buffer[4096];
  while (true) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return ReadEnd::Failed;
    if (ready == 0) return ReadEnd::TimedOut;
    const ssize_t count = ::read(fd, buffer, sizeof(buffer));
    if (count == 0) return ReadEnd::Ended;
    if (count < 0) {
      if (errno == EINTR) continue;
      return ReadEnd::Failed;
    }
    out.append(buffer, static_cast<size_t>(count));
    if (out.size() > 1 << 20) return ReadEnd::Failed;  // no start hands over a megabyte of arguments
  }
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t count = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(count));
  }
  return true;
}

gboolean on_incoming(gint fd, GIOCondition, gpointer) {
  const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return G_SOURCE_CONTINUE;
  // Only this user's own processes may hand over (the folder is private too, this checks the peer itself).
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
    ::close(client);
    return G_SOURCE_CONTINUE;
  }
  std::string message;
  const bool complete = read_all(client, message, 1000) == ReadEnd::Ended;
  write_all(client, "k");
  ::close(client);
  if (!complete || g_guard == nullptr || !g_guard->on_second_start) return G_SOURCE_CONTINUE;
  // "cwd\0arg\0arg\0...".
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= message.size()) {
    size_t end = message.find('\0', start);
    if (end == std::string::npos) end = message.size();
    parts.emplace_back(message.substr(start, end - start));
    start = end + 1;
  }
  std::string working_dir = parts.empty() ? std::string() : parts.front();
  if (!parts.empty()) parts.erase(parts.begin());
  try {
    g_guard->on_second_start(std::move(parts), std::move(working_dir));
  } catch (...) {}
  return G_SOURCE_CONTINUE;
}

// Connects to a running instance and hands over; true when one accepted. An instance that is ending takes no more
// connections from its queue: it closes its socket and the connection with it, unanswered, and this start then claims
// the guard itself (false, ECONNRESET). One that does not answer in time is busy and has the message.
bool hand_over(const sockaddr_un& address, const std::vector<std::string>& args, int& connect_error) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    connect_error = errno;
    return false;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    connect_error = errno;
    ::close(fd);
    return false;
  }
  std::error_code ec;
  std::string message = std::filesystem::current_path(ec).string();
  for (const auto& arg : args) {
    message.push_back('\0');
    message.append(arg);
  }
  write_all(fd, message);
  ::shutdown(fd, SHUT_WR);
  std::string ack;
  const ReadEnd end = read_all(fd, ack, kHandOverTimeoutMs);
  ::close(fd);
  if (end != ReadEnd::TimedOut && ack.empty()) {
    connect_error = ECONNRESET;
    return false;
  }
  return true;
}

}  // namespace

base::Result<std::filesystem::path> single_instance_socket_path(std::string_view name) {
  std::filesystem::path folder;
  if (auto runtime = runtime_dir(); runtime && std::filesystem::is_directory(*runtime)) {
    folder = *runtime;
  } else {
    folder = temp_dir() / ("reelvane-" + std::to_string(::geteuid()));
    if (auto made = ensure_private_dir(folder); !made) return std::move(made).take_error();
  }
  return folder / (std::string(name) + ".sock");
}

base::Result<InstanceRole> claim_single_instance(std::string_view name, const std::vector<std::string>& args,
                                                 SecondStartCallback on_second_start) {
  auto path = single_instance_socket_path(name);
  if (!path) return std::move(path).take_error();
  sockaddr_un address{};
  if (!fill_address(*path, address)) return base::fail("single-instance socket path too long: " + path->string());

  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return base::fail("single-instance socket: " + base::os_error_text(errno));
    const mode_t previous = ::umask(0077);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int bind_error = errno;
    ::umask(previous);
    if (bound == 0 && ::listen(fd, 8) == 0) {
      g_guard = new Guard{fd, 0, *path, std::move(on_second_start)};
      g_guard->watch = g_unix_fd_add(fd, G_IO_IN, on_incoming, nullptr);
      return InstanceRole::Primary;
    }
    ::close(fd);
    if (bound == 0 || bind_error != EADDRINUSE) {
      return base::fail("single-instance socket: " + base::os_error_text(bound == 0 ? errno : bind_error));
    }
    int connect_error = 0;
    if (hand_over(address, args, connect_error)) return InstanceRole::Secondary;
    if (connect_error == ECONNRESET) continue;  // it ended without taking this start: claim the guard again
    // Nobody listens: a socket left behind by an instance that ended without cleaning up. Only a socket (never
    // another kind of file) is removed.
    struct stat info {};
    if (connect_error == ECONNREFUSED && ::lstat(path->c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
        info.st_uid == ::geteuid()) {
      ::unlink(path->c_str());
      continue;
    }
    return base::fail("single-instance socket is in use and does not answer: " + base::os_error_text(connect_error));
  }
  return base::fail("single-instance socket: could not claim " + path->string());
}

void release_single_instance() {
  if (g_guard == nullptr) return;
  if (g_guard->watch != 0) g_source_remove(g_guard->watch);
  // The name goes first: a start whose queued connection the close resets claims the guard at once, and this
  // unlink can no longer take away the socket that start has just made.
  ::unlink(g_guard->socket_path.c_str());
  ::close(g_guard->listen_fd);
  delete g_guard;
  g_guard = nullptr;
}

}  // namespace platform
