// Connecting one YouTube channel: the OAuth code flow with PKCE on the application's Google client, the
// channel read, and the stored `YoutubeTokens` record; the status read from that record alone; disconnect.
// Threads: start_youtube_oauth blocks its thread for up to 300 s (the loopback wait); the others are quick.
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "base/result.h"
#include "model/record.h"

namespace accounts {

struct YoutubeStatus {
  bool connected = false;
  std::optional<std::string> channel_id;
  std::optional<std::string> channel_title;

  static constexpr std::string_view kRecordName = "YoutubeStatus";
  static constexpr auto json_fields() {
    return std::tuple{model::field("connected", &YoutubeStatus::connected),
                      model::field("channel_id", &YoutubeStatus::channel_id),
                      model::field("channel_title", &YoutubeStatus::channel_title)};
  }
};

base::Result<YoutubeStatus> start_youtube_oauth();
base::Result<YoutubeStatus> get_youtube_status();
base::Result<void> disconnect_youtube();

// The scopes of the connection: upload and read-only, in that order.
inline constexpr const char* kYoutubeScopes =
    "https://www.googleapis.com/auth/youtube.upload https://www.googleapis.com/auth/youtube.readonly";

}  // namespace accounts
