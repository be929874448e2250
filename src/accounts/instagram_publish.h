// Publishing a clip as a Reel on the connected Instagram account: Instagram fetches the video itself from a
// public https address (the temporary copy of clip_host.h). The long-lived token is renewed when 7 days or
// less remain; a Reels container is created, its status polled (at most 36 checks, 5 s apart) and published.
// Threads: blocks its caller for the whole post (about 3 minutes at most plus the requests, each bounded by
// 120 s). Nothing is retried; a container that is not published is left to Instagram.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/result.h"
#include "model/record.h"

namespace accounts {

struct InstagramPostRequest {
  std::string video_url;  // must begin with "https://"
  std::string caption;    // sent unchanged
};

struct InstagramPublishResult {
  std::string media_id;

  static constexpr std::string_view kRecordName = "InstagramPublishResult";
  static constexpr auto json_fields() {
    return std::tuple{model::field("media_id", &InstagramPublishResult::media_id)};
  }
};

base::Result<InstagramPublishResult> post_to_instagram(const InstagramPostRequest& request);

inline constexpr int kInstagramStatusChecks = 36;
inline constexpr std::chrono::seconds kInstagramStatusInterval{5};
inline constexpr std::int64_t kInstagramRenewWindowSecs = 7 * 24 * 60 * 60;

// Tests replace the wait between two status checks (an empty function restores the real sleep).
void set_instagram_poll_wait(std::function<void(std::chrono::seconds)> wait);

}  // namespace accounts
