/*
 * Validates and writes whole text files through base's atomic writer, reads them back as checked
 * UTF-8, and keeps a process-wide table of mutexes keyed by resolved path. lock_path counts itself
 * as a user of an entry before it waits, and the guard's destructor unlocks and then removes the
 * entry with its last user, so the table does not keep paths no longer in use.
 */
#include "model/json_store.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "base/atomic_write.h"
#include "base/file_read.h"
#include "base/temp_files.h"
#include "base/text.h"

namespace model {
namespace fs = std::filesystem;

base::Result<void> write_text_atomic(const fs::path& target, std::string_view text) {
  const fs::path folder = target.parent_path();
  // A bare name such as "a.json" has an empty parent: there is no folder to create.
  if (!folder.empty()) {
    const std::error_code error = base::create_private_directories(folder);
    if (error) return base::fail(base::os_error_text(error));
  }
  const fs::path file_name = target.filename();
  if (file_name.empty() || file_name == "." || file_name == ".." || !base::is_valid_utf8(file_name.native())) {
    return base::fail(fmt::format("path has no file name: {}", base::utf8_lossy(target.native())));
  }

  return base::write_file_atomically(target, text, {.mode = 0600});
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
    // Without a canonical form the key is built from the text of the path alone, so symbolic links
    // are no longer resolved.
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
    // Counted before waiting, under the registry's mutex: a guard released meanwhile sees this
    // user and leaves the entry alive.
    ++slot->users;
    entry = slot.get();
  }
  // Waits outside the registry's mutex, so a long wait for one path does not hold up the others.
  entry->mutex.lock();
  return PathLock(entry);
}

PathLock::~PathLock() {
  if (!entry_) return;
  entry_->mutex.unlock();
  LockRegistry& locks = registry();
  std::lock_guard<std::mutex> guard(locks.mutex);
  // Erases by iterator because the key belongs to the entry that is being destroyed.
  if (--entry_->users == 0) locks.entries.erase(locks.entries.find(entry_->key));
}

}  // namespace model
