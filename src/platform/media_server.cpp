#include "platform/media_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/content_type.h"
#include "base/file_read.h"
#include "base/log.h"
#include "base/random_source.h"
#include "base/text.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHead = 16 * 1024;  // a request head that grows past this is refused
constexpr std::size_t kMaxConnections = 64;  // open at once, reading a head or being answered
constexpr int kSendTimeoutSeconds = 30;      // a reader that takes nothing for this long is dropped
constexpr std::size_t kAcceptRound = 16;     // newcomers taken before the open connections are read again
// How long a new connection keeps its place against newer ones that have not sent their head either.
constexpr std::chrono::milliseconds kGraceTime{1000};
// The system hands a connection over once its first bytes have arrived, or once it has stayed silent this long:
// a request is read as it is accepted, and silent connections wait outside the limit meanwhile.
constexpr int kDeferSeconds = 1;

struct MediaServer {
  int listen_fd = -1;
  int wake_read = -1;  // the stop signal for the accept thread
  int wake_write = -1;
  std::thread thread;
  std::string token;
  std::string host;  // "127.0.0.1:<port>", the only Host header answered
  std::string base;
  std::chrono::milliseconds head_time{kMediaHeadTime};
  std::chrono::milliseconds grace_time{kGraceTime};

  std::mutex mutex;
  std::condition_variable answered;
  std::set<int> answering;  // connections being answered on their own threads; guarded by mutex

  ~MediaServer() {
    for (int fd : {listen_fd, wake_read, wake_write}) {
      if (fd >= 0) ::close(fd);
    }
  }
  std::size_t answering_count() {
    std::lock_guard lock(mutex);
    return answering.size();
  }
};

std::mutex g_mutex;
std::unique_ptr<MediaServer> g_server;                  // guarded by g_mutex
std::chrono::milliseconds g_head_time{kMediaHeadTime};  // guarded by g_mutex
std::chrono::milliseconds g_grace_time{kGraceTime};     // guarded by g_mutex

base::Result<std::string> random_token() {
  auto token = base::random_hex(16);
  if (!token) return base::fail("no random bytes for the media listener");
  return token;
}

bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

std::string empty_answer(std::string_view status, std::string_view extra_headers = {}) {
  std::string answer = "HTTP/1.1 ";
  answer += status;
  answer += "\r\n";
  answer += extra_headers;
  answer += "Content-Length: 0\r\nConnection: close\r\n\r\n";
  return answer;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

struct Head {
  std::string method;
  std::string target;
  std::optional<std::string> host;
  std::optional<std::string> range;
};

std::optional<Head> parse_head(std::string_view text) {
  const size_t line_end = text.find("\r\n");
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(0, line_end);
  const size_t first_space = line.find(' ');
  const size_t second_space = first_space == std::string_view::npos ? first_space : line.find(' ', first_space + 1);
  if (second_space == std::string_view::npos || first_space == 0 || second_space == first_space + 1) {
    return std::nullopt;
  }
  Head head;
  head.method = std::string(line.substr(0, first_space));
  head.target = std::string(line.substr(first_space + 1, second_space - first_space - 1));
  size_t at = line_end + 2;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos || end == at) break;
    const std::string_view header = text.substr(at, end - at);
    at = end + 2;
    const size_t colon = header.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = header.substr(0, colon);
    const std::string value(trim(header.substr(colon + 1)));
    if (base::equals_ascii_ignoring_case(name, "host") && !head.host) head.host = value;
    if (base::equals_ascii_ignoring_case(name, "range") && !head.range) head.range = value;
  }
  return head;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Answers one request whose head has arrived, on the connection's own thread.
