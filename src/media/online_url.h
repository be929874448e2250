// Which pasted links the online import accepts: a single finished video or clip on YouTube, Twitch or Kick.
// Everything else is refused with a message that says which kind of link to paste. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "model/records_reply.h"

namespace media {

// YouTube, Twitch or Kick (written in JSON as its id).
using VideoPlatform = model::VideoPlatform;

// "youtube", "twitch", "kick": the JSON value and the download folder's name.
std::string_view platform_id(VideoPlatform platform);
// "YouTube", "Twitch", "Kick": messages and log lines.
std::string_view platform_display_name(VideoPlatform platform);

// The hosts of each platform, as the platforms publish them.
inline constexpr std::string_view kYouTubeDomain = "youtube.com";
inline constexpr std::string_view kYouTubeShortHost = "youtu.be";
inline constexpr std::string_view kTwitchDomain = "twitch.tv";
inline constexpr std::string_view kTwitchClipsHost = "clips.twitch.tv";
inline constexpr std::string_view kKickDomain = "kick.com";

// The refusals, exactly as the user reads them.
inline constexpr std::string_view kInvalidVideoUrl = "Paste a valid YouTube, Twitch, or Kick URL.";
inline constexpr std::string_view kUnsupportedScheme = "Only http and https video links are supported.";
inline constexpr std::string_view kCredentialsInUrl = "Video links cannot contain embedded credentials.";
inline constexpr std::string_view kUnsupportedSite =
    "Reelvane currently supports only YouTube, Twitch, and Kick links.";
inline constexpr std::string_view kYouTubeShape = "Paste a YouTube video or Shorts link.";
inline constexpr std::string_view kTwitchShape =
    "Paste a Twitch VOD or clip link. Live channel links aren't supported.";
inline constexpr std::string_view kKickShape = "Paste a Kick clip link. Kick VOD imports are temporarily unavailable.";

// True when `host` equals `domain` or ends with "." followed by it.
bool host_matches_domain(std::string_view host, std::string_view domain);

// The platform of an importable link, or the refusal text. The link is judged on its form with white space
// trimmed at both ends; it is never changed.
std::variant<VideoPlatform, std::string> validate_online_video_url(std::string_view link);

}  // namespace media
