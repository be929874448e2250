/*
 * Carries requests over the platform's HTTP client and reduces each result to either a reply with
 * a status or a failed stage with an error text. http_send copies the request, gathers the body
 * through a callback and sorts the result by whether a status arrived. A body that breaks off
 * after the status still gives a reply, marked by body_error, so callers check `reply`, then the
 * status, then body_error before relying on the body. The other functions word a status or prepare
 * body text for messages and parsing.
 */
#include "accounts/http_client.h"

#include <utility>

#include "base/text.h"
#include "platform/http_client.h"

namespace accounts {
// Scans in the order received, so the first of several headers with the same name wins. The value
// is returned as a copy and does not depend on the reply's lifetime.
std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& entry : headers) {
    if (base::equals_ascii_ignoring_case(entry.name, name)) return entry.value;
  }
  return std::nullopt;
}

HttpOutcome http_send(const HttpRequest& request) {
  platform::HttpRequest exchange;
  exchange.method = request.method;
  exchange.url = request.url;
  for (const auto& header : request.headers) exchange.headers.emplace_back(header.name, header.value);
  exchange.body = request.body;
  exchange.file = request.file;
  exchange.timeout = request.timeout;
  exchange.follow_redirects = false;

  std::string body;
  platform::HttpHandlers handlers;
  // Pieces are appended as they arrive. The handler holds a reference to the local `body`, which
  // must therefore stay in place until the exchange has returned.
  handlers.on_body = [&body](std::string_view piece) {
    body.append(piece);
    return true;
  };
  platform::HttpOutcome exchanged = platform::http_exchange(exchange, handlers);

  HttpOutcome outcome;
  // Without a status there is no reply to build, so the caller gets only the stage and a text.
  if (!exchanged.status_received) {
    outcome.failed_stage = exchanged.client_failed ? HttpStage::Setup : HttpStage::NoReply;
    outcome.error = exchanged.client_failed ? "the HTTP client could not be created" : exchanged.brief_error;
    return outcome;
  }
  HttpReply reply;
  reply.status = exchanged.head.status;
  for (auto& [name, value] : exchanged.head.headers) reply.headers.push_back({std::move(name), std::move(value)});
  reply.body = std::move(body);
  // The status did arrive, so a failure at this point concerns the rest of the reply: the bytes
  // read so far are kept and the error is set beside them.
  if (exchanged.kind == platform::HttpOutcome::Kind::Failed) reply.body_error = exchanged.brief_error;
  outcome.reply = std::move(reply);
  return outcome;
}

// The views point at string literals, so they stay valid for the whole run. A code that is not
// listed, such as 425, gives an empty view.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

// 404 gives "404 Not Found", while 425 has no phrase here and gives "425 <unknown status code>".
std::string status_with_reason(long status) {
  const std::string_view phrase = reason_phrase(status);
  return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

// The replacement also makes the text valid UTF-8, which excerpt_chars requires.
std::string body_text(const HttpReply& reply) { return base::utf8_lossy(reply.body); }

// Steps over whole characters and cuts at the byte reached. For "aéb" and a limit of 2 the steps
// are 1 and 2 bytes, so the first 3 bytes, "aé", are returned. A text shorter than the limit comes
// back whole.
std::string excerpt_chars(std::string_view text, std::size_t max_chars) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  std::size_t chars = 0;
  const auto* at = p;
  while (at < end && chars < max_chars) {
    at += base::utf8_step(at, end).length;
    ++chars;
  }
  return std::string(text.substr(0, static_cast<std::size_t>(at - p)));
}

}  // namespace accounts
