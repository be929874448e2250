// The media listener on real loopback sockets: what it answers, and that connections which never finish a
// request (slow, idle, or asking for a FIFO) leave the page's own requests answered.
#include "platform/media_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/connect_flood.h"
#include "support/eventually.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

// Generous: an answer is expected at once; this only keeps a broken listener from hanging the test.
constexpr int kAnswerLimitMs = 60'000;

void send_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    text.remove_prefix(static_cast<size_t>(sent));
  }
}

// Everything the peer sends until it closes; "<no answer>" when nothing closes within the limit.
std::string read_until_close(int fd, int limit_ms = kAnswerLimitMs) {
  std::string answer;
  char buffer[65536];
  for (;;) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, limit_ms) <= 0) return "<no answer>" + answer;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return answer;
    answer.append(buffer, static_cast<size_t>(got));
  }
}

struct Answer {
  std::string status;  // "HTTP/1.1 206 Partial Content"
  std::string head;
  std::string body;
  std::string header(const std::string& name) const {
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    const size_t start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

Answer parse(const std::string& raw) {
  Answer answer;
  const size_t blank = raw.find("\r\n\r\n");
  answer.head = raw.substr(0, blank == std::string::npos ? raw.size() : blank + 2);
  answer.status = raw.substr(0, raw.find("\r\n"));
  if (blank != std::string::npos) answer.body = raw.substr(blank + 4);
  return answer;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

class MediaServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = start_media_server();
    ASSERT_TRUE(started.ok()) << started.error();
    base_ = *started;
    const std::string after_scheme = base_.substr(std::string("http://").size());
    host_ = after_scheme.substr(0, after_scheme.find('/'));
    token_ = after_scheme.substr(after_scheme.find('/') + 1);
    port_ = static_cast<std::uint16_t>(std::stoi(host_.substr(host_.find(':') + 1)));
    content_.resize(1'000'000);
    for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    video_ = dir_ / "clip one.mp4";
    testing_support::write_file(video_, content_);
  }
  void TearDown() override { stop_media_server(); }

  std::string target(const std::filesystem::path& file) const {
    return "/" + token_ + "/" + percent_encode(file.string());
  }

  std::string request(const std::string& path, const std::string& extra = "", const std::string& method = "GET") const {
    return method + " " + path + " HTTP/1.1\r\nHost: " + host_ + "\r\n" + extra + "\r\n";
  }

  Answer exchange(const std::string& text) const {
    const int fd = testing_support::connect_loopback(port_);
    EXPECT_GE(fd, 0);
    send_text(fd, text);
    Answer answer = parse(read_until_close(fd));
    ::close(fd);
    return answer;
  }

  // The page's own request: the first 100 bytes of the video.
  void expect_page_request_answered() const {
    const Answer answer = exchange(request(target(video_), "Range: bytes=0-99\r\n"));
    EXPECT_EQ(answer.status, "HTTP/1.1 206 Partial Content");
    EXPECT_EQ(answer.body, content_.substr(0, 100));
  }

  testing_support::TempDir dir_;
  std::string base_, host_, token_, content_;
  std::filesystem::path video_;
  std::uint16_t port_ = 0;
};

TEST_F(MediaServer, AnswersRangesAndRefusesWhatItMustNot) {
  const std::string size = std::to_string(content_.size());
  ::mkfifo((dir_ / "pipe").c_str(), 0600);
  const struct {
    std::string name;
    std::string request;
    std::string status;
    std::string content_range;
    std::string body;
  } cases[] = {
      {"whole file", request(target(video_)), "HTTP/1.1 200 OK", "", content_},
      {"first bytes", request(target(video_), "Range: bytes=0-99\r\n"), "HTTP/1.1 206 Partial Content",
       "bytes 0-99/" + size, content_.substr(0, 100)},
      {"open end", request(target(video_), "Range: bytes=999990-\r\n"), "HTTP/1.1 206 Partial Content",
       "bytes 999990-999999/" + size, content_.substr(999990)},
      {"suffix", request(target(video_), "Range: bytes=-5\r\n"), "HTTP/1.1 206 Partial Content",
       "bytes 999995-999999/" + size, content_.substr(999995)},
      {"end past the file", request(target(video_), "Range: bytes=999998-5000000\r\n"), "HTTP/1.1 206 Partial Content",
       "bytes 999998-999999/" + size, content_.substr(999998)},
      {"start past the file", request(target(video_), "Range: bytes=2000000-\r\n"),
       "HTTP/1.1 416 Range Not Satisfiable", "bytes */" + size, ""},
      {"start at the end", request(target(video_), "Range: bytes=" + size + "-\r\n"),
       "HTTP/1.1 416 Range Not Satisfiable", "bytes */" + size, ""},
      {"empty suffix", request(target(video_), "Range: bytes=-0\r\n"), "HTTP/1.1 416 Range Not Satisfiable",
       "bytes */" + size, ""},
      {"another unit", request(target(video_), "Range: items=0-1\r\n"), "HTTP/1.1 200 OK", "", content_},
      {"head only", request(target(video_), "", "HEAD"), "HTTP/1.1 200 OK", "", ""},
      {"wrong token", request("/0123456789abcdef0123456789abcdef/" + percent_encode(video_.string())),
       "HTTP/1.1 404 Not Found", "", ""},
      {"wrong host", "GET " + target(video_) + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) + "\r\n\r\n",
       "HTTP/1.1 404 Not Found", "", ""},
      {"a folder", request(target(dir_.path())), "HTTP/1.1 404 Not Found", "", ""},
      {"a FIFO", request(target(dir_ / "pipe")), "HTTP/1.1 404 Not Found", "", ""},
      {"a device", request(target("/dev/zero")), "HTTP/1.1 404 Not Found", "", ""},
      {"no such file", request(target(dir_ / "gone.mp4")), "HTTP/1.1 404 Not Found", "", ""},
      {"a change", request(target(video_), "Content-Length: 0\r\n", "POST"), "HTTP/1.1 405 Method Not Allowed", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = exchange(c.request);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.header("Content-Range"), c.content_range);
    EXPECT_EQ(answer.body.size(), c.body.size());
    EXPECT_TRUE(answer.body == c.body);
    if (c.status == "HTTP/1.1 200 OK") {
      EXPECT_EQ(answer.header("Content-Length"), size);
      EXPECT_EQ(answer.header("Content-Type"), "video/mp4");
      EXPECT_EQ(answer.header("Accept-Ranges"), "bytes");
    }
  }
}