void answer(const MediaServer& media, int fd, const std::string& head_text) {
  const std::optional<Head> head = parse_head(head_text);
  if (!head) {
    send_all(fd, empty_answer("400 Bad Request"));
    return;
  }
  const bool head_only = head->method == "HEAD";
  if (head->method != "GET" && !head_only) {
    send_all(fd, empty_answer("405 Method Not Allowed", "Allow: GET, HEAD\r\n"));
    return;
  }
  // The path is "/<token>/<absolute path, percent-encoded>"; a query is ignored.
  const std::string path = percent_decode(std::string_view(head->target).substr(0, head->target.find('?')));
  const size_t token_end = path.size() > 1 && path[0] == '/' ? path.find('/', 1) : std::string::npos;
  if (head->host != media.host || token_end == std::string::npos ||
      !same_token(std::string_view(path).substr(1, token_end - 1), media.token)) {
    send_all(fd, empty_answer("404 Not Found"));
    return;
  }
  const std::string file = path.substr(token_end + 1);
  if (file.empty() || file.front() != '/' || file.find('\0') != std::string::npos) {
    send_all(fd, empty_answer("400 Bad Request"));
    return;
  }
  // Only regular files: the type is checked before opening (a FIFO would block the open, a device never ends),
  // and again on what was opened, without blocking (base::open_regular_file).
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    send_all(fd, empty_answer("404 Not Found"));
    return;
  }
  auto opened = base::open_regular_file(file);
  if (!opened) {
    send_all(fd, empty_answer("404 Not Found"));
    return;
  }
  const int file_fd = opened->fd();
  const std::uint64_t size = opened->size();

  std::uint64_t first = 0;
  std::uint64_t length = size;
  bool partial = false;
  if (const auto range = media_range_of(head->range.value_or(""), size)) {
    if (!range->satisfiable) {
      send_all(fd, empty_answer("416 Range Not Satisfiable",
                                "Content-Range: bytes */" + std::to_string(size) + "\r\nAccept-Ranges: bytes\r\n"));
      return;
    }
    partial = true;
    first = range->first;
    length = range->last - range->first + 1;
  }
  std::string answer_head = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
  answer_head += "Content-Type: ";
  answer_head += base::content_type_for_path(file);
  answer_head += "\r\nContent-Length: " + std::to_string(length) + "\r\n";
  if (partial) {
    answer_head += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) + "/" +
                   std::to_string(size) + "\r\n";
  }
  answer_head += "Accept-Ranges: bytes\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  if (send_all(fd, answer_head) && !head_only) {
    off_t offset = static_cast<off_t>(first);
    std::uint64_t left = length;
    while (left > 0) {
      const size_t chunk = static_cast<size_t>(std::min<std::uint64_t>(left, 1 << 20));
      const ssize_t sent = ::sendfile(fd, file_fd, &offset, chunk);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) break;  // the reader left or stalled, or the file shrank: end the answer
      left -= static_cast<std::uint64_t>(sent);
    }
  }
}

struct Reading {
  int fd = -1;
  std::string head;
  Clock::time_point opened;
  Clock::time_point deadline;
};

