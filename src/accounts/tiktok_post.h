// Posts an exported clip directly to the connected TikTok account as a public video: checks the file (1 byte
// to 64 MiB, one upload chunk), loads the stored tokens and renews them when due, asks TikTok's open API to
// initialise a direct post from a file upload and PUTs the whole file to the address TikTok returns. The
// file is streamed from disk in chunks, never held whole in memory. An authorisation failure of the init
// request deletes the stored tokens (the account then reads as disconnected).
//
// Blocks its command's thread; each request is bounded by 600 s. Writes nothing to the log.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "model/record.h"

namespace accounts {

struct TiktokPublishResult {
  std::string publish_id;

  static constexpr std::string_view kRecordName = "TiktokPublishResult";
  static constexpr auto json_fields() {
    return std::tuple{model::field("publish_id", &TiktokPublishResult::publish_id)};
  }
};

// The largest clip that one upload chunk takes.
inline constexpr std::uint64_t kTiktokMaxClipBytes = 64ull * 1024 * 1024;
// The most characters (Unicode scalar values) of the caption sent as the post's title.
inline constexpr std::size_t kTiktokTitleChars = 2200;

// `video_path` as passed by the interface (it appears verbatim in "video file does not exist: {}").
base::Result<TiktokPublishResult> post_to_tiktok(const std::string& video_path, const std::string& caption);

}  // namespace accounts
