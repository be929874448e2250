// An HTTP server on 127.0.0.1 for tests that stand in for a remote host: the test adds its routes to server(),
// then listen() binds a free port and serves on a thread of its own until the object goes.
//
// Declare it as the last member of the class whose state its handlers use, so that it stops (and its thread is
// joined) before that state goes. Handlers run on the server's threads.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace testing_support {

class LoopbackHttp {
 public:
  LoopbackHttp() = default;
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;
  ~LoopbackHttp() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Where the routes go, before listen().
  httplib::Server& server() { return server_; }

  // Binds a free port and serves; returns once the server runs (a stop() before then would be lost).
  void listen() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  int port() const { return port_; }
  // "http://127.0.0.1:{port}", without a trailing slash.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace testing_support
