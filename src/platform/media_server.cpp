#include "platform/media_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "base/content_type.h"
#include "base/log.h"

namespace platform {
namespace {

struct MediaServer {
  httplib::Server server;
  std::thread thread;
  std::string token;
  std::string host;  // "127.0.0.1:<port>", the only Host header answered
  std::string base;
  std::atomic<bool> listen_returned{false};  // set by `thread` once the listener has stopped
};

std::mutex g_mutex;
std::unique_ptr<MediaServer> g_server;  // guarded by g_mutex

base::Result<std::string> random_token() {
  unsigned char bytes[16];
  size_t filled = 0;
  while (filled < sizeof(bytes)) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof(bytes) - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::fail("no random bytes for the media listener");
    }
    filled += static_cast<size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char byte : bytes) {
    token.push_back(kHex[byte >> 4]);
    token.push_back(kHex[byte & 15]);
  }
  return token;
}

bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

void serve(const MediaServer& media, const httplib::Request& request, httplib::Response& response) {
  // The path arrives percent-decoded: "/<token>/<absolute path>".
  const std::string& path = request.path;
  const size_t token_end = path.find('/', 1);
  if (request.get_header_value("Host") != media.host || token_end == std::string::npos ||
      !same_token(std::string_view(path).substr(1, token_end - 1), media.token)) {
    response.status = 404;
    return;
  }
  const std::string file = path.substr(token_end + 1);
  if (file.empty() || file.front() != '/' || file.find('\0') != std::string::npos) {
    response.status = 400;
    return;
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info{};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    response.status = 404;
    return;
  }
  response.set_header("Accept-Ranges", "bytes");
  response.set_header("Cache-Control", "no-store");
  // The listener answers ranges itself (206 with Content-Range); the provider reads exactly what it asks for.
  response.set_content_provider(
      static_cast<size_t>(info.st_size), std::string(base::content_type_for_path(file)),
      [fd](size_t offset, size_t length, httplib::DataSink& sink) {
        char buffer[64 * 1024];
        while (length > 0) {
          const size_t want = length < sizeof(buffer) ? length : sizeof(buffer);
          const ssize_t got = ::pread(fd, buffer, want, static_cast<off_t>(offset));
          if (got < 0 && errno == EINTR) continue;
          if (got <= 0) return false;  // the file shrank or cannot be read: end the answer
          if (!sink.write(buffer, static_cast<size_t>(got))) return false;
          offset += static_cast<size_t>(got);
          length -= static_cast<size_t>(got);
        }
        return true;
      },
      [fd](bool) { ::close(fd); });
}

}  // namespace

base::Result<std::string> start_media_server() {
  std::lock_guard lock(g_mutex);
  if (g_server) return g_server->base;
  auto token = random_token();
  if (!token) return std::move(token).take_error();
  auto media = std::make_unique<MediaServer>();
  media->token = *token;
  const int port = media->server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return base::fail("the media listener cannot bind to 127.0.0.1");
  media->host = "127.0.0.1:" + std::to_string(port);
  media->base = "http://" + media->host + "/" + media->token;
  MediaServer* raw = media.get();
  media->server.Get(".*", [raw](const httplib::Request& request, httplib::Response& response) {
    serve(*raw, request, response);
  });
  media->thread = std::thread([raw] {
    raw->server.listen_after_bind();
    raw->listen_returned = true;
  });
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
  // A stop that comes before the listener is running is lost by the HTTP server, and the listener would then
  // block for ever: wait until it runs (or has already given up) before asking it to stop.
  while (!media->listen_returned && !media->server.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  media->server.stop();
  if (media->thread.joinable()) media->thread.join();
}

}  // namespace platform