TEST(MediaRanges, OfAHeaderAndAFileSize) {
  const struct {
    std::string header;
    std::uint64_t size;
    std::optional<MediaRange> range;
  } cases[] = {
      {"", 100, std::nullopt},
      {"bytes=0-0", 100, MediaRange{true, 0, 0}},
      {"bytes=10-", 100, MediaRange{true, 10, 99}},
      {"BYTES= 10 - 20", 100, MediaRange{true, 10, 20}},
      {"bytes=-1000", 100, MediaRange{true, 0, 99}},
      {"bytes=99-", 100, MediaRange{true, 99, 99}},
      {"bytes=100-", 100, MediaRange{false, 0, 0}},
      {"bytes=-0", 100, MediaRange{false, 0, 0}},
      {"bytes=0-", 0, MediaRange{false, 0, 0}},
      {"bytes=-5", 0, MediaRange{false, 0, 0}},
      {"bytes=20-10", 100, std::nullopt},
      {"bytes=0-1,5-6", 100, std::nullopt},
      {"bytes=x-", 100, std::nullopt},
      {"bytes=-", 100, std::nullopt},
      {"bytes=18446744073709551616-", 100, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const auto range = media_range_of(c.header, c.size);
    ASSERT_EQ(range.has_value(), c.range.has_value());
    if (!range) continue;
    EXPECT_EQ(range->satisfiable, c.range->satisfiable);
    EXPECT_EQ(range->first, c.range->first);
    EXPECT_EQ(range->last, c.range->last);
  }
}

// True when the listener has not closed `fd` (nothing to read, no end seen).
void raise_file_limit() {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 4096 && files.rlim_max > files.rlim_cur) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
}

bool still_open(int fd) {
  pollfd check{fd, POLLIN, 0};
  return ::poll(&check, 1, 0) == 0;
}

// How many of the connections the listener has closed.
std::size_t closed_count(const std::vector<int>& connections) {
  std::size_t closed = 0;
  for (int fd : connections) closed += still_open(fd) ? 0 : 1;
  return closed;
}

TEST_F(MediaServer, SlowConnectionsWithoutATokenDoNotHoldUpThePage) {
  // A head time far beyond the test: the page must be answered while the slow connections are still open.
  stop_media_server();
  set_media_head_time_for_test(std::chrono::minutes(30));
  SetUp();
  set_media_head_time_for_test(kMediaHeadTime);
  std::vector<int> slow;
  for (int i = 0; i < 16; ++i) {
    const int fd = testing_support::connect_loopback(port_);
    ASSERT_GE(fd, 0);
    send_text(fd, "GET /no-token/");  // and nothing more for now
    slow.push_back(fd);
  }
  expect_page_request_answered();
  for (int fd : slow) {
    EXPECT_TRUE(still_open(fd));
    send_text(fd, "x");  // still sending, still slow
  }
  expect_page_request_answered();
  for (int fd : slow) {
    EXPECT_TRUE(still_open(fd));
    ::close(fd);
  }
}

