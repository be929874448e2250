// Loopback TCP: probes, one short HTTP exchange, and who listens on a port.
// Any thread; each call blocks for at most its own connection and time limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace platform {

// True when something accepts a TCP connection on 127.0.0.1 at `port`; the connection is closed at once.
bool loopback_port_accepts(std::uint16_t port);

// Connects to 127.0.0.1:`port`, sends `request` and reads until the peer closes, with `timeout` on every send
// and read. Error: the connection was refused or failed, a send or read failed or timed out, or the answer grew
// beyond `max_bytes`.
base::Result<std::string> loopback_exchange(std::uint16_t port, std::string_view request,
                                            std::chrono::milliseconds timeout, std::size_t max_bytes = 1 << 20);

// Connects, sends `request` (a send failure is ignored) and closes without reading. False when the connection
// failed (nothing listens).
bool loopback_send_and_close(std::uint16_t port, std::string_view request);

// Who holds a listening TCP socket on 127.0.0.1:`port` (or on every address), from the kernel's TCP tables and
// each process's open descriptors:
// - None: no such socket is listed;
// - Process: the process found holding it (`pid`);
// - Unknown: a socket is listed but it belongs to another user, or no process whose descriptors this user can
//   read holds it. Such a holder is someone else's: it is never this user's own program.
enum class ListenerHolder { None, Process, Unknown };
struct LoopbackListenerOwner {
  ListenerHolder holder = ListenerHolder::None;
  std::uint32_t pid = 0;  // for Process
};
LoopbackListenerOwner loopback_listener_owner(std::uint16_t port);

// The pid of loopback_listener_owner when it found the process; none otherwise.
std::optional<std::uint32_t> loopback_listener_pid(std::uint16_t port);

// One listening socket of a /proc/net/tcp-style table.
struct ListeningSocket {
  unsigned long inode = 0;
  std::uint32_t uid = 0;
};
// The listening sockets (or their inodes) of `port` in one /proc/net/tcp-style table (for tests).
std::vector<ListeningSocket> listening_sockets(std::string_view tcp_table, std::uint16_t port, bool ipv6);
std::vector<unsigned long> listening_inodes(std::string_view tcp_table, std::uint16_t port, bool ipv6);

// The rule of loopback_listener_owner over listed `sockets`, this user's `own_uid` and a search for the process
// holding one of the inodes (for tests).
LoopbackListenerOwner listener_owner_of(
    const std::vector<ListeningSocket>& sockets, std::uint32_t own_uid,
    const std::function<std::optional<std::uint32_t>(const std::vector<unsigned long>&)>& holder_of);

// A process's program (its /proc/<pid>/exe link, not resolved further) and its arguments; none when gone.
struct ProcessImage {
  std::filesystem::path executable;
  std::vector<std::string> arguments;  // argv, argv[0] included
};
std::optional<ProcessImage> process_image(std::uint32_t pid);

// Ends a process that this application did not spawn in this run (for example its own server left from an
// earlier run): its group when it leads one, else the process alone, each signal checked against the process's
// start time so a reused id is never hit. Returns once the signals are sent.
void kill_untracked_process_tree(std::uint32_t pid);

}  // namespace platform
