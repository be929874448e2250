// The maker's temporary clip host: a clip copied there gets a public https address that Instagram can fetch
// (post_to_instagram), and is deleted again by its storage key. Both requests carry the interface's sign-in
// token as a bearer token and go to the fixed host (Endpoints::clip_host; REELVANE_ACCOUNT_API_URL does not
// apply). The upload streams the file from disk.
// Threads: each call blocks its caller for its request (upload 300 s, cleanup 30 s at most).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/result.h"
#include "model/record.h"

namespace accounts {

// The host's reply to an upload, and the upload command's result.
struct TempClipUpload {
  std::string public_url;
  std::string r2_key;

  static constexpr std::string_view kRecordName = "TempClipUpload";
  static constexpr auto json_fields() {
    return std::tuple{model::field("public_url", &TempClipUpload::public_url),
                      model::field("r2_key", &TempClipUpload::r2_key)};
  }
};

inline constexpr std::uint64_t kTempClipLimitBytes = 104857600;  // 100 MiB

base::Result<TempClipUpload> upload_instagram_temp_clip(const std::string& video_path,
                                                        const std::string& firebase_id_token);
base::Result<void> cleanup_instagram_temp_clip(const std::string& r2_key, const std::string& firebase_id_token);

}  // namespace accounts
