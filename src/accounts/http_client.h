// The accounts subsystem's requests through the application's HTTP client (platform/http_client.h): one request
// per call, with the caller's whole-request time-out and nothing else configured, the whole reply kept. Redirects are
// never followed, so a token or key never travels to another host: a 3xx answer comes back as an ordinary error reply.
// Request bodies are sent from memory or streamed from a file in chunks (a large upload is never read whole into
// memory).
//
// Error texts are the client's own short descriptions ("Timeout was reached", "Couldn't connect to server"):
// they never repeat the URL, a header, a form body or a token.
//
// Any thread; nothing is shared between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.h"

namespace accounts {

struct HttpHeader {
  std::string name;
  std::string value;
};

// A part of a file sent as the request body, read in chunks while the request is sent.
using FileBody = platform::HttpFileBody;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;                          // sent when `file` is empty (POST/PUT/PATCH send it even when empty)
  std::optional<FileBody> file;              // streamed instead of `body`
  std::chrono::milliseconds timeout{10000};  // bounds connecting, sending and reading the whole reply
};

enum class HttpStage {
  Setup,    // the client could not be built
  NoReply,  // no status line arrived (address, connection, TLS, time-out, a file body that cannot be opened)
  Body,     // the status line arrived but the body could not be read in full
};

struct HttpReply {
  long status = 0;
  std::vector<HttpHeader> headers;        // names as sent
  std::string body;                       // the bytes read (all of them unless body_error is set)
  std::optional<std::string> body_error;  // the body was cut short: the client's description

  bool success() const { return status >= 200 && status <= 299; }
  // The first header named `name` (ASCII case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpOutcome {
  std::optional<HttpReply> reply;             // set unless the request failed before a status line
  HttpStage failed_stage = HttpStage::Setup;  // meaningful when `reply` is empty
  std::string error;                          // the client's description when `reply` is empty
};

// Sends one request and waits for the whole reply (or the time-out).
HttpOutcome http_send(const HttpRequest& request);

// The standard reason phrase of an HTTP status ("Bad Request"), or "" for a status without one.
std::string_view reason_phrase(long status);
// "400 Bad Request"; a status without a standard phrase reads "599 <unknown status code>".
std::string status_with_reason(long status);
// The reply body as text: invalid UTF-8 replaced by U+FFFD.
std::string body_text(const HttpReply& reply);
// The first `max_chars` Unicode scalar values of `text` (valid UTF-8), never cutting inside one.
std::string excerpt_chars(std::string_view text, std::size_t max_chars);

}  // namespace accounts
