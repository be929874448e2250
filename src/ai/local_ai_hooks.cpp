/*
 * Holds the count of running analyses and a replaceable function that supplies the server's
 * process id, which is called afresh on every lookup.
 */
#include "ai/local_ai_hooks.h"

#include <mutex>
#include <utility>

namespace ai {
namespace {

std::mutex source_mutex;
TrackedPidSource pid_source;  // guarded by source_mutex

}  // namespace

std::atomic<std::uint64_t>& local_ai_users() {
  static std::atomic<std::uint64_t> users{0};
  return users;
}

std::optional<std::uint32_t> tracked_llm_server_pid() {
  TrackedPidSource source;
  {
    std::lock_guard lock(source_mutex);
    source = pid_source;
  }
  // Runs unlocked, so a slow source does not hold up its replacement.
  return source ? source() : std::nullopt;
}

void set_tracked_llm_server_pid_source(TrackedPidSource source) {
  std::lock_guard lock(source_mutex);
  pid_source = std::move(source);
}

}  // namespace ai
