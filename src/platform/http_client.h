// A blocking HTTP(S) client for one request at a time (libcurl underneath): GET with headers, the answer's
// head first, then its body streamed in pieces to the caller, never held whole.
//
// Any thread; http_get blocks until the exchange ends, fails, times out or the caller stops it. Nothing is
// shared between calls. Header values (keys among them) are never logged and never appear in error texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string user_agent;                                     // empty: none sent
  std::chrono::milliseconds timeout{0};                       // the whole exchange; 0: no limit
  bool follow_redirects = false;  // never for a request that carries a credential: a 3xx is then the answer
  bool https_only = false;        // refuse plain http, for the address and for every redirect
  std::string ca_file;            // certificates trusted besides the system's folder; empty: the system's bundle
  std::chrono::seconds stall_limit{0};  // fail when no byte arrives for this long; 0: no limit
  // Asked about once a second, and at every piece: true ends the exchange (outcome Stopped).
  std::function<bool()> should_stop;
};

struct HttpHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // none when the answer announced none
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
  bool head_received = false;  // on_head ran
  HttpHead head;
  std::string error;  // with Failed: the client's text, e.g. "Couldn't connect to server"
};

HttpOutcome http_get(const HttpRequest& request, const HttpHandlers& handlers);

}  // namespace platform
