/*
 * Downloads the GPU library archive, checks its SHA-256 and unpacks it into the folder of the
 * chosen flavor, reporting each stage as a progress event. download_cuda_libs admits one run at a
 * time and turns failures into an error event; download_and_install does the steps. Their order
 * matters: the old content is cleared only once the digest matches, and the version marker is
 * written only after the last entry is unpacked. Unpacking reduces entry names to plain components
 * and opens them relative to folder descriptors, so a link below the destination is not followed.
 */
#include "ai/cuda_download.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "base/atomic_write.h"
#include "base/text.h"
#include "core/cancel_flags.h"
#include "core/events.h"
#include "core/native_events.h"
#include "model/json.h"
#include "model/json_store.h"
#include "platform/http_client.h"
#include "platform/zip_reader.h"

namespace ai {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kDigestBuffer = 1 << 20;
constexpr std::size_t kCopyBuffer = 256 * 1024;
// The two intervals limit how often progress events go out; without them there could be one for
// each entry or received piece.
constexpr std::chrono::milliseconds kExtractEventInterval{150};
constexpr std::chrono::milliseconds kDownloadEventInterval{100};
constexpr std::chrono::seconds kDownloadTimeLimit{1800};

// One flag for the whole process. Two runs at once would write and clear the same folder.
std::atomic<bool>& download_in_progress() {
  static std::atomic<bool> flag{false};
  return flag;
}

// A total of 0 stands for an unknown size, and both counts are 0 in stages that have none to show.
void emit_progress(std::string_view stage, std::uint64_t received, std::uint64_t total, const std::string& detail) {
  model::JsonValue payload = model::JsonValue::object();
  payload.set("stage", std::string(stage));
  payload.set("bytes_downloaded", received);
  payload.set("bytes_total", total);
  payload.set("detail", detail);
  core::emit_event(core::kCudaProgressEvent, payload);
}

// One MB is 1048576 bytes here, so 1572864 bytes give "1.5".
std::string megabytes(std::uint64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1048576.0); }

std::string download_detail(std::uint64_t received, std::uint64_t total) {
  // A server that sends no length leaves the total at 0, which would otherwise be the divisor
  // below.
  if (total == 0) return fmt::format("Downloading... {} MB", megabytes(received));
  double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  // Bounds the value before the cast, as converting an out-of-range double to an integer is
  // undefined. For 1048576 of 4194304 bytes the percentage is 25.
  percent = std::clamp(percent, 0.0, 4294967295.0);
  return fmt::format("{}% \u2014 {} MB / {} MB", static_cast<std::uint64_t>(percent), megabytes(received),
                     megabytes(total));
}

// For messages only: bytes that are not valid UTF-8 may be altered, so the result must not be used
// to open a file.
std::string display(const fs::path& path) { return base::utf8_lossy(path.string()); }

// Holds a descriptor; closes it at the end.
struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  // Not copyable, because two owners would close the same descriptor twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens (creating when missing) the folder `name` inside `parent`, never through a symbolic link.
int open_child_dir(int parent, const std::string& name) {
  // A folder that already exists is fine. If the name is a link or a plain file instead, the
  // openat below fails. The caller owns the returned descriptor, and on -1 errno tells the reason.
  if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
  return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Creates (or replaces) the file `name` inside `parent` for writing; an existing link is removed, not followed.
int create_child_file(int parent, const std::string& name) {
  // With O_NOFOLLOW, opening a symbolic link fails with ELOOP, which is how a link is recognised
  // without a separate check.
  int fd = ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ELOOP) {
    if (::unlinkat(parent, name.c_str(), 0) != 0) return -1;
    // O_EXCL makes this fail if something has taken the name again since the unlink.
    fd = ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  }
  return fd;
}

}  // namespace

