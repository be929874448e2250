#include "platform/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace platform {
namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* curl = nullptr;
  const HttpRequest* request = nullptr;
  const HttpHandlers* handlers = nullptr;
  HttpOutcome outcome;
  bool stopped = false;  // a handler or should_stop asked to end

  // Called before the first body piece (or at the end of an answer without one).
  bool deliver_head() {
    if (outcome.head_received) return true;
    outcome.head_received = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.head.status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      outcome.head.content_length = static_cast<std::uint64_t>(length);
    }
    if (handlers->on_head && !handlers->on_head(outcome.head)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  // The blank line after the last header of the final answer (not of an interim 1xx or a followed redirect).
  const bool blank = length <= 2 && (length == 0 || data[0] == '\r' || data[0] == '\n');
  if (!blank) return length;
  long status = 0;
  curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return length;
  if (transfer->request->follow_redirects && status >= 300 && status < 400) {
    char* location = nullptr;
    if (curl_easy_getinfo(transfer->curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) return length;
  }
  return transfer->deliver_head() ? length : 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!transfer->deliver_head()) return 0;
  if (transfer->request->should_stop && transfer->request->should_stop()) {
    transfer->stopped = true;
    return 0;
  }
  if (transfer->handlers->on_body && !transfer->handlers->on_body(std::string_view(data, length))) {
    transfer->stopped = true;
    return 0;
  }
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->request->should_stop && transfer->request->should_stop()) {
    transfer->stopped = true;
    return 1;
  }
  return 0;
}

}  // namespace

HttpOutcome http_get(const HttpRequest& request, const HttpHandlers& handlers) {
  global_init_once();
  Transfer transfer;
  transfer.request = &request;
  transfer.handlers = &handlers;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    transfer.outcome.error = "could not create an HTTP client";
    return transfer.outcome;
  }
  transfer.curl = curl.get();
  struct curl_slist* raw_headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    raw_headers = curl_slist_append(raw_headers, (name + ": " + value).c_str());
  }
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(raw_headers, curl_slist_free_all);
  char error_buffer[CURL_ERROR_SIZE] = {0};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  const char* protocols = request.https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  if (request.stall_limit.count() > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit.count()));
  }
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (!request.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (request.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode code = curl_easy_perform(c);
  if (code == CURLE_OK) {
    transfer.deliver_head();  // an answer without a body
    transfer.outcome.kind = transfer.stopped ? HttpOutcome::Kind::Stopped : HttpOutcome::Kind::Completed;
  } else if (transfer.stopped) {
    transfer.outcome.kind = HttpOutcome::Kind::Stopped;
  } else {
    transfer.outcome.kind = HttpOutcome::Kind::Failed;
    transfer.outcome.error = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
    while (!transfer.outcome.error.empty() && transfer.outcome.error.back() == '\n') transfer.outcome.error.pop_back();
  }
  return transfer.outcome;
}

}  // namespace platform
