// What analyses need of the local model server's state: the count of running analyses that use the server
// (local_ai_users: an idle stop leaves the server running while it is above zero) and the process id of the
// server this application started. The local AI engine owns that state; it fills the process-id source at
// start-up, and reads the count before an idle stop.
//
// Any thread. The count is one atomic; the source is read under its own lock, held only to copy it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace ai {

// Running analyses that use the local model server (clip finding, post-copy alternatives with "local").
std::atomic<std::uint64_t>& local_ai_users();

// Holds one count of local_ai_users from construction to destruction, so every way out of a call gives the
// count back.
class LocalAiUse {
 public:
  LocalAiUse() { local_ai_users().fetch_add(1); }
  ~LocalAiUse() { local_ai_users().fetch_sub(1); }
  LocalAiUse(const LocalAiUse&) = delete;
  LocalAiUse& operator=(const LocalAiUse&) = delete;
};

// The process id of the local model server that this application started and still tracks; none when there
// is none, or before the local AI engine installed its source.
std::optional<std::uint32_t> tracked_llm_server_pid();

// Installed by the local AI engine (and by tests); an empty function removes it. The source must be cheap and
// must not block: it runs while an analysis starts.
using TrackedPidSource = std::function<std::optional<std::uint32_t>()>;
void set_tracked_llm_server_pid_source(TrackedPidSource source);

}  // namespace ai
