/*
 * Holds a private copy of the environment as a name-to-value map, loaded from environ at first
 * use. The accessors go through loaded_store, which locks, loads if needed and leaves the lock
 * with the caller. Results are copies, so nothing returned refers into the map once the lock is
 * released.
 */
#include "platform/env_store.h"

#include <map>
#include <mutex>

#include "base/unicode.h"

extern char** environ;

namespace platform {
namespace {

struct Store {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> values;  // guarded by mutex
  bool loaded = false;                                     // guarded by mutex
};

Store& store() {
  // Never destroyed: a command still running while the process ends builds its child's environment from it.
  static auto* instance = new Store();
  return *instance;
}

void load_locked(Store& s) {
  s.values.clear();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const auto equals = text.find('=');
    // Entries without "=" or with an empty name are dropped. The first "=" splits, so "A=b=c"
    // gives A the value "b=c"; emplace keeps the first of duplicate names.
    if (equals == std::string_view::npos || equals == 0) continue;
    s.values.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  s.loaded = true;
}

// The lock is handed out through the parameter because the returned store may be used only while
// its mutex is held.
Store& loaded_store(std::unique_lock<std::mutex>& lock) {
  Store& s = store();
  lock = std::unique_lock(s.mutex);
  if (!s.loaded) load_locked(s);
  return s;
}

}  // namespace

std::optional<std::string> env_get(std::string_view name) {
  std::unique_lock<std::mutex> lock;
  Store& s = loaded_store(lock);
  auto found = s.values.find(name);
  if (found == s.values.end()) return std::nullopt;
  return found->second;
}

void env_set(std::string_view name, std::string_view value) {
  std::unique_lock<std::mutex> lock;
  Store& s = loaded_store(lock);
  s.values.insert_or_assign(std::string(name), std::string(value));
}

void env_unset(std::string_view name) {
  std::unique_lock<std::mutex> lock;
  Store& s = loaded_store(lock);
  auto found = s.values.find(name);
  if (found != s.values.end()) s.values.erase(found);
}

std::vector<std::string> env_snapshot() {
  std::unique_lock<std::mutex> lock;
  Store& s = loaded_store(lock);
  std::vector<std::string> out;
  out.reserve(s.values.size());
  for (const auto& [name, value] : s.values) {
    std::string entry = name;
    entry.append("=").append(value);
    out.push_back(std::move(entry));
  }
  return out;
}

void env_reload_from_process() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  load_locked(s);
}

// A value of spaces alone gives `fallback`, while " x " gives "x"; `fallback` itself is returned
// untrimmed.
std::string env_setting(std::string_view name, std::string_view fallback) {
  auto value = env_get(name);
  if (value && !base::is_blank(*value)) return std::string(base::trim_unicode_whitespace(*value));
  return std::string(fallback);
}

}  // namespace platform
