#include "model/json_store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "base/file_read.h"
#include "base/temp_files.h"
#include "base/text.h"

namespace model {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int code) { return base::os_error_text(code); }

// Writes all of `text` to `fd`.
base::Result<void> write_all(int fd, std::string_view text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(errno_text(errno));
    }
    if (n == 0) return base::fail("failed to write whole buffer");
    written += static_cast<size_t>(n);
  }
  return base::ok();
}

}  // namespace

base::Result<void> write_text_atomic(const fs::path& target, std::string_view text) {
  const fs::path folder = target.parent_path();
  if (!folder.empty()) {
    const std::error_code error = base::create_private_directories(folder);
    if (error) return base::fail(base::os_error_text(error));
  }
  const fs::path file_name = target.filename();
  if (file_name.empty() || file_name == "." || file_name == ".." || !base::is_valid_utf8(file_name.native())) {
    return base::fail(fmt::format("path has no file name: {}", base::utf8_lossy(target.native())));
  }

  auto created = base::TemporaryFile::create(target, 0600);
  if (!created.ok()) return std::move(created).take_error();
  base::TemporaryFile& temporary = created.value();
  const auto fail_and_clean = [&](std::string text_of_error) -> base::Result<void> {
    ::unlink(temporary.path().c_str());
    return base::fail(std::move(text_of_error));
  };

  auto written = write_all(temporary.fd(), text);
  if (!written.ok()) return fail_and_clean(written.error());
  if (::fsync(temporary.fd()) != 0) return fail_and_clean(errno_text(errno));
  if (const int error = temporary.close_file(); error != 0) return fail_and_clean(errno_text(error));
  if (::rename(temporary.path().c_str(), target.c_str()) != 0) return fail_and_clean(errno_text(errno));
  return base::ok();
}

base::Result<std::string> read_text_file(const fs::path& path, std::uint64_t size_limit) {
  auto text = base::read_regular_file(path, size_limit);
  if (!text.ok()) return std::move(text).take_error();
  if (!base::is_valid_utf8(text.value())) return base::fail("stream did not contain valid UTF-8");
  return text;
}

// ---- per-path locks -----------------------------------------------------------------------------------

struct PathLock::Entry {
  std::string key;
  std::mutex mutex;  // held by the guard's owner
  size_t users = 0;  // guarded by the registry's mutex
};

namespace {

struct LockRegistry {
  std::mutex mutex;
  std::unordered_map<std::string, std::unique_ptr<PathLock::Entry>> entries;  // guarded by mutex
};

LockRegistry& registry() {
  static auto* instance = new LockRegistry;  // never destroyed: guards may be released during exit
  return *instance;
}

std::string lock_key(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  if (error) {
    resolved = fs::absolute(path, error).lexically_normal();
    if (error) resolved = path.lexically_normal();
  }
  return resolved.native();
}

}  // namespace

PathLock lock_path(const fs::path& path) {
  std::string key = lock_key(path);
  PathLock::Entry* entry = nullptr;
  {
    LockRegistry& locks = registry();
    std::lock_guard<std::mutex> guard(locks.mutex);
    auto& slot = locks.entries[key];
    if (!slot) {
      slot = std::make_unique<PathLock::Entry>();
      slot->key = std::move(key);
    }
    ++slot->users;
    entry = slot.get();
  }
  entry->mutex.lock();
  return PathLock(entry);
}

PathLock::~PathLock() {
  if (!entry_) return;
  entry_->mutex.unlock();
  LockRegistry& locks = registry();
  std::lock_guard<std::mutex> guard(locks.mutex);
  if (--entry_->users == 0) locks.entries.erase(locks.entries.find(entry_->key));
}

}  // namespace model
