// The connected networks' tokens in the user's credential store: one entry per network under the service
// "reelvane" (users "tiktok", "youtube", "instagram"), whose secret is the compact JSON text of the record.
// Every operation opens its entry anew; nothing stays in memory. No lock: overlapping saves leave the last.
// Any thread but the GTK thread (each call is one round trip to the Secret Service).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/result.h"
#include "model/record.h"

namespace accounts {

struct TiktokTokens {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;  // Unix seconds
  std::string open_id;
  std::string display_name;
  std::string username;  // may be absent in a stored entry: reads as ""
  std::string avatar_url;

  static constexpr std::string_view kRecordName = "TiktokTokens";
  static constexpr auto json_fields() {
    return std::tuple{model::field("access_token", &TiktokTokens::access_token),
                      model::field("refresh_token", &TiktokTokens::refresh_token),
                      model::field("expires_at", &TiktokTokens::expires_at),
                      model::field("open_id", &TiktokTokens::open_id),
                      model::field("display_name", &TiktokTokens::display_name),
                      model::defaulted_field("username", &TiktokTokens::username),
                      model::field("avatar_url", &TiktokTokens::avatar_url)};
  }
  friend bool operator==(const TiktokTokens&, const TiktokTokens&) = default;
};

struct YoutubeTokens {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;
  std::string channel_id;
  std::string channel_title;

  static constexpr std::string_view kRecordName = "YoutubeTokens";
  static constexpr auto json_fields() {
    return std::tuple{model::field("access_token", &YoutubeTokens::access_token),
                      model::field("refresh_token", &YoutubeTokens::refresh_token),
                      model::field("expires_at", &YoutubeTokens::expires_at),
                      model::field("channel_id", &YoutubeTokens::channel_id),
                      model::field("channel_title", &YoutubeTokens::channel_title)};
  }
  friend bool operator==(const YoutubeTokens&, const YoutubeTokens&) = default;
};

struct InstagramTokens {
  std::string access_token;  // long-lived; renewed itself (no refresh token)
  std::int64_t expires_at = 0;
  std::string ig_user_id;
  std::string username;

  static constexpr std::string_view kRecordName = "InstagramTokens";
  static constexpr auto json_fields() {
    return std::tuple{model::field("access_token", &InstagramTokens::access_token),
                      model::field("expires_at", &InstagramTokens::expires_at),
                      model::field("ig_user_id", &InstagramTokens::ig_user_id),
                      model::field("username", &InstagramTokens::username)};
  }
  friend bool operator==(const InstagramTokens&, const InstagramTokens&) = default;
};

// The entries' user names under the application's service (platform::kAppCredentialService).
inline constexpr std::string_view kTiktokUser = "tiktok";
inline constexpr std::string_view kYoutubeUser = "youtube";
inline constexpr std::string_view kInstagramUser = "instagram";

// The reply of the TikTok status commands; every field but `connected` is null when nothing is connected.
struct TiktokStatus {
  bool connected = false;
  std::optional<std::string> open_id;
  std::optional<std::string> display_name;
  std::optional<std::string> username;
  std::optional<std::string> avatar_url;

  static constexpr std::string_view kRecordName = "TiktokStatus";
  static constexpr auto json_fields() {
    return std::tuple{
        model::field("connected", &TiktokStatus::connected), model::field("open_id", &TiktokStatus::open_id),
        model::field("display_name", &TiktokStatus::display_name), model::field("username", &TiktokStatus::username),
        model::field("avatar_url", &TiktokStatus::avatar_url)};
  }
  friend bool operator==(const TiktokStatus&, const TiktokStatus&) = default;
};

// Load: none when the network was never connected. Errors: "keyring init failed: {}", "keyring read failed: {}",
// "deserialize tokens: {}". Save: "serialize tokens: {}", "keyring init failed: {}", "keyring write failed: {}".
// Delete (a missing entry is success): "keyring init failed: {}", "keyring delete failed: {}".
base::Result<std::optional<TiktokTokens>> load_tiktok_tokens();
base::Result<void> save_tiktok_tokens(const TiktokTokens& tokens);
base::Result<void> delete_tiktok_tokens();
base::Result<std::optional<YoutubeTokens>> load_youtube_tokens();
base::Result<void> save_youtube_tokens(const YoutubeTokens& tokens);
base::Result<void> delete_youtube_tokens();
base::Result<std::optional<InstagramTokens>> load_instagram_tokens();
base::Result<void> save_instagram_tokens(const InstagramTokens& tokens);
base::Result<void> delete_instagram_tokens();

// The status of stored TikTok tokens: connected, the profile fields copied, an empty username as null.
TiktokStatus tiktok_status_from_tokens(const TiktokTokens& tokens);

}  // namespace accounts