void hand_over(MediaServer& media, Reading reading) {
  {
    std::lock_guard lock(media.mutex);
    media.answering.insert(reading.fd);
  }
  const int flags = ::fcntl(reading.fd, F_GETFL);
  if (flags >= 0) ::fcntl(reading.fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval limit{kSendTimeoutSeconds, 0};
  ::setsockopt(reading.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  std::thread([&media, fd = reading.fd, head = std::move(reading.head)] {
    answer(media, fd, head);
    ::shutdown(fd, SHUT_WR);
    {
      // The last touch of `media`: once the set is empty, stop_media_server may destroy it.
      std::lock_guard lock(media.mutex);
      media.answering.erase(fd);
      media.answered.notify_all();
    }
    ::close(fd);
  }).detach();
}

enum class HeadState { Waiting, Complete, Ended };

// Reads what has arrived on a connection without waiting. Complete: the head is whole (cut to its end) and
// ready to be answered. Ended: the connection is finished with (the peer closed or broke it, or its head grew
// past kMaxHead and was refused); the caller closes it.
HeadState read_head(Reading& r) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(r.fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return HeadState::Waiting;
    if (got <= 0) return HeadState::Ended;
    const size_t searched_from = r.head.size() < 3 ? 0 : r.head.size() - 3;
    r.head.append(buffer, static_cast<size_t>(got));
    const size_t end = r.head.find("\r\n\r\n", searched_from);
    if (end != std::string::npos && end + 4 <= kMaxHead) {
      r.head.resize(end + 4);
      return HeadState::Complete;
    }
    if (r.head.size() >= kMaxHead) {
      send_all(r.fd, empty_answer("431 Request Header Fields Too Large"));
      return HeadState::Ended;
    }
  }
}

// Makes room for a newcomer when kMaxConnections are open, by closing the connection that has waited longest
// for its head. A connection younger than the grace time keeps its place against a newcomer that has not sent its
// head (that newcomer is refused instead), so a flood of silent connections cannot push out a request in the
// moment between its connect and its head; a newcomer whose head is complete may take the place of any
// connection still waiting. False when no place can be had.
bool make_room(MediaServer& media, std::deque<Reading>& reading, bool newcomer_has_head, Clock::time_point now) {
  if (reading.size() + media.answering_count() < kMaxConnections) return true;
  if (reading.empty()) return false;  // every place is taken by an answer
  // `reading` is in order of arrival: the front has waited longest.
  if (!newcomer_has_head && now - reading.front().opened < media.grace_time) return false;
  ::close(reading.front().fd);
  reading.pop_front();
  return true;
}

// The accept thread: takes connections, reads their heads side by side within the head time, and hands each
// complete head to a thread of its own. A newcomer is read before anything is decided about it (a request
// that arrived with its connection is answered however many silent connections are open), and at most
// kAcceptRound newcomers are taken before the open connections are read again.
void run(MediaServer& media) {
  std::deque<Reading> reading;
  std::vector<pollfd> fds;
  for (;;) {
    const auto now = Clock::now();
    for (auto it = reading.begin(); it != reading.end();) {
      if (now >= it->deadline) {
        ::close(it->fd);
        it = reading.erase(it);
      } else {
        ++it;
      }
    }
    fds.clear();
    fds.push_back({media.wake_read, POLLIN, 0});
    fds.push_back({media.listen_fd, POLLIN, 0});
    int wait_ms = -1;
    for (const Reading& r : reading) {
      fds.push_back({r.fd, POLLIN, 0});
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(r.deadline - now).count() + 1;
      wait_ms = wait_ms < 0 ? static_cast<int>(left) : std::min(wait_ms, static_cast<int>(left));
    }
    const int ready = ::poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      base::append_log(base::kLogError, "Local media listener stopped: " + base::os_error_text(errno));
      break;
    }
    if (fds[0].revents != 0) break;  // stop

    // Heads: `fds` holds the reading connections in order from index 2.
    std::vector<bool> done(reading.size(), false);
    for (size_t i = 0; i < reading.size(); ++i) {
      if (fds[i + 2].revents == 0) continue;
      Reading& r = reading[i];
      switch (read_head(r)) {
        case HeadState::Waiting: break;
        case HeadState::Complete:
          hand_over(media, std::move(r));
          done[i] = true;
          break;
        case HeadState::Ended:
          ::close(r.fd);
          done[i] = true;
          break;
      }
    }
    std::deque<Reading> still;
    for (size_t i = 0; i < reading.size(); ++i) {
      if (!done[i]) still.push_back(std::move(reading[i]));
    }
    reading = std::move(still);

    if (fds[1].revents != 0) {
      for (std::size_t taken = 0; taken < kAcceptRound;) {
        const int fd = ::accept4(media.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          break;  // nothing more waiting (or out of descriptors: the next round tries again)
        }
        ++taken;
        const auto accepted = Clock::now();
        Reading newcomer{fd, {}, accepted, accepted + media.head_time};
        const HeadState state = read_head(newcomer);
        if (state == HeadState::Ended || !make_room(media, reading, state == HeadState::Complete, accepted)) {
          ::close(fd);
          continue;
        }
        if (state == HeadState::Complete) {
          hand_over(media, std::move(newcomer));
        } else {
          reading.push_back(std::move(newcomer));
        }
      }
    }
  }
  for (const Reading& r : reading) ::close(r.fd);
}

}  // namespace

