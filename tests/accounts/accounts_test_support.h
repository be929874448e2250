// A fake remote service on 127.0.0.1 (cpp-httplib) that records every request it receives, and small helpers
// to talk raw TCP to a loopback port (the fake browser's redirect, malformed or idle connections).
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>
#include "support/loopback.h"
#include "support/loopback_http.h"

namespace accounts_test {

struct Recorded {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> query;  // decoded
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
  std::string body;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  std::string param(const std::string& name) const {
    auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
  }
};

class FakeServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeServer() {
    const auto dispatch = [this](const httplib::Request& request, httplib::Response& response) {
      record(request);
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
          if (it->method == request.method && std::regex_match(request.path, it->path)) {
            handler = it->handler;
            break;
          }
        }
      }
      if (handler) {
        handler(request, response);
      } else {
        response.status = 404;
      }
    };
    httplib::Server& server = http_.server();
    server.Get(".*", dispatch);
    server.Post(".*", dispatch);
    server.Put(".*", dispatch);
    server.Delete(".*", dispatch);
    server.Patch(".*", dispatch);
    http_.listen();
  }

  // Serves `method` `path` (a regular expression) with `handler`; a later route for the same request wins.
  void on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_.push_back({method, std::regex(path), std::move(handler)});
  }
  // A fixed answer.
  void answer(const std::string& method, const std::string& path, int status, std::string body,
              std::string content_type = "application/json") {
    on(method, path,
       [status, body = std::move(body), content_type = std::move(content_type)](const httplib::Request&,
                                                                                httplib::Response& response) {
         response.status = status;
         response.set_content(body, content_type);
       });
  }
  // Forgets the routes and the recorded requests.
  void reset() {
    std::lock_guard lock(mutex_);
    routes_.clear();
    requests_.clear();
  }

  std::string base() const { return http_.base(); }
  int port() const { return http_.port(); }
  httplib::Server& server() { return http_.server(); }

  std::vector<Recorded> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

 private:
  void record(const httplib::Request& request) {
    Recorded entry;
    entry.method = request.method;
    entry.path = request.path;
    for (const auto& [key, value] : request.params) entry.query.emplace(key, value);
    for (const auto& [key, value] : request.headers) entry.headers.emplace(key, value);
    entry.body = request.body;
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(entry));
  }

  struct Route {
    std::string method;
    std::regex path;
    Handler handler;
  };
  std::vector<Route> routes_;  // guarded by mutex_
  mutable std::mutex mutex_;
  std::vector<Recorded> requests_;      // guarded by mutex_
  testing_support::LoopbackHttp http_;  // last: stops before the state its handlers use
};

using testing_support::connect_loopback;  // a TCP connection to 127.0.0.1:port; -1 when nothing listens

inline void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Everything the peer sends until it closes.
inline std::string read_until_close(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Sends `request` on a new connection to the port and returns the whole answer.
inline std::string raw_exchange(std::uint16_t port, const std::string& request) {
  const int fd = connect_loopback(port);
  if (fd < 0) return "<nothing listening>";
  send_all(fd, request);
  if (request.empty()) ::shutdown(fd, SHUT_WR);  // a connection closed without sending anything
  std::string answer = read_until_close(fd);
  ::close(fd);
  return answer;
}

// The request line a browser sends for `target`.
inline std::string get_line(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nUser-Agent: fake-browser\r\n\r\n";
}

}  // namespace accounts_test

#include <gtest/gtest.h>

#include "accounts/settings.h"
#include "platform/env_store.h"
#include "support/command_call.h"

