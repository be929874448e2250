// The process-wide cancel flags of the long operations that the interface stops through flag commands
// (`cancel_cuda_download`, `cancel_tiktok_oauth`, `cancel_youtube_oauth`, `cancel_instagram_oauth`).
// A flag command sets its flag to true with one sequentially consistent exchange and answers null at once,
// also when nothing runs. The long operation clears its flag when it starts (so an early cancel never stops a
// later run) and polls it while it runs. Any thread.
#pragma once

#include <atomic>

namespace core {

std::atomic<bool>& cuda_download_cancel();    // the GPU library download
std::atomic<bool>& tiktok_oauth_cancel();     // the TikTok connect wait
std::atomic<bool>& youtube_oauth_cancel();    // the YouTube connect wait
std::atomic<bool>& instagram_oauth_cancel();  // the Instagram connect wait

}  // namespace core
