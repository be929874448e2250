/*
 * Runs one HTTP exchange on a curl handle of its own and turns what curl reports through callbacks
 * into an HttpOutcome. http_exchange fills a Transfer on its stack, sets the options and blocks in
 * easy_perform; curl then calls on_header, on_body, on_read and on_progress, each given that
 * Transfer as its user pointer. The caller's on_head runs at most once, through deliver_head,
 * whichever place reaches it first. A callback that ends the exchange sets stopped or file_error
 * before it returns its abort value, and http_exchange reads these to tell a wanted stop from a
 * failure. Calls share the table of library functions, loaded on first use.
 */
#include "platform/http_client.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <type_traits>

#include "base/result.h"
#include "base/text.h"

namespace platform {
namespace {

// libcurl is loaded with the first exchange, not with the executable: with the libraries it brings (its TLS,
// directory, streaming and SSH clients) it added about 20 ms to every start before the window showed anything, and
// a run makes its first request after its first screen.
constexpr const char* kCurlLibrary = "libcurl.so.4";

// The slots take their types from curl's header through decltype, which is not evaluated, so
// naming the functions here creates no link-time need for the library.
struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

base::Result<CurlApi> load_curl() {
  void* library = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    return base::fail(std::string("the HTTP client library could not be loaded: ") + (why ? why : kCurlLibrary));
  }
  CurlApi api;
  std::string missing;
  // decltype(slot) is a reference, which must be stripped to give the pointer type to cast to. A
  // later missing name overwrites an earlier one, so the error names the last.
  const auto bind = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(library, name));
    if (slot == nullptr) missing = name;
  };
  bind(api.global_init, "curl_global_init");
  bind(api.easy_init, "curl_easy_init");
  bind(api.easy_cleanup, "curl_easy_cleanup");
  bind(api.easy_setopt, "curl_easy_setopt");
  bind(api.easy_getinfo, "curl_easy_getinfo");
  bind(api.easy_perform, "curl_easy_perform");
  bind(api.easy_strerror, "curl_easy_strerror");
  bind(api.slist_append, "curl_slist_append");
  bind(api.slist_free_all, "curl_slist_free_all");
  if (!missing.empty()) return base::fail("the HTTP client library has no " + missing);
  // Has to come before the first easy handle. It runs inside the initialisation of the static in
  // curl_api, so two first requests cannot enter it together.
  api.global_init(CURL_GLOBAL_DEFAULT);
  return api;
}

// Loaded once, by whichever thread asks first; never unloaded.
const base::Result<CurlApi>& curl_api() {
  // Threads that arrive during the load wait for it. A failed load is kept too: later exchanges
  // get the same error without another try.
  static const base::Result<CurlApi> api = load_curl();
  return api;
}

// What the callbacks know of the exchange. The pointers are borrowed and stay valid because
// http_exchange does not return before curl has finished with them.
struct Transfer {
  const CurlApi* api = nullptr;
  CURL* curl = nullptr;
  const HttpRequest* request = nullptr;
  const HttpHandlers* handlers = nullptr;
  HttpOutcome outcome;
  bool stopped = false;  // a handler or should_stop asked to end
  int file_fd = -1;      // the file body, read by on_read
  // Bytes of the requested part still to send; it keeps on_read from running on into the rest of
  // the file.
  std::uint64_t file_left = 0;
  std::string file_error;  // a read failure of the file body