namespace accounts_test {

// The secret values the tests hand over: none may appear in an answer or a log line.
inline constexpr char kIdToken[] = "firebase-id-token-SECRET-7f3a9c";
inline constexpr char kAccessToken[] = "access-token-SECRET-b81d22";
inline constexpr char kRefreshToken[] = "refresh-token-SECRET-4c0e19";

inline std::vector<std::string> secrets() {
  const auto& credentials = accounts::client_credentials();
  // Every token a test makes up carries "SECRET", so that one word finds any of them.
  return {kIdToken,
          kAccessToken,
          kRefreshToken,
          credentials.google_client_secret,
          credentials.tiktok_client_secret,
          credentials.instagram_app_secret,
          "SECRET"};
}

inline void expect_no_secret(const std::string& text) {
  for (const auto& secret : secrets()) EXPECT_EQ(text.find(secret), std::string::npos) << "secret leaked: " << text;
}

// Points the subsystem at loopback fakes for one test and checks that nothing it printed carries a secret.
class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::env_unset(accounts::kAccountApiUrlVariable);
    accounts::Endpoints fakes = accounts::default_endpoints();
    fakes.account_api = service_.base();
    fakes.clip_host = service_.base();
    fakes.google_authorize = service_.base() + "/o/oauth2/v2/auth";
    fakes.google_token = service_.base() + "/token";
    fakes.redirect_pages = service_.base();
    configure(fakes);
    accounts::set_endpoints(fakes);
    ::testing::internal::CaptureStderr();
  }
  void TearDown() override {
    const std::string printed = ::testing::internal::GetCapturedStderr();
    expect_no_secret(printed);
    accounts::set_endpoints(accounts::default_endpoints());
    platform::env_unset(accounts::kAccountApiUrlVariable);
  }
  // Further fakes of a test class.
  virtual void configure(accounts::Endpoints&) {}

  core::CommandAnswer call(const std::string& name, model::JsonValue args = model::JsonValue::object()) {
    core::CommandAnswer answer = testing_support::call_command(name, std::move(args));
    if (!answer.ok) expect_no_secret(answer.text);
    return answer;
  }

  FakeServer service_;
};

}  // namespace accounts_test

#include <strings.h>
#include <sstream>

#include "accounts/oauth_helpers.h"

namespace accounts_test {

// The user's browser: opens the authorization URL at the fake provider, takes the provider's redirect
// (Location) and sends it to the loopback receiver, optionally after an idle preconnect. Installed as the
// subsystem's browser opener for as long as it lives.
class FakeBrowser {
 public:
  struct Visit {
    std::string url;       // the authorization URL opened
    std::string redirect;  // the Location followed ("" when the provider did not redirect)
    std::string page;      // what the receiver answered
  };

  explicit FakeBrowser(bool preconnect_first = false) : preconnect_(preconnect_first) {
    accounts::set_browser_opener([this](const std::string& url) -> base::Result<void> {
      threads_.emplace_back([this, url] { visit(url); });
      return base::ok();
    });
  }
  ~FakeBrowser() {
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    for (int fd : idle_) ::close(fd);
    accounts::set_browser_opener(nullptr);
  }

  // Waits for the visits the browser was sent on, then lists them. Call after the command answered.
  std::vector<Visit> visits() {
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    std::lock_guard lock(mutex_);
    return visits_;
  }

  // Sends `target` to the receiver listening at the port of a redirect URI such as "http://localhost:PORT/...".
  static std::string deliver(const std::string& location, bool preconnect, std::vector<int>* idle) {
    const std::size_t host = location.find("://");
    const std::size_t colon = location.find(':', host + 3);
    const std::size_t slash = location.find_first_of("/?", colon);
    const auto port = static_cast<std::uint16_t>(std::stoi(location.substr(colon + 1, slash - colon - 1)));
    std::string target = slash == std::string::npos ? "/" : location.substr(slash);
    if (target[0] == '?') target = "/" + target;
    if (preconnect && idle != nullptr) idle->push_back(connect_loopback(port));
    return raw_exchange(port, get_line(target));
  }