// Reads in pieces of 1 MiB, so memory use does not grow with the archive. The result is 64
// lower-case hex digits.
base::Result<std::string> file_sha256(const fs::path& path) {
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return base::fail(fmt::format("open {}: {}", display(path), base::os_error_text(errno)));
  Fd file(raw);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> state(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(state.get(), EVP_sha256(), nullptr);
  std::vector<char> buffer(kDigestBuffer);
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer.data(), buffer.size());
    if (got < 0) {
      // An interrupted read has consumed nothing, so it is simply repeated.
      if (errno == EINTR) continue;
      return base::fail("read: " + base::os_error_text(errno));
    }
    if (got == 0) break;
    EVP_DigestUpdate(state.get(), buffer.data(), static_cast<size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state.get(), digest, &length);
  std::string hex;
  // Two digits per byte, keeping the leading zero: 10 becomes "0a".
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Splits an entry name into plain components, or gives none when it is absolute or climbs out of
// the destination. "a/./b/../c" yields a and c, while "a/../../b" is refused. An empty name or "."
// yields an empty list, which the caller has to handle.
std::optional<std::vector<std::string>> safe_entry_components(std::string_view name) {
  // The system calls stop at a NUL byte, so they would act on a shorter name than the one checked
  // here.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string normalised(name);
  for (char& c : normalised) {
    // Comes first so that the checks below cover both kinds of separator.
    if (c == '\\') c = '/';
  }
  if (!normalised.empty() && normalised.front() == '/') return std::nullopt;  // root, \\server\share
  if (normalised.size() >= 2 && normalised[1] == ':' &&
      ((normalised[0] >= 'A' && normalised[0] <= 'Z') || (normalised[0] >= 'a' && normalised[0] <= 'z'))) {
    return std::nullopt;  // C:, C:\, C:relative
  }
  std::vector<std::string> components;
  size_t start = 0;
  while (start <= normalised.size()) {
    const size_t slash = normalised.find('/', start);
    const size_t stop = slash == std::string::npos ? normalised.size() : slash;
    const std::string part = normalised.substr(start, stop - start);
    if (part == "..") {
      // Nothing is left to step back from, so this ".." would lead above the destination.
      if (components.empty()) return std::nullopt;
      components.pop_back();
    } else if (!part.empty() && part != ".") {
      components.push_back(part);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return components;
}

// Empties the folder except for the archive `keep`, which lies in the same folder during an
// installation.
base::Result<void> clear_stale_cuda_dir(const fs::path& folder, const fs::path& keep) {
  std::error_code error;
  // Both sides are compared in resolved form, so different spellings of one path still match.
  // Where resolving fails, the path is compared as written.
  fs::path kept = fs::canonical(keep, error);
  if (error) kept = keep;
  fs::directory_iterator entries(folder, error);
  if (error) return base::fail("read cuda dir: " + base::os_error_text(error));
  for (fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return base::fail("read cuda dir entry: " + base::os_error_text(error));
    const fs::path path = entries->path();
    std::error_code canonical_error;
    fs::path resolved = fs::canonical(path, canonical_error);
    if (canonical_error) resolved = path;
    // Looks at the entry itself, not at a link's target. A link to a folder thus counts as no
    // folder and is removed as a single entry below.
    const auto status = fs::symlink_status(path, error);
    if (error) return base::fail("read cuda dir entry: " + base::os_error_text(error));
    // A link is removed as itself, even when it points at the archive: only the archive's own entry is kept.
    if (!fs::is_symlink(status) && resolved == kept) continue;
    if (fs::is_directory(status)) {
      fs::remove_all(path, error);  // never follows links inside the tree
      if (error)
        return base::fail(fmt::format("remove stale cuda dir {}: {}", display(path), base::os_error_text(error)));
    } else {
      fs::remove(path, error);
      if (error)
        return base::fail(fmt::format("remove stale cuda file {}: {}", display(path), base::os_error_text(error)));
    }
  }
  // An iterator that fails to advance becomes equal to the end iterator, so the loop ends as if
  // finished. This check tells the two cases apart.
  if (error) return base::fail("read cuda dir entry: " + base::os_error_text(error));
  return base::ok();
}

base::Result<void> extract_cuda_zip(const fs::path& archive, const fs::path& folder) {
  platform::ZipReader::OpenFailure failure{};
  auto reader = platform::ZipReader::open(archive, failure);
  if (!reader) {
    return base::fail((failure.step == platform::ZipReader::OpenStep::File ? "open zip: " : "read zip header: ") +
                      failure.text);
  }
  // Every folder and file below is opened step by step from this descriptor rather than by its
  // full path.
  const int root_raw = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_raw < 0) return base::fail(fmt::format("create dir {}: {}", display(folder), base::os_error_text(errno)));
  Fd root(root_raw);
  const std::uint64_t count = reader->entry_count();
  auto last_event = Clock::now();
  std::vector<char> buffer(kCopyBuffer);
  for (std::uint64_t index = 0; index < count; ++index) {
    auto stream = reader->open_entry(index);
    if (!stream) return base::fail(fmt::format("read entry {}: {}", index, stream.error()));
    const std::string name = reader->entry_name(index);
    const auto components = safe_entry_components(name);
    // Ends the extraction at this entry. Those before it are already on disk, as names are checked
    // one at a time and not in advance.
    if (!components) return base::fail(fmt::format("rejecting unsafe zip entry name at index {}", index));
    // This joined path serves the messages only; the files are reached through descriptors.
    fs::path output = folder;
    for (const auto& part : *components) output /= part;
    // An entry counts as a folder by its trailing separator alone.
    const bool is_dir = !name.empty() && (name.back() == '/' || name.back() == '\\');
    // The number of leading components that are folders: 1 for "lib/x.so" and for "lib/", 0 for
    // "x.so".
    const size_t dir_parts = is_dir ? components->size() : (components->empty() ? 0 : components->size() - 1);

    // Walk (and create) the folders below the destination, refusing to pass through a link.
    auto parent = std::make_unique<Fd>(::dup(root.fd));
    fs::path walked = folder;
    for (size_t i = 0; i < dir_parts; ++i) {
      walked /= (*components)[i];
      const int next = open_child_dir(parent->fd, (*components)[i]);
      if (next < 0) {
        const std::string reason = base::os_error_text(errno);
        return base::fail(is_dir ? fmt::format("create dir {}: {}", display(output), reason)
                                 : fmt::format("create parent {}: {}", display(output.parent_path()), reason));
      }
      // The next folder is already open when the assignment closes the one above it.
      parent = std::make_unique<Fd>(next);
    }
    if (!is_dir) {
      // A file entry whose name reduces to nothing would be the destination folder itself. It is
      // reported as EISDIR, since no call has set errno.
      const int out_raw = components->empty() ? -1 : create_child_file(parent->fd, components->back());
      if (out_raw < 0) {
        return base::fail(
            fmt::format("create {}: {}", display(output), base::os_error_text(components->empty() ? EISDIR : errno)));
      }
      Fd out(out_raw);
      for (;;) {
        auto got = (*stream)->read(buffer.data(), buffer.size());
        if (!got) return base::fail(fmt::format("read {}: {}", display(output), got.error()));
        // Zero bytes mark the end of the entry. Files get the fixed mode from create_child_file;
        // permissions recorded in the archive are not applied.
        if (*got == 0) break;
        if (const int error = base::write_all_or_errno(out.fd, std::string_view(buffer.data(), *got)); error != 0) {
          return base::fail(fmt::format("write {}: {}", display(output), base::os_error_text(error)));
        }
      }
    }
    // Checked once per entry, so a large one sends no event while it is being copied.
    if (Clock::now() - last_event >= kExtractEventInterval) {
      emit_progress("extracting", 0, 0, fmt::format("Extracting... {}/{}", index + 1, count));
      last_event = Clock::now();
    }
  }
  return base::ok();
}

namespace {

// The download and installation steps; the caller reports a failure and frees the one-at-a-time flag.
base::Result<void> download_and_install(std::uint64_t& received, std::uint64_t& total) {
  std::atomic<bool>& cancelled = core::cuda_download_cancel();
  // Clears a cancellation left over from an earlier run, which would otherwise stop this one at
  // once.
  cancelled.store(false);
  const core::CudaFlavor flavor = core::choose_cuda_flavor();
  const fs::path folder = core::cuda_flavor_dir(flavor);
  if (core::cuda_install_status(flavor).installed) {
    emit_progress("done", 0, 0, fmt::format("GPU support already installed ({}).", flavor.version));
    return base::ok();
  }
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return base::fail("create cuda dir: " + base::os_error_text(error));
  // The archive is stored inside the folder it will be unpacked into, which is why
  // clear_stale_cuda_dir must be told to keep it.
  const fs::path download = folder / core::kCudaDownloadFileName;
  emit_progress("downloading", 0, 0, "Connecting...");

  const std::string location = core::cuda_download_base() + flavor.archive_path;
  platform::HttpRequest request;
  request.url = location;
  request.user_agent = std::string(kCudaUserAgent);
  request.timeout = kDownloadTimeLimit;
  request.follow_redirects = true;  // carries no credential
  request.should_stop = [&cancelled] { return cancelled.load(); };

  // Set by the handlers before they return false. It is examined ahead of the outcome, because it
  // names the actual cause.
  std::optional<std::string> failure;
  std::unique_ptr<Fd> file;
  auto last_event = Clock::now();
  platform::HttpHandlers handlers;
  handlers.on_head = [&](const platform::HttpHead& head) {
    // Tested before the file is created, so the body of an error reply is never stored as the
    // archive.
    if (head.status >= 400) {
      failure = fmt::format("server returned error: HTTP status {} for url ({})", head.status, location);
      return false;
    }
    total = head.content_length.value_or(0);
    last_event = Clock::now();
    // Replaces an earlier file of that name; never written through a link.
    ::unlink(download.c_str());
    // With the old name just unlinked, O_EXCL ensures that this call creates a new file.
    const int raw = ::open(download.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (raw < 0) {
      failure = "create zip file: " + base::os_error_text(errno);
      return false;
    }
    file = std::make_unique<Fd>(raw);
    return true;
  };
  handlers.on_body = [&](std::string_view piece) {
    // Relies on on_head having opened `file`.
    if (const int error = base::write_all_or_errno(file->fd, piece); error != 0) {
      failure = "write chunk: " + base::os_error_text(error);
      return false;
    }
    received += piece.size();
    if (Clock::now() - last_event >= kDownloadEventInterval) {
      emit_progress("downloading", received, total, download_detail(received, total));
      last_event = Clock::now();
    }
    return true;
  };
  const platform::HttpOutcome outcome = platform::http_exchange(request, handlers);
  // Closes the archive before it is removed or read back for hashing.
  file.reset();
  // Comes before the other outcomes, so a cancelled transfer is reported as cancelled and not as a
  // broken one. The flag is not read again after this, so verification and installation run to
  // their end.
  if (cancelled.load()) {
    fs::remove(download, error);
    emit_progress("error", received, total, "Download cancelled.");
    return base::fail("cancelled");
  }
  if (failure) return base::fail(*failure);
  if (outcome.kind == platform::HttpOutcome::Kind::Failed) {
    // Without a response head the connection itself failed; with one, the body broke off.
    if (!outcome.head_received) return base::fail(fmt::format("connect to {}: {}", location, outcome.error));
    return base::fail("read chunk: " + outcome.error);
  }

  emit_progress("extracting", received, total, "Verifying download integrity...");
  auto digest = file_sha256(download);
  if (!digest) {
    fs::remove(download, error);
    return base::fail("hash compute failed: " + digest.error());
  }
  // file_sha256 gives lower-case digits; ignoring case lets the expected value be written either
  // way. A mismatch deletes the archive but leaves the rest of the folder untouched.
  if (!base::equals_ascii_ignoring_case(*digest, flavor.expected_sha256)) {
    fs::remove(download, error);
    return base::fail(fmt::format(
        "downloaded zip failed integrity check (expected {}, got {}). Download may be tampered with, refusing to "
        "install. Try again, and if this persists, email {}.",
        flavor.expected_sha256, *digest, kCudaSupportAddress));
  }
  emit_progress("extracting", received, total, "Extracting...");
  // Also removes an earlier version marker, so an extraction that breaks off leaves none behind.
  if (auto cleared = clear_stale_cuda_dir(folder, download); !cleared) return cleared;
  if (auto extracted = extract_cuda_zip(download, folder); !extracted) {
    return base::fail("extract: " + extracted.error());
  }
  if (auto marker = model::write_text_atomic(folder / core::kCudaVersionMarker, flavor.version); !marker) {
    return base::fail("write version marker: " + marker.error());
  }
  fs::remove(download, error);
  emit_progress("done", received, total, fmt::format("GPU support installed (CUDA {})", flavor.version));
  return base::ok();
}

}  // namespace

base::Result<void> download_cuda_libs() {
  bool expected = false;
  // Tests and sets the flag in one step, so of two simultaneous callers only one gets in. The
  // refused caller returns without clearing the flag, which belongs to the running download.
  if (!download_in_progress().compare_exchange_strong(expected, true)) {
    return base::fail(std::string(kCudaAlreadyRunning));
  }
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  base::Result<void> result = base::ok();
  try {
    result = download_and_install(received, total);
  } catch (const std::exception& fault) {
    result = base::fail(std::string(fault.what()));
  }
  // Sent before the flag is cleared, so this event cannot land among those of a following run.
  if (!result) emit_progress("error", 0, 0, result.error());
  download_in_progress().store(false);
  return result;
}

core::CommandList cuda_download_commands() {
  return {core::async_command("download_cuda_libs", [](const core::NoArgs&) { return download_cuda_libs(); })};
}

}  // namespace ai
