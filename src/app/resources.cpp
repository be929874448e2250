/*
 * Maps increasing numbers to type-erased shared objects under one mutex. Each entry remembers the
 * type it was added with, and lookups compare it before handing out another shared reference.
 */
#include "app/resources.h"

#include <map>
#include <mutex>

namespace app {
namespace {

struct Entry {
  std::shared_ptr<const void> object;
  std::type_index type;
};

std::mutex g_mutex;
std::map<std::uint32_t, Entry> g_resources;  // guarded by g_mutex
std::uint32_t g_next_rid = 1;                // guarded by g_mutex

}  // namespace

std::uint32_t add_resource(std::shared_ptr<const void> object, std::type_index type) {
  std::lock_guard lock(g_mutex);
  const std::uint32_t rid = g_next_rid++;
  g_resources.emplace(rid, Entry{std::move(object), type});
  return rid;
}

std::shared_ptr<const void> find_resource(std::uint32_t rid, std::type_index type) {
  std::lock_guard lock(g_mutex);
  const auto found = g_resources.find(rid);
  // A wrong type looks like a missing id. The typed wrapper's static cast relies on this check.
  if (found == g_resources.end() || found->second.type != type) return nullptr;
  return found->second.object;
}

base::Result<void> close_resource(std::uint32_t rid) {
  std::lock_guard lock(g_mutex);
  if (g_resources.erase(rid) == 0) return base::fail(invalid_resource_text(rid));
  return base::ok();
}

}  // namespace app
