/*
 * Each flag is a function-local static: initialised to false once, even when threads race to the
 * first call, and shared by all callers.
 */
#include "core/cancel_flags.h"

namespace core {

std::atomic<bool>& cuda_download_cancel() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& tiktok_oauth_cancel() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& youtube_oauth_cancel() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& instagram_oauth_cancel() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace core
