// A TCP listener on 127.0.0.1 that hands over one HTTP request head at a time: the loopback end of the OAuth
// redirects. Connections are accepted and read side by side, so a browser's idle preconnect never holds up
// the connection that carries the redirect. A connection that sends nothing before its read time-out, or
// closes without sending anything, is closed and forgotten. The system hands a connection over once its first
// bytes have arrived (a silent one after a second). At most 32 connections wait at once: past that the oldest
// makes room, but one younger than a second only for a newcomer that has sent something (a silent newcomer is
// closed instead).
//
// Threads: one thread owns a listener and calls next_request; nothing is shared. The listener (and every
// connection it has not handed over) is closed when it is destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace platform {

// An accepted connection whose request was handed over: answer it (or not); it closes when destroyed.
class LoopbackConnection {
 public:
  explicit LoopbackConnection(int fd) : fd_(fd) {}
  LoopbackConnection(LoopbackConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LoopbackConnection& operator=(LoopbackConnection&& other) noexcept;
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;
  ~LoopbackConnection();

  // Writes all of `bytes` (blocking, at most 5 s); failures are ignored, as the peer may be gone.
  void write_all(std::string_view bytes);

 private:
  int fd_;
};

struct ReceivedRequest {
  LoopbackConnection connection;
  std::string head;  // the bytes received: up to the first line feed, 4096 bytes or the read time-out
};

enum class ListenEnd { Stopped, Deadline };

class RequestListener {
 public:
  // Binds 127.0.0.1 on a port the system chooses, non-blocking. Errors name the failed step:
  // "bind listener: {os}", "listener addr: {os}", "nonblock listener: {os}".
  static base::Result<RequestListener> bind_loopback();

  RequestListener(RequestListener&&) noexcept;
  RequestListener& operator=(RequestListener&&) noexcept;
  ~RequestListener();

  std::uint16_t port() const { return port_; }

  // Waits for the next connection that sends a request head. `stop` is polled at least every 120 ms (and
  // first of all); when it answers true the wait ends with Stopped. Past `deadline` it ends with Deadline.
  // `read_timeout` is how long one connection may take to send its request line. An accept failure other
  // than "nothing waiting" is "accept failed: {os}".
  using Next = std::variant<ReceivedRequest, ListenEnd, base::Error>;
  Next next_request(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stop,
                    std::chrono::milliseconds read_timeout);

 private:
  struct Pending;
  static void read_some(Pending& pending);
  RequestListener(int fd, std::uint16_t port);
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<Pending> pending_;
};

}  // namespace platform
