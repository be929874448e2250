#include "core/cancel_flags.h"

#include "core/commands.h"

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

void register_flag_commands() {
  register_flag_command("cancel_cuda_download", cuda_download_cancel());
  register_flag_command("cancel_tiktok_oauth", tiktok_oauth_cancel());
  register_flag_command("cancel_youtube_oauth", youtube_oauth_cancel());
  register_flag_command("cancel_instagram_oauth", instagram_oauth_cancel());
}

}  // namespace core
