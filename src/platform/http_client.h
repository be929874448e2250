// The application's one HTTP(S) client (libcurl underneath, initialised once per process): one request at a time,
// any method, a body sent from memory or streamed from a file in chunks (never read whole), the answer's head first,
// then its body streamed in pieces to the caller, never held whole.
//
// Any thread; http_exchange blocks until the exchange ends, fails, times out or the caller stops it. Nothing is
// shared between calls. Header values (keys among them) are never logged and never appear in error texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// A part of a file sent as the request body, read in chunks while the request is sent.
struct HttpFileBody {
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  // Sent when `file` is empty; POST, PUT and PATCH send it even when empty. A body goes without
  // "Expect: 100-continue" and without a content type that `headers` does not name.
  std::string body;
  std::optional<HttpFileBody> file;      // streamed instead of `body`
  std::string user_agent;                // empty: none sent
  std::chrono::milliseconds timeout{0};  // the whole exchange; 0: no limit
  bool follow_redirects = false;         // never for a request that carries a credential: a 3xx is then the answer
  bool https_only = false;               // refuse plain http, for the address and for every redirect
  std::string ca_file;                   // certificates trusted besides the system's folder; empty: the system's bundle
  std::chrono::seconds stall_limit{0};   // fail when no byte arrives for this long; 0: no limit
  // Asked about once a second, and at every piece: true ends the exchange (outcome Stopped).
  std::function<bool()> should_stop;
};

struct HttpHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;               // none when the answer announced none
  std::vector<std::pair<std::string, std::string>> headers;  // of the final answer, names as sent, in order
};

struct HttpHandlers {
  // Once, when the head has arrived. Return false to read no body (outcome Stopped).
  std::function<bool(const HttpHead&)> on_head;
  // Each piece of the body in order. Return false to stop reading (outcome Stopped).
  std::function<bool(std::string_view piece)> on_body;
};

struct HttpOutcome {
  enum class Kind {
    Completed,  // the whole body was read
    Stopped,    // a handler or should_stop ended the exchange
    Failed,     // the client, the connection, TLS, the time limit or a read failed
  };
  Kind kind = Kind::Failed;
  bool client_failed = false;    // with Failed: the client itself could not be built
  bool status_received = false;  // a status line arrived (the head may still have been cut short)
  bool head_received = false;    // on_head ran
  HttpHead head;                 // `status` is also set when only the status line arrived
  // With Failed: the client's detailed text, which may name the host ("Failed to connect to example.com port
  // 443 after 3 ms: Couldn't connect to server"), and its short description of the kind of failure alone
  // ("Couldn't connect to server"). A file body that could not be read gives its own text in both.
  std::string error;
  std::string brief_error;
};

HttpOutcome http_exchange(const HttpRequest& request, const HttpHandlers& handlers);

}  // namespace platform