TEST_F(MediaServer, RequestsForAFifoDoNotHoldUpThePage) {
  ::mkfifo((dir_ / "pipe").c_str(), 0600);
  std::vector<int> waiting;
  for (int i = 0; i < 12; ++i) {
    const int fd = testing_support::connect_loopback(port_);
    ASSERT_GE(fd, 0);
    send_text(fd, request(target(dir_ / "pipe")));
    waiting.push_back(fd);
  }
  expect_page_request_answered();
  for (int fd : waiting) {
    EXPECT_EQ(parse(read_until_close(fd)).status, "HTTP/1.1 404 Not Found");
    ::close(fd);
  }
}

TEST_F(MediaServer, AThousandConnectionsWithoutAHeadDoNotHoldUpThePageAndOnlyTheLimitStaysOpen) {
  raise_file_limit();
  // A connection keeps its place against newer ones without a head for the grace time (a second); past it, the
  // oldest makes room. A request whose head has arrived always gets a place. Only the connection limit may close
  // them here, not the head time.
  const struct {
    const char* name;
    std::chrono::milliseconds grace;
    bool oldest_kept;  // else the newest are the ones kept
  } cases[] = {{"within the grace time", std::chrono::minutes(30), true},
               {"past the grace time", std::chrono::milliseconds(0), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stop_media_server();
    set_media_head_time_for_test(std::chrono::minutes(30));
    set_media_grace_time_for_test(c.grace);
    SetUp();
    set_media_head_time_for_test(kMediaHeadTime);
    set_media_grace_time_for_test(std::chrono::seconds(1));
    std::vector<int> waiting;
    for (int i = 0; i < 1000; ++i) {
      const int fd = testing_support::connect_loopback(port_);
      ASSERT_GE(fd, 0) << i;
      send_text(fd, "G");  // the start of a head: the listener takes them in this order
      waiting.push_back(fd);
    }
    // The page's request comes after all of them and takes the place of the oldest one kept.
    expect_page_request_answered();
    EXPECT_TRUE(testing_support::eventually([&] { return closed_count(waiting) == 1000 - 64 + 1; }))
        << closed_count(waiting) << " closed";
    EXPECT_EQ(still_open(waiting[1]), c.oldest_kept);
    EXPECT_EQ(still_open(waiting.back()), !c.oldest_kept);
    for (int fd : waiting) ::close(fd);
  }
}

TEST_F(MediaServer, AConnectFloodWithoutTheTokenLeavesEveryPageRequestAnswered) {
  raise_file_limit();
  // Two local programs open connections as fast as they can and never send a byte; each keeps its newest
  // connections open. The page's requests, sent meanwhile, must all be answered.
  testing_support::ConnectFlood flood(port_, 400);
  // The flood is under way (past the connection limit many times) before the page asks.
  EXPECT_TRUE(testing_support::eventually([&] { return flood.opened() > 1000; }));
  int failed = 0;
  std::string first_failure;
  for (int i = 0; i < 40; ++i) {
    const Answer answer = exchange(request(target(video_), "Range: bytes=0-99\r\n"));
    if (answer.status != "HTTP/1.1 206 Partial Content" || answer.body != content_.substr(0, 100)) {
      if (failed++ == 0) first_failure = "request " + std::to_string(i) + ": \"" + answer.status + "\"";
    }
  }
  flood.stop();
  EXPECT_EQ(failed, 0) << "of 40 page requests; the first: " << first_failure;
}

TEST_F(MediaServer, AConnectionThatNeverFinishesItsHeadIsClosed) {
  // A listener with a short head time (the default is ten seconds).
  stop_media_server();
  set_media_head_time_for_test(std::chrono::milliseconds(300));
  auto started = start_media_server();
  set_media_head_time_for_test(kMediaHeadTime);
  ASSERT_TRUE(started.ok());
  const std::string host = started->substr(7, started->find('/', 7) - 7);
  const auto port = static_cast<std::uint16_t>(std::stoi(host.substr(host.find(':') + 1)));
  const int fd = testing_support::connect_loopback(port);
  send_text(fd, "GET / HTTP/1.1\r\n");
  EXPECT_EQ(read_until_close(fd), "");
  ::close(fd);
}

}  // namespace
}  // namespace platform
