#include "platform/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/proc_scan.h"

namespace platform {
namespace {

// Sole owner of one descriptor, hence not copyable: two owners would close the same number twice.
// A failed socket() leaves -1, which connect_loopback turns into a plain failure.
class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool connect_loopback(int fd, std::uint16_t port) {
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (!connected && errno == EINTR) {
    // The attempt goes on in the background: wait for it to finish and read its outcome.
    pollfd wait{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&wait, 1, -1);
    } while (ready < 0 && errno == EINTR);
    // POLLOUT is also raised when the attempt fails, so writability alone proves nothing; SO_ERROR
    // holds the real outcome, 0 only when connected.
    int error = 0;
    socklen_t length = sizeof error;
    connected = ready == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  return connected;
}

// send() may take only part of the data, so the loop drops what was taken and goes on.
// MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end the
// process. An expired send timeout also ends in false.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// A file that cannot be opened reads as an empty string, so callers see a missing table as one
// without sockets.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

bool loopback_port_accepts(std::uint16_t port) {
  Socket socket;
  return connect_loopback(socket.fd(), port);
}

base::Result<std::string> loopback_exchange(std::uint16_t port, std::string_view request,
                                            std::chrono::milliseconds timeout, std::size_t max_bytes) {
  Socket socket;
  if (!connect_loopback(socket.fd(), port)) return base::fail("connection failed");
  // The limits are set after the connect and start afresh with every send and recv, so they do not
  // bound the whole exchange. 1500 ms becomes 1 s and 500000 µs; a zero timeout would mean waiting
  // without limit.
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (!send_all(socket.fd(), request)) return base::fail("send failed");
  std::string answer;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::recv(socket.fd(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::fail(errno == EAGAIN || errno == EWOULDBLOCK ? "timed out" : "read failed");
    if (got == 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
    // Checked after the append: an answer of exactly max_bytes passes, and the string outgrows the
    // limit by at most one buffer before the call fails.
    if (answer.size() > max_bytes) return base::fail("answer too large");
  }
  return answer;
}

bool loopback_send_and_close(std::uint16_t port, std::string_view request) {
  Socket socket;
  if (!connect_loopback(socket.fd(), port)) return false;
  send_all(socket.fd(), request);
  return true;
}

std::vector<ListeningSocket> listening_sockets(std::string_view tcp_table, std::uint16_t port, bool ipv6) {
  // Lines: "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...",
  // addresses as hexadecimal in network byte order per 32-bit word, state 0A = LISTEN.
  char wanted_port[8];
  // The table is compared as text, so the port needs the kernel's form of four upper-case digits:
  // 8080 becomes 1F90.
  std::snprintf(wanted_port, sizeof wanted_port, "%04X", port);
  const std::string loopback = ipv6 ? "0000000000000000FFFF00000100007F" : "0100007F";
  const std::string any = ipv6 ? "00000000000000000000000000000000" : "00000000";
  std::vector<ListeningSocket> sockets;
  std::istringstream lines{std::string(tcp_table)};
  std::string line;
  std::getline(lines, line);  // header
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, timeout;
    unsigned long uid = 0;
    unsigned long inode = 0;
    // Pairs joined by a colon count as one word, which makes the inode the tenth. Lines too short
    // or malformed are skipped.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    const auto colon = local.find(':');
    if (colon == std::string::npos || state != "0A") continue;
    const std::string address = local.substr(0, colon);
    if (local.substr(colon + 1) != wanted_port || (address != loopback && address != any)) continue;
    if (inode != 0) sockets.push_back({inode, static_cast<std::uint32_t>(uid)});
  }
  return sockets;
}

std::vector<unsigned long> listening_inodes(std::string_view tcp_table, std::uint16_t port, bool ipv6) {
  std::vector<unsigned long> inodes;
  for (const ListeningSocket& socket : listening_sockets(tcp_table, port, ipv6)) inodes.push_back(socket.inode);
  return inodes;
}

// One socket of another user among several makes the whole answer Unknown, and holder_of is then
// not called.
LoopbackListenerOwner listener_owner_of(
    const std::vector<ListeningSocket>& sockets, std::uint32_t own_uid,
    const std::function<std::optional<std::uint32_t>(const std::vector<unsigned long>&)>& holder_of) {
  if (sockets.empty()) return {};
  // A socket of another user is never ours, whatever this process may be allowed to read.
  for (const ListeningSocket& socket : sockets) {
    if (socket.uid != own_uid) return {ListenerHolder::Unknown, 0};
  }
  std::vector<unsigned long> inodes;
  for (const ListeningSocket& socket : sockets) inodes.push_back(socket.inode);
  if (const auto pid = holder_of(inodes)) return {ListenerHolder::Process, *pid};
  return {ListenerHolder::Unknown, 0};
}

LoopbackListenerOwner loopback_listener_owner(std::uint16_t port) {
  std::vector<ListeningSocket> sockets = listening_sockets(read_file("/proc/net/tcp"), port, false);
  // An IPv6 socket can serve IPv4 clients too and is listed only in the tcp6 table, so both tables
  // are needed.
  for (const ListeningSocket& socket : listening_sockets(read_file("/proc/net/tcp6"), port, true)) {
    sockets.push_back(socket);
  }
  return listener_owner_of(sockets, static_cast<std::uint32_t>(::geteuid()),
                           [](const std::vector<unsigned long>& inodes) -> std::optional<std::uint32_t> {
                             std::vector<std::string> wanted;
                             for (unsigned long inode : inodes) {
                               // This is the exact text of a socket's link under /proc/<pid>/fd,
                               // for example "socket:[12345]" for inode 12345. When several
                               // processes share the socket, the first one listed is returned.
                               wanted.push_back("socket:[" + std::to_string(inode) + "]");
                             }
                             for (const ProcEntry& entry : list_processes()) {
                               std::error_code error;
                               const std::filesystem::path fds = "/proc/" + std::to_string(entry.pid) + "/fd";
                               // A process that has gone or whose descriptors may not be read sets
                               // `error`, which skips it and lets the search go on.
                               for (std::filesystem::directory_iterator it(fds, error), end; !error && it != end;
                                    it.increment(error)) {
                                 std::error_code link_error;
                                 const auto target = std::filesystem::read_symlink(it->path(), link_error);
                                 if (link_error) continue;
                                 for (const std::string& socket : wanted) {
                                   if (target.native() == socket) return entry.pid;
                                 }
                               }
                             }
                             return std::nullopt;
                           });
}

// Merges "nobody listens" and "holder unknown" into none; use loopback_listener_owner where the
// difference matters.
std::optional<std::uint32_t> loopback_listener_pid(std::uint16_t port) {
  const LoopbackListenerOwner owner = loopback_listener_owner(port);
  if (owner.holder != ListenerHolder::Process) return std::nullopt;
  return owner.pid;
}

std::optional<ProcessImage> process_image(std::uint32_t pid) {
  const std::filesystem::path folder = "/proc/" + std::to_string(pid);
  std::error_code error;
  ProcessImage image;
  image.executable = std::filesystem::read_symlink(folder / "exe", error);
  if (error) return std::nullopt;
  const std::string raw = read_file(folder / "cmdline");
  std::size_t start = 0;
  while (start < raw.size()) {
    // Arguments are separated by NUL bytes: "a\0\0b\0" gives "a", "" and "b", keeping the empty
    // one. Text without a final NUL is taken as the last argument.
    const std::size_t end = raw.find('\0', start);
    image.arguments.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return image;
}

void kill_untracked_process_tree(std::uint32_t pid) {
  const auto entry = read_proc_stat(pid);
  if (!entry) return;
  if (entry->pgid == pid) {
    const int fd = pidfd_open(static_cast<int>(pid), 0);
    // The pidfd is opened before the start time is checked again, so it names the process seen above.
    const auto now = read_proc_stat(pid);
    // Nothing is signalled when the pidfd could not be opened, the process has gone, or the start
    // times differ because the id was reused.
    if (fd >= 0 && now && now->start_time == entry->start_time) kill_group_and_descendants(entry->pgid, fd);
    if (fd >= 0) ::close(fd);
    return;
  }
  // The process is only a member of its group here, so signalling the group would also hit
  // processes outside its tree.
  signal_checked(*entry, SIGKILL);
}

}  // namespace platform
