#include "media/online_url.h"

#include <algorithm>

#include "base/text.h"
#include "base/unicode.h"
#include "media/tool_text.h"
#include "media/web_url.h"

namespace media {
namespace {

bool all_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool has_query_pair(const WebUrl& url, std::string_view key, bool (*accepts)(std::string_view value)) {
  if (!url.query) return false;
  for (const auto& [name, value] : parse_form_urlencoded(*url.query)) {
    if (name == key && accepts(value)) return true;
  }
  return false;
}

bool youtube_shape(const WebUrl& url, std::string_view host) {
  const auto& segments = url.path_segments;
  if (host == kYouTubeShortHost && segments.size() == 1) return true;
  if (!segments.empty() && segments[0] == "watch" &&
      has_query_pair(url, "v", [](std::string_view value) { return !value.empty(); })) {
    return true;
  }
  return !segments.empty() && (segments[0] == "shorts" || segments[0] == "live" || segments[0] == "embed") &&
         segments.size() >= 2;
}

bool twitch_shape(const WebUrl& url, std::string_view host) {
  const auto& segments = url.path_segments;
  if (host == kTwitchClipsHost && segments.size() == 1) return true;
  if (!segments.empty() && segments[0] == "videos" && segments.size() >= 2 && all_ascii_digits(segments[1])) {
    return true;
  }
  return segments.size() >= 3 && segments[1] == "clip" && !segments[2].empty();
}

bool kick_shape(const WebUrl& url) {
  const auto& segments = url.path_segments;
  if (segments.size() >= 3 && segments[1] == "clips" && segments[2].rfind("clip_", 0) == 0) return true;
  return has_query_pair(url, "clip", [](std::string_view value) { return value.rfind("clip_", 0) == 0; });
}

}  // namespace

std::string_view platform_id(VideoPlatform platform) {
  switch (platform) {
    case VideoPlatform::Youtube: return "youtube";
    case VideoPlatform::Twitch: return "twitch";
    case VideoPlatform::Kick: return "kick";
  }
  return "youtube";
}

std::string_view platform_display_name(VideoPlatform platform) {
  switch (platform) {
    case VideoPlatform::Youtube: return "YouTube";
    case VideoPlatform::Twitch: return "Twitch";
    case VideoPlatform::Kick: return "Kick";
  }
  return "YouTube";
}

bool host_matches_domain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.substr(host.size() - domain.size()) == domain &&
         host[host.size() - domain.size() - 1] == '.';
}

std::variant<VideoPlatform, std::string> validate_online_video_url(std::string_view link) {
  const auto url = parse_web_url(base::trim_unicode_whitespace(link));
  if (!url) return std::string(kInvalidVideoUrl);
  if (url->scheme != "http" && url->scheme != "https") return std::string(kUnsupportedScheme);
  if (!url->username.empty() || !url->password.empty()) return std::string(kCredentialsInUrl);
  if (!url->host || url->host->empty()) return std::string(kInvalidVideoUrl);

  const std::string host = base::ascii_lower(*url->host);
  std::string bare_host = host;
  while (!bare_host.empty() && bare_host.back() == '.') bare_host.pop_back();

  VideoPlatform platform;
  if (bare_host == kYouTubeShortHost || host_matches_domain(bare_host, kYouTubeDomain)) {
    platform = VideoPlatform::Youtube;
  } else if (host_matches_domain(bare_host, kTwitchDomain)) {
    platform = VideoPlatform::Twitch;
  } else if (host_matches_domain(bare_host, kKickDomain)) {
    platform = VideoPlatform::Kick;
  } else {
    return std::string(kUnsupportedSite);
  }

  switch (platform) {
    case VideoPlatform::Youtube:
      if (!youtube_shape(*url, host)) return std::string(kYouTubeShape);
      break;
    case VideoPlatform::Twitch:
      if (!twitch_shape(*url, host)) return std::string(kTwitchShape);
      break;
    case VideoPlatform::Kick:
      if (!kick_shape(*url)) return std::string(kKickShape);
      break;
  }
  return platform;
}

}  // namespace media
