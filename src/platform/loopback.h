// Loopback TCP probes. Any thread; blocks for at most one connection attempt.
#pragma once

#include <cstdint>

namespace platform {

// True when something accepts a TCP connection on 127.0.0.1 at `port`; the connection is closed at once.
bool loopback_port_accepts(std::uint16_t port);

}  // namespace platform