std::optional<MediaRange> media_range_of(std::string_view header, std::uint64_t size) {
  // One range of the "bytes" unit; anything else (other units, several ranges, bad syntax) is ignored and the
  // whole file is answered, as a server may.
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size() || !base::equals_ascii_ignoring_case(header.substr(0, kUnit.size()), kUnit)) {
    return std::nullopt;
  }
  const std::string_view spec = trim(header.substr(kUnit.size()));
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  const size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view from = trim(spec.substr(0, dash));
  const std::string_view to = trim(spec.substr(dash + 1));
  if (from.empty()) {
    const auto suffix = parse_number(to);
    if (!suffix) return std::nullopt;
    if (*suffix == 0 || size == 0) return MediaRange{false, 0, 0};
    return MediaRange{true, size - std::min(*suffix, size), size - 1};
  }
  const auto first = parse_number(from);
  if (!first) return std::nullopt;
  std::optional<std::uint64_t> last;
  if (!to.empty()) {
    last = parse_number(to);
    if (!last || *last < *first) return std::nullopt;
  }
  if (*first >= size) return MediaRange{false, 0, 0};
  return MediaRange{true, *first, std::min(last.value_or(size - 1), size - 1)};
}

void set_media_head_time_for_test(std::chrono::milliseconds limit) {
  std::lock_guard lock(g_mutex);
  g_head_time = limit;
}

void set_media_grace_time_for_test(std::chrono::milliseconds grace) {
  std::lock_guard lock(g_mutex);
  g_grace_time = grace;
}

base::Result<std::string> start_media_server() {
  std::lock_guard lock(g_mutex);
  if (g_server) return g_server->base;
  auto token = random_token();
  if (!token) return std::move(token).take_error();
  auto media = std::make_unique<MediaServer>();
  media->token = *token;
  media->head_time = g_head_time;
  media->grace_time = g_grace_time;
  media->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (media->listen_fd < 0 ||
      ::bind(media->listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(media->listen_fd, SOMAXCONN) != 0 ||
      ::getsockname(media->listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return base::fail("the media listener cannot bind to 127.0.0.1: " + base::os_error_text(errno));
  }
  (void)::setsockopt(media->listen_fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &kDeferSeconds, sizeof kDeferSeconds);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    return base::fail("the media listener cannot start: " + base::os_error_text(errno));
  }
  media->wake_read = wake[0];
  media->wake_write = wake[1];
  media->host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  media->base = "http://" + media->host + "/" + media->token;
  MediaServer* raw = media.get();
  media->thread = std::thread([raw] { run(*raw); });
  g_server = std::move(media);
  return g_server->base;
}

std::string media_server_origin() {
  std::lock_guard lock(g_mutex);
  return g_server ? "http://" + g_server->host : std::string();
}

void stop_media_server() {
  std::unique_ptr<MediaServer> media;
  {
    std::lock_guard lock(g_mutex);
    media = std::move(g_server);
  }
  if (!media) return;
  const char stop = 1;
  while (::write(media->wake_write, &stop, 1) < 0 && errno == EINTR) {}
  if (media->thread.joinable()) media->thread.join();
  // Answers still running end at once: their connections are shut down, and each thread leaves on its own.
  std::unique_lock lock(media->mutex);
  for (int fd : media->answering) ::shutdown(fd, SHUT_RDWR);
  media->answered.wait(lock, [&] { return media->answering.empty(); });
}

}  // namespace platform