 private:
  void visit(const std::string& url) {
    Visit entry{url, {}, {}};
    // Raw HTTP, because an HTTP client library decodes the Location header and would change the query.
    const std::size_t host = url.find("://") + 3;
    const std::size_t colon = url.find(':', host);
    const std::size_t path = url.find('/', host);
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1, path - colon - 1)));
    const std::string answer =
        raw_exchange(port, "GET " + url.substr(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const std::size_t head_end = answer.find("\r\n\r\n");
    std::istringstream head(answer.substr(0, head_end));
    for (std::string line; std::getline(head, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > 9 && strncasecmp(line.c_str(), "Location:", 9) == 0) {
        entry.redirect = line.substr(line.find_first_not_of(' ', 9));
      }
    }
    if (!entry.redirect.empty()) {
      std::vector<int> idle;
      entry.page = deliver(entry.redirect, preconnect_, &idle);
      std::lock_guard lock(mutex_);
      idle_.insert(idle_.end(), idle.begin(), idle.end());
    }
    std::lock_guard lock(mutex_);
    visits_.push_back(std::move(entry));
  }

  bool preconnect_;
  std::vector<std::thread> threads_;  // touched only by the opener's caller and the destructor
  std::mutex mutex_;
  std::vector<Visit> visits_;  // guarded by mutex_
  std::vector<int> idle_;      // guarded by mutex_
};

// The provider's authorization page: redirects the browser to the request's redirect_uri with the chosen
// code (or error) and the request's state (unless `state` is given).
struct AuthorizeChoice {
  std::string code = "auth-code-1";
  std::string error;
  std::optional<std::string> state;
  std::string redirect_uri;  // "" = the request's own
};

inline void serve_authorize(FakeServer& server, const std::string& path, const AuthorizeChoice& choice) {
  server.on("GET", path, [choice](const httplib::Request& request, httplib::Response& response) {
    std::string target = choice.redirect_uri.empty() ? request.get_param_value("redirect_uri") : choice.redirect_uri;
    accounts::QueryPairs pairs;
    if (!choice.error.empty()) pairs.push_back({"error", choice.error});
    if (!choice.code.empty()) pairs.push_back({"code", choice.code});
    pairs.push_back({"state", choice.state.value_or(request.get_param_value("state"))});
    response.status = 302;
    response.set_header("Location", target + "?" + accounts::encode_query_pairs(pairs));
  });
}

}  // namespace accounts_test

#include <openssl/sha.h>

#include <filesystem>

#include "support/media_kit.h"

namespace accounts_test {

// The SHA-256 digest of `bytes` in lower-case hexadecimal.
inline std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

// A real vertical clip, one second of test picture and tone (H.264/AAC in MP4), rendered by ffmpeg into `folder`.
inline std::filesystem::path render_clip(const std::filesystem::path& folder) {
  auto path = folder / "clip.mp4";
  const auto made = testing_support::make_test_video(path, {.seconds = 1, .size = "320x568", .rate = "30"});
  EXPECT_TRUE(made) << made.error();
  return path;
}

}  // namespace accounts_test

namespace accounts_test {

// The provider's authorization page together with the maker's redirect page (TikTok, Instagram): sends the
// browser straight on to the loopback port that the request's encoded state carries, with the chosen code (or
// error) and the request's state.
inline void serve_forwarding_authorize(FakeServer& server, const std::string& path, const AuthorizeChoice& choice) {
  server.on("GET", path, [choice](const httplib::Request& request, httplib::Response& response) {
    const std::string state = request.get_param_value("state");
    const auto decoded = accounts::base64url_decode(state);
    std::smatch port;
    const std::string json = decoded ? *decoded : std::string();
    if (!std::regex_search(json, port, std::regex("\"port\":([0-9]+)"))) {
      response.status = 400;
      return;
    }
    accounts::QueryPairs pairs;
    if (!choice.error.empty()) pairs.push_back({"error", choice.error});
    if (!choice.code.empty()) pairs.push_back({"code", choice.code});
    pairs.push_back({"state", choice.state.value_or(state)});
    response.status = 302;
    response.set_header("Location", "http://127.0.0.1:" + port[1].str() + "/?" + accounts::encode_query_pairs(pairs));
  });
}

}  // namespace accounts_test
