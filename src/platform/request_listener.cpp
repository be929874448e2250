#include "platform/request_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/text.h"

namespace platform {
namespace {

constexpr std::size_t kMaxHead = 4096;
constexpr std::size_t kMaxPending = 32;
constexpr std::size_t kAcceptRound = 16;  // newcomers taken before the open connections are read again
// How long a new connection keeps its place against newer ones that have not sent anything either.
constexpr std::chrono::milliseconds kNewConnectionGrace{1000};
constexpr int kDeferSeconds = 1;
constexpr std::chrono::milliseconds kIdleStep{120};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

struct RequestListener::Pending {
  int fd = -1;
  std::string head;
  std::chrono::steady_clock::time_point opened;
  std::chrono::steady_clock::time_point read_deadline;
  bool closed = false;  // the peer closed its side
  bool broken = false;  // the read failed
};

// Reads what has arrived on `pending` without waiting, up to kMaxHead bytes in all.
void RequestListener::read_some(Pending& pending) {
  char buffer[kMaxHead];
  while (!pending.closed && !pending.broken && pending.head.size() < kMaxHead) {
    const ssize_t got = ::recv(pending.fd, buffer, kMaxHead - pending.head.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) pending.broken = true;
      return;
    }
    if (got == 0) {
      pending.closed = true;
    } else {
      pending.head.append(buffer, static_cast<std::size_t>(got));
    }
  }
}

LoopbackConnection& LoopbackConnection::operator=(LoopbackConnection&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

LoopbackConnection::~LoopbackConnection() { close_fd(fd_); }

void LoopbackConnection::write_all(std::string_view bytes) {
  if (fd_ < 0) return;
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  timeval limit{5, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

RequestListener::RequestListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}

RequestListener::RequestListener(RequestListener&& other) noexcept
    : fd_(other.fd_), port_(other.port_), pending_(std::move(other.pending_)) {
  other.fd_ = -1;
  other.pending_.clear();
}

RequestListener& RequestListener::operator=(RequestListener&& other) noexcept {
  if (this != &other) {
    this->~RequestListener();
    fd_ = other.fd_;
    port_ = other.port_;
    pending_ = std::move(other.pending_);
    other.fd_ = -1;
    other.pending_.clear();
  }
  return *this;
}

RequestListener::~RequestListener() {
  for (auto& pending : pending_) close_fd(pending.fd);
  pending_.clear();
  close_fd(fd_);
}

base::Result<RequestListener> RequestListener::bind_loopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::fail("bind listener: " + base::os_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A long queue: connections that have sent nothing yet wait in it, outside the limit of open connections.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    ::close(fd);
    return base::fail("bind listener: " + base::os_error_text(error));
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(fd);
    return base::fail("listener addr: " + base::os_error_text(error));
  }
  // The system hands a connection over once its first bytes have arrived (a silent one after a second).
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &kDeferSeconds, sizeof kDeferSeconds);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    return base::fail("nonblock listener: " + base::os_error_text(error));
  }
  return RequestListener(fd, ntohs(address.sin_port));
}

RequestListener::Next RequestListener::next_request(std::chrono::steady_clock::time_point deadline,
                                                    const std::function<bool()>& stop,
                                                    std::chrono::milliseconds read_timeout) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    if (stop && stop()) return ListenEnd::Stopped;
    const auto now = Clock::now();
    if (now > deadline) return ListenEnd::Deadline;

    // A connection whose request line is complete (or that closed after sending something, or that ran out of
    // time after part of a line) is handed over; one that sent nothing in time, or broke, is dropped.
    for (auto it = pending_.begin(); it != pending_.end();) {
      const bool timed_out = now >= it->read_deadline;
      const bool complete = it->head.find('\n') != std::string::npos || it->head.size() >= kMaxHead;
      if (!it->head.empty() && (complete || it->closed || timed_out)) {
        ReceivedRequest request{LoopbackConnection(it->fd), std::move(it->head)};
        pending_.erase(it);
        return request;
      }
      if (it->broken || it->closed || timed_out) {
        close_fd(it->fd);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }

    auto wake = std::min(deadline, now + kIdleStep);
    for (const auto& pending : pending_) wake = std::min(wake, pending.read_deadline);
    std::vector<pollfd> fds;
    fds.push_back({fd_, POLLIN, 0});
    for (const auto& pending : pending_) fds.push_back({pending.fd, POLLIN, 0});
    const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait_ms, 0) + 1));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return base::fail("accept failed: " + base::os_error_text(errno));
    }
    if (ready == 0) continue;

    // Read what arrived on the open connections (indexes in `fds` are one past those of `pending_`).
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      if ((fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      read_some(pending_[i]);
    }

    if ((fds[0].revents & POLLIN) != 0) {
      // A newcomer is read before anything is decided about it. Past kMaxPending, the oldest open connection
      // makes room, but one younger than kNewConnectionGrace only for a newcomer that has sent something: a
      // silent newcomer is closed instead, so a flood of silent connections cannot push out the redirect in the
      // moment between its connect and its request line.
      for (std::size_t taken = 0; taken < kAcceptRound;) {
        const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
          if (errno == EAGAIN || errno == EWOULDBLOCK) break;
          if (errno == EINTR || errno == ECONNABORTED) continue;
          return base::fail("accept failed: " + base::os_error_text(errno));
        }
        ++taken;
        const auto accepted = Clock::now();
        Pending newcomer{connection, {}, accepted, accepted + read_timeout, false, false};
        read_some(newcomer);
        if (newcomer.head.empty() && (newcomer.closed || newcomer.broken)) {
          close_fd(newcomer.fd);
          continue;
        }
        if (pending_.size() >= kMaxPending) {
          if (newcomer.head.empty() && accepted - pending_.front().opened < kNewConnectionGrace) {
            close_fd(newcomer.fd);
            continue;
          }
          close_fd(pending_.front().fd);
          pending_.erase(pending_.begin());
        }
        pending_.push_back(std::move(newcomer));
      }
    }
  }
}

}  // namespace platform
