#include "ai/llm_server_control.h"

namespace ai {

std::mutex& llm_transition_lock() {
  static std::mutex lock;
  return lock;
}

// The application does not start a local model server yet, so there is never one to stop.
bool shutdown_llm_server(std::string_view reason) {
  (void)reason;
  return true;
}

}  // namespace ai