  // Called before the first body piece (or at the end of an answer without one).
  bool deliver_head() {
    if (outcome.head_received) return true;
    // Set before the handler runs, so a later call cannot run it again, even after it refused.
    outcome.head_received = true;
    api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.head.status);
    // curl reports an unknown length as -1, so an announced length of 0 is stored as 0 and an
    // unannounced one stays empty.
    curl_off_t length = -1;
    if (api->easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      outcome.head.content_length = static_cast<std::uint64_t>(length);
    }
    if (handlers->on_head && !handlers->on_head(outcome.head)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

// Gets one header line per call. Returning anything but the line's length makes curl abort the
// transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line (an interim 1xx answer, a followed redirect or the final one): its headers start afresh.
    transfer->outcome.status_received = true;
    transfer->outcome.head.headers.clear();
    return length;
  }
  if (!line.empty()) {
    // Parts at the first colon only: "X-Time: 10:30" splits at index 6 and the value keeps its own
    // colon. A line without a colon is skipped.
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      transfer->outcome.head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return length;
  }
  // The blank line after the last header of the final answer (not of an interim 1xx or a followed redirect).
  long status = 0;
  transfer->api->easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
  // After a 103, say, the head is not delivered yet; the status line of the next answer clears the
  // headers gathered so far.
  if (status >= 100 && status < 200) return length;
  if (transfer->request->follow_redirects && status >= 300 && status < 400) {
    char* location = nullptr;
    if (transfer->api->easy_getinfo(transfer->curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
      return length;
  }
  return transfer->deliver_head() ? length : 0;
}

// should_stop is asked before the piece is handed over, so a stopped exchange passes on nothing
// more. Returning 0 for a piece that holds bytes makes curl abort.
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

// Sends at most file_left bytes in all. With 100000 left and room for 65536, full reads give
// 65536, then 34464, then 0, which tells curl that the body is complete.
size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::uint64_t room = static_cast<std::uint64_t>(size) * count;
  const size_t want = static_cast<size_t>(std::min(room, transfer->file_left));
  if (want == 0) return 0;
  ssize_t got;
  do {
    got = ::read(transfer->file_fd, buffer, want);
  } while (got < 0 && errno == EINTR);
  // An end of file here means that bytes are still owed, as want was above zero. The announced
  // length can no longer be met, so the transfer is aborted instead of ended short.
  if (got <= 0) {
    transfer->file_error = got == 0 ? "the file ended early" : base::os_error_text(errno);
    return CURL_READFUNC_ABORT;
  }
  transfer->file_left -= static_cast<std::uint64_t>(got);
  return static_cast<size_t>(got);
}

// curl calls this even while no data moves, so should_stop also works during a connect or a silent
// wait. A non-zero return aborts.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->request->should_stop && transfer->request->should_stop()) {
    transfer->stopped = true;
    return 1;
  }
  return 0;
}

// Closes the file on every way out of http_exchange. It must not be copied, as both copies would
// close the same number.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Gives both error fields the same text and keeps what the outcome already holds, such as
// client_failed. The copy into error must come before the move.
HttpOutcome failed(HttpOutcome outcome, std::string text) {
  outcome.kind = HttpOutcome::Kind::Failed;
  outcome.error = text;
  outcome.brief_error = std::move(text);
  return outcome;
}

}  // namespace

