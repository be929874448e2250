// Posting one exported clip as a public video on the connected YouTube channel: the access token is renewed
// when 60 s or less remain, a resumable upload is started with the video's metadata, and the file is streamed
// from disk in one PUT to the returned address (never read whole into memory).
// Threads: blocks its caller for the whole upload (each request bounded by 600 s).
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "model/record.h"

namespace accounts {

struct YoutubePostRequest {
  std::string video_path;
  std::string title;        // the first 100 characters are sent
  std::string description;  // the first 5000 characters are sent
  std::vector<std::string> tags;
};

struct YoutubeUploadResult {
  std::string video_id;

  static constexpr std::string_view kRecordName = "YoutubeUploadResult";
  static constexpr auto json_fields() { return std::tuple{model::field("video_id", &YoutubeUploadResult::video_id)}; }
};

base::Result<YoutubeUploadResult> post_to_youtube(const YoutubePostRequest& request);

}  // namespace accounts
