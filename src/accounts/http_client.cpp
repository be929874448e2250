#include "accounts/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/text.h"

namespace accounts {
namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// What the callbacks of one transfer share.
struct Transfer {
  HttpReply reply;
  bool status_seen = false;
  int file_fd = -1;
  std::uint64_t file_left = 0;
  std::string file_error;  // a read failure of the file body
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->reply.body.append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line (an interim 1xx answer, or the final one): its headers start afresh.
    transfer->status_seen = true;
    transfer->reply.headers.clear();
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    transfer->reply.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return size * count;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::uint64_t room = static_cast<std::uint64_t>(size) * count;
  const size_t want = static_cast<size_t>(std::min(room, transfer->file_left));
  if (want == 0) return 0;
  ssize_t got;
  do {
    got = ::read(transfer->file_fd, buffer, want);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    transfer->file_error = got == 0 ? "the file ended early" : base::os_error_text(errno);
    return CURL_READFUNC_ABORT;
  }
  transfer->file_left -= static_cast<std::uint64_t>(got);
  return static_cast<size_t>(got);
}

struct EasyHandle {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  int fd = -1;
  ~EasyHandle() {
    if (headers != nullptr) curl_slist_free_all(headers);
    if (handle != nullptr) curl_easy_cleanup(handle);
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& entry : headers) {
    if (equals_ascii_ci(entry.name, name)) return entry.value;
  }
  return std::nullopt;
}

HttpOutcome http_send(const HttpRequest& request) {
  global_init_once();
  HttpOutcome outcome;
  EasyHandle easy;
  if (easy.handle == nullptr) {
    outcome.failed_stage = HttpStage::Setup;
    outcome.error = "the HTTP client could not be created";
    return outcome;
  }
  CURL* curl = easy.handle;
  Transfer transfer;

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);

  const bool sends_body = request.file.has_value() || request.method == "POST" || request.method == "PUT" ||
                          request.method == "PATCH" || !request.body.empty();
  if (request.file) {
    easy.fd = ::open(request.file->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (easy.fd < 0 || ::lseek(easy.fd, static_cast<off_t>(request.file->offset), SEEK_SET) < 0) {
      outcome.failed_stage = HttpStage::NoReply;
      outcome.error = base::os_error_text(errno);
      return outcome;
    }
    transfer.file_fd = easy.fd;
    transfer.file_left = request.file->length;
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.file->length));
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (sends_body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  bool has_content_type = false;
  for (const auto& header : request.headers) {
    if (equals_ascii_ci(header.name, "Content-Type")) has_content_type = true;
    const std::string line = header.name + ": " + header.value;
    easy.headers = curl_slist_append(easy.headers, line.c_str());
  }
  // No "Expect: 100-continue" round trip, and no content type that the caller did not ask for.
  easy.headers = curl_slist_append(easy.headers, "Expect:");
  if (!has_content_type && sends_body) easy.headers = curl_slist_append(easy.headers, "Content-Type:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, easy.headers);

  const CURLcode code = curl_easy_perform(curl);
  if (!transfer.status_seen) {
    outcome.failed_stage = HttpStage::NoReply;
    outcome.error = !transfer.file_error.empty() ? transfer.file_error : curl_easy_strerror(code);
    return outcome;
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  transfer.reply.status = status;
  if (code != CURLE_OK) {
    transfer.reply.body_error = !transfer.file_error.empty() ? transfer.file_error : curl_easy_strerror(code);
  }
  outcome.reply = std::move(transfer.reply);
  return outcome;
}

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

std::string status_with_reason(long status) {
  const std::string_view phrase = reason_phrase(status);
  return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

std::string body_text(const HttpReply& reply) { return base::utf8_lossy(reply.body); }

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
