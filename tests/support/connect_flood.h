// Another local program flooding a loopback listener: two threads open connections to it as fast as they can and
// never send a byte, each keeping its newest connections open and closing the oldest past a number.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <thread>

#include "support/loopback.h"

namespace testing_support {

class ConnectFlood {
 public:
  // Starts flooding 127.0.0.1:`port`; each thread keeps at most `kept` connections open.
  ConnectFlood(std::uint16_t port, std::size_t kept) : port_(port), kept_(kept) {}
  ~ConnectFlood() { stop(); }
  ConnectFlood(const ConnectFlood&) = delete;
  ConnectFlood& operator=(const ConnectFlood&) = delete;

  // The connections opened so far.
  std::uint64_t opened() const { return opened_.load(); }

  // Ends the flood once both threads have closed what they hold.
  void stop() {
    flooding_.store(false);
    if (first_.joinable()) first_.join();
    if (second_.joinable()) second_.join();
  }

 private:
  void flood() {
    std::deque<int> held;
    while (flooding_.load()) {
      const int fd = connect_loopback(port_);
      if (fd < 0) continue;
      opened_.fetch_add(1);
      held.push_back(fd);
      if (held.size() > kept_) {
        ::close(held.front());
        held.pop_front();
      }
    }
    for (int fd : held) ::close(fd);
  }

  const std::uint16_t port_;
  const std::size_t kept_;
  std::atomic<bool> flooding_{true};
  std::atomic<std::uint64_t> opened_{0};
  // Last: they start once the members above are there.
  std::thread first_{[this] { flood(); }};
  std::thread second_{[this] { flood(); }};
};

}  // namespace testing_support