// client_failed is set only when the library or the handle is missing; a file that cannot be
// opened is a plain failure.
HttpOutcome http_exchange(const HttpRequest& request, const HttpHandlers& handlers) {
  Transfer transfer;
  transfer.request = &request;
  transfer.handlers = &handlers;
  const base::Result<CurlApi>& loaded = curl_api();
  if (!loaded) {
    transfer.outcome.client_failed = true;
    return failed(std::move(transfer.outcome), loaded.error());
  }
  const CurlApi& api = *loaded;
  transfer.api = &api;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(api.easy_init(), api.easy_cleanup);
  if (!curl) {
    transfer.outcome.client_failed = true;
    return failed(std::move(transfer.outcome), "could not create an HTTP client");
  }
  transfer.curl = curl.get();
  CURL* c = curl.get();

  FileDescriptor file;
  const bool sends_body = request.file.has_value() || request.method == "POST" || request.method == "PUT" ||
                          request.method == "PATCH" || !request.body.empty();
  if (request.file) {
    file.fd = ::open(request.file->path.c_str(), O_RDONLY | O_CLOEXEC);
    // Places the descriptor at the part's start, so on_read can simply read on from there.
    if (file.fd < 0 || ::lseek(file.fd, static_cast<off_t>(request.file->offset), SEEK_SET) < 0) {
      return failed(std::move(transfer.outcome), base::os_error_text(errno));
    }
    transfer.file_fd = file.fd;
    transfer.file_left = request.file->length;
    api.easy_setopt(c, CURLOPT_UPLOAD, 1L);
    api.easy_setopt(c, CURLOPT_READFUNCTION, on_read);
    api.easy_setopt(c, CURLOPT_READDATA, &transfer);
    api.easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.file->length));
    // CURLOPT_UPLOAD alone would send PUT; this puts the caller's method in its place.
    api.easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (sends_body) {
    // curl keeps this pointer without copying the bytes, so request.body must stay unchanged until
    // easy_perform returns. The explicit size lets a body contain zero bytes.
    api.easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    api.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    if (request.method != "POST") api.easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    api.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    api.easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  struct curl_slist* raw_headers = nullptr;
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    if (base::equals_ascii_ignoring_case(name, "Content-Type")) has_content_type = true;
    std::string line = name;
    line.append(": ").append(value);
    raw_headers = api.slist_append(raw_headers, line.c_str());
  }
  if (sends_body) {
    // No "Expect: 100-continue" round trip, and no content type that the caller did not ask for.
    raw_headers = api.slist_append(raw_headers, "Expect:");
    // A name with nothing after the colon removes curl's own header; otherwise a body set through
    // POSTFIELDS would be labelled application/x-www-form-urlencoded.
    if (!has_content_type) raw_headers = api.slist_append(raw_headers, "Content-Type:");
  }
  // curl only borrows the list, so it is owned here and outlives easy_perform.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(raw_headers, api.slist_free_all);
  char error_buffer[CURL_ERROR_SIZE] = {0};

  api.easy_setopt(c, CURLOPT_URL, request.url.c_str());
  const char* protocols = request.https_only ? "https" : "http,https";
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  if (!request.ca_file.empty()) api.easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  if (request.stall_limit.count() > 0) {
    // Together these fail the exchange when the speed stays below 1 byte per second for
    // stall_limit seconds.
    api.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit.count()));
  }
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  api.easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Exchanges run on any thread, so curl must not use signals for its timeouts.
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  if (headers) api.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (!request.user_agent.empty()) api.easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (request.timeout.count() > 0) api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  api.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  api.easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  // Progress calls are off by default; without this line on_progress would never run.
  api.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  api.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  api.easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode code = api.easy_perform(c);
  // The head was cut short before deliver_head could run, so the status is fetched here.
  if (!transfer.outcome.head_received && transfer.outcome.status_received) {
    api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &transfer.outcome.head.status);
  }
  // A callback's abort also comes back as a curl error code, so stopped and file_error are checked
  // before curl's own text is used.
  if (code == CURLE_OK) {
    transfer.deliver_head();  // an answer without a body
    // Read after deliver_head, because on_head may have refused just now although curl reported
    // success.
    transfer.outcome.kind = transfer.stopped ? HttpOutcome::Kind::Stopped : HttpOutcome::Kind::Completed;
  } else if (transfer.stopped) {
    transfer.outcome.kind = HttpOutcome::Kind::Stopped;
  } else if (!transfer.file_error.empty()) {
    return failed(std::move(transfer.outcome), transfer.file_error);
  } else {
    transfer.outcome.kind = HttpOutcome::Kind::Failed;
    transfer.outcome.brief_error = api.easy_strerror(code);
    // The buffer starts out empty, so an empty one means that curl gave no detail and the short
    // text serves for both.
    transfer.outcome.error = error_buffer[0] != '\0' ? std::string(error_buffer) : transfer.outcome.brief_error;
    while (!transfer.outcome.error.empty() && transfer.outcome.error.back() == '\n') transfer.outcome.error.pop_back();
  }
  return transfer.outcome;
}

}  // namespace platform
