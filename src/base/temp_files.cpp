#include "base/temp_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/random_source.h"
#include "base/text.h"

namespace base {
namespace {

constexpr std::string_view kTemporaryMarker = ".reelvane-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr size_t kUniqueBytes = kUniqueHexDigits / 2;
constexpr size_t kUniqueDigits = kUniqueHexDigits;
constexpr size_t kTargetDigestDigits = 16;
// ".{target}.reelvane-{unique}.tmp" and ".{cut target}.reelvane-{digest}-{unique}.tmp" less the target.
constexpr size_t kWholeFormFixed = 1 + kTemporaryMarker.size() + kUniqueDigits + kTemporarySuffix.size();
constexpr size_t kCutFormFixed = kWholeFormFixed + kTargetDigestDigits + 1;
constexpr int kCreateAttempts = 100;

std::atomic<std::uint64_t> g_fallback_sequence{0};

// The first 16 hex digits of the SHA-256 of a target's whole name: what names it in the cut form.
std::string target_digest(std::string_view target_name) {
  unsigned char digest[EVP_MAX_MD_SIZE] = {};
  unsigned int size = 0;
  if (EVP_Digest(target_name.data(), target_name.size(), digest, &size, EVP_sha256(), nullptr) != 1) size = 0;
  std::string digits;
  for (unsigned int i = 0; i < size && digits.size() < kTargetDigestDigits; ++i) {
    fmt::format_to(std::back_inserter(digits), "{:02x}", digest[i]);
  }
  digits.resize(kTargetDigestDigits, '0');
  return digits;
}

// The longest start of `text` of at most `room` bytes that does not end inside a UTF-8 character; at least
// one character, so that the cut form always names something.
std::string_view cut_on_character(std::string_view text, size_t room) {
  if (text.size() <= room) return text;
  const auto continues = [&](size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
  size_t cut = room;
  while (cut > 0 && continues(cut)) --cut;
  if (cut == 0) {
    cut = 1;
    while (cut < text.size() && continues(cut)) ++cut;
  }
  return text.substr(0, cut);
}

// The parts of a name of either form: the target (or its cut start), the digest (empty in the whole form).
struct TemporaryParts {
  std::string_view target;
  std::string_view digest;
};

std::optional<TemporaryParts> temporary_parts(std::string_view file_name) {
  if (file_name.size() <= kWholeFormFixed || !file_name.starts_with('.') || !file_name.ends_with(kTemporarySuffix)) {
    return std::nullopt;
  }
  std::string_view rest = file_name.substr(1, file_name.size() - 1 - kTemporarySuffix.size());
  if (!is_lower_hex(rest.substr(rest.size() - kUniqueDigits), kUniqueDigits)) return std::nullopt;
  rest.remove_suffix(kUniqueDigits);
  if (rest.ends_with(kTemporaryMarker)) {
    rest.remove_suffix(kTemporaryMarker.size());
    return TemporaryParts{rest, {}};
  }
  // The cut form: "{digest}-" stands between the marker and the unique digits.
  if (rest.size() <= kTemporaryMarker.size() + kTargetDigestDigits + 1 || !rest.ends_with('-')) return std::nullopt;
  rest.remove_suffix(1);
  const std::string_view digest = rest.substr(rest.size() - kTargetDigestDigits);
  if (!is_lower_hex(digest, kTargetDigestDigits)) return std::nullopt;
  rest.remove_suffix(kTargetDigestDigits);
  if (!rest.ends_with(kTemporaryMarker)) return std::nullopt;
  rest.remove_suffix(kTemporaryMarker.size());
  return TemporaryParts{rest, digest};
}

}  // namespace

std::error_code create_private_directories(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.empty() || std::filesystem::is_directory(path, ec)) return {};
  const std::filesystem::path normal = path.lexically_normal();
  const std::filesystem::path parent =
      normal.has_filename() ? normal.parent_path() : normal.parent_path().parent_path();
  if (!parent.empty() && parent != normal) {
    if (auto error = create_private_directories(parent)) return error;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::error_code(errno, std::generic_category());
  if (!std::filesystem::is_directory(path, ec)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

std::string temporary_name(std::string_view target_name, size_t name_max) {
  if (target_name.size() + kWholeFormFixed <= name_max) {
    return fmt::format(".{}{}{}{}", target_name, kTemporaryMarker, unique_hex_digits(), kTemporarySuffix);
  }
  const size_t room = name_max > kCutFormFixed ? name_max - kCutFormFixed : 0;
  return fmt::format(".{}{}{}-{}{}", cut_on_character(target_name, room), kTemporaryMarker, target_digest(target_name),
                     unique_hex_digits(), kTemporarySuffix);
}

bool is_temporary_name(std::string_view file_name) {
  const auto parts = temporary_parts(file_name);
  return parts && !parts->target.empty();
}

bool is_temporary_name_of(std::string_view file_name, std::string_view target_name) {
  const auto parts = temporary_parts(file_name);
  if (!parts || parts->target.empty() || target_name.empty()) return false;
  if (parts->digest.empty()) return parts->target == target_name;
  return parts->target.size() < target_name.size() && target_name.starts_with(parts->target) &&
         parts->digest == target_digest(target_name);
}

Result<TemporaryFile> TemporaryFile::create(const std::filesystem::path& target, unsigned mode) {
  const std::filesystem::path folder = target.parent_path();
  const std::string target_name = target.filename().native();
  const long folder_name_max = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  const size_t name_max = folder_name_max > 0 ? static_cast<size_t>(folder_name_max) : kDefaultNameMax;
  if (target_name.size() > name_max) return fail(os_error_text(ENAMETOOLONG));
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::filesystem::path path = folder / temporary_name(target_name, name_max);
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
      if (errno == EINTR || errno == EEXIST) continue;
      return fail(os_error_text(errno));
    }
    // The lock sits on a descriptor of its own, so that the writer may close its own before the rename. A
    // sweep may have taken the new file between its creation and the lock: then the name is gone (or is no
    // longer this file), and the write takes another. Where the file system has no locks, the write goes on
    // unlocked: a sweep cannot lock the file there either, so it never takes it.
    const int lock_fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    const bool name_gone = lock_fd < 0 && errno == ENOENT;
    // Waits for the lock: a sweep holds it only while it removes a leftover.
    if (lock_fd >= 0) (void)lock_exclusive(lock_fd, LockWait::Wait);
    struct stat written {};
    struct stat locked {};
    const bool ours = !name_gone && ::fstat(fd, &written) == 0 && written.st_nlink > 0 &&
                      (lock_fd < 0 || (::fstat(lock_fd, &locked) == 0 && written.st_dev == locked.st_dev &&
                                       written.st_ino == locked.st_ino));
    if (ours) return TemporaryFile(std::move(path), fd, lock_fd);
    ::close(fd);
    if (lock_fd >= 0) ::close(lock_fd);
  }
  return fail(os_error_text(EEXIST));
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), lock_fd_(other.lock_fd_) {
  other.fd_ = -1;
  other.lock_fd_ = -1;
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    close_all();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    lock_fd_ = other.lock_fd_;
    other.fd_ = -1;
    other.lock_fd_ = -1;
  }
  return *this;
}

TemporaryFile::~TemporaryFile() { close_all(); }

int TemporaryFile::close_file() {
  if (fd_ < 0) return 0;
  const int result = ::close(fd_);
  fd_ = -1;
  return result == 0 ? 0 : errno;
}

void TemporaryFile::close_all() {
  (void)close_file();
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

bool try_lock_temporary(int fd) { return lock_exclusive(fd, LockWait::DontWait); }

std::string unique_hex_digits() {
  if (auto digits = random_hex(kUniqueBytes)) return std::move(digits).value();
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return fmt::format("{:08x}{:08x}{:016x}", static_cast<std::uint32_t>(::getpid()),
                     static_cast<std::uint32_t>(g_fallback_sequence.fetch_add(1, std::memory_order_relaxed)),
                     static_cast<std::uint64_t>(now));
}

bool is_lower_hex(std::string_view text, size_t digits) {
  if (text.size() != digits) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool lock_exclusive(int fd, LockWait wait) {
  const int how = wait == LockWait::Wait ? LOCK_EX : LOCK_EX | LOCK_NB;
  while (::flock(fd, how) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace base
