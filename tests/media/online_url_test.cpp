#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "media/online_url.h"
#include "media/web_url.h"

namespace media {
namespace {

std::string outcome(std::string_view link) {
  const auto result = validate_online_video_url(link);
  if (const auto* platform = std::get_if<VideoPlatform>(&result)) return std::string(platform_id(*platform));
  return std::get<std::string>(result);
}

struct LinkCase {
  const char* link;
  std::string_view expected;  // the platform id, or the refusal
};

TEST(OnlineUrlTest, JudgesEveryLinkShape) {
  const LinkCase cases[] = {
      // Accepted shapes.
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", "youtube"},
      {"https://youtube.com/watch?feature=share&v=abc", "youtube"},
      {"https://m.youtube.com/watch?v=abc", "youtube"},
      {"https://music.youtube.com/watch?v=abc", "youtube"},
      {"https://youtu.be/abc", "youtube"},
      {"https://www.youtube.com/shorts/abc", "youtube"},
      {"https://www.youtube.com/shorts/", "youtube"},
      {"https://www.youtube.com/live/abc", "youtube"},
      {"https://www.youtube.com/embed/abc", "youtube"},
      {"HTTPS://WWW.YOUTUBE.COM/watch?v=abc", "youtube"},
      {"  https://youtu.be/abc \n", "youtube"},
      {"https://www.twitch.tv/videos/123456", "twitch"},
      {"https://www.twitch.tv/videos/", "twitch"},
      {"https://clips.twitch.tv/FunnyClipName", "twitch"},
      {"https://www.twitch.tv/somechannel/clip/FunnyClip", "twitch"},
      {"https://kick.com/streamer/clips/clip_01ABC", "kick"},
      {"https://kick.com/streamer?clip=clip_01ABC", "kick"},
      {"https://www.youtube.com./watch?v=abc", "youtube"},
      {"https://xn--80ak6aa92e.youtube.com/watch?v=abc", "youtube"},
      {"https://%79outube.com/watch?v=abc", "youtube"},
      {"https://ＹＯＵＴＵＢＥ.com/watch?v=abc", "youtube"},
      {"https:youtube.com/watch?v=abc", "youtube"},
      {"https://www.youtube.com/watch/../shorts/abc", "youtube"},
      {"https://www.youtube.com:443/watch?v=abc", "youtube"},
      // Not a link at all, or not an absolute one.
      {"", kInvalidVideoUrl},
      {"youtube.com/watch?v=abc", kInvalidVideoUrl},
      {"not a link", kInvalidVideoUrl},
      {"https://", kInvalidVideoUrl},
      {"https://www.youtube.com:99999/watch?v=abc", kInvalidVideoUrl},
      {"https://user@/watch?v=abc", kInvalidVideoUrl},
      {"https://you tube.com/watch?v=abc", kInvalidVideoUrl},
      {"https://[::1/watch", kInvalidVideoUrl},
      // Other schemes.
      {"ftp://youtube.com/watch?v=abc", kUnsupportedScheme},
      {"file:///home/user/video.mp4", kUnsupportedScheme},
      {"javascript:alert(1)", kUnsupportedScheme},
      {"data:text/html,hello", kUnsupportedScheme},
      // Credentials, whatever else the link holds.
      {"https://user@www.youtube.com/watch?v=abc", kCredentialsInUrl},
      {"https://:secret@www.youtube.com/watch?v=abc", kCredentialsInUrl},
      {"https://www.youtube.com@evil.example/watch?v=abc", kCredentialsInUrl},
      // Other sites, and look-alikes.
      {"https://vimeo.com/12345", kUnsupportedSite},
      {"https://notyoutube.com/watch?v=abc", kUnsupportedSite},
      {"https://youtube.com.evil.example/watch?v=abc", kUnsupportedSite},
      {"https://127.0.0.1/watch?v=abc", kUnsupportedSite},
      {"https://evil.example\\@youtube.com/watch?v=abc", kUnsupportedSite},
      // Wrong shapes on the right sites.
      {"https://www.youtube.com/watch?v=", kYouTubeShape},
      {"https://www.youtube.com/watch?list=abc", kYouTubeShape},
      {"https://www.youtube.com/@channel", kYouTubeShape},
      {"https://www.youtube.com/playlist?list=abc", kYouTubeShape},
      {"https://www.youtube.com/shorts", kYouTubeShape},
      {"https://youtu.be./abc", kYouTubeShape},
      {"https://youtu.be/abc/def", kYouTubeShape},
      {"https://www.twitch.tv/somechannel", kTwitchShape},
      {"https://www.twitch.tv/videos/12a", kTwitchShape},
      {"https://clips.twitch.tv./FunnyClip", kTwitchShape},
      {"https://www.twitch.tv/somechannel/clip/", kTwitchShape},
      {"https://kick.com/streamer", kKickShape},
      {"https://kick.com/video/1234", kKickShape},
      {"https://kick.com/streamer/clips/other", kKickShape},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.link), c.expected) << c.link;
}

TEST(OnlineUrlTest, MatchesDomainsOnlyAtLabelBoundaries) {
  EXPECT_TRUE(host_matches_domain("youtube.com", "youtube.com"));
  EXPECT_TRUE(host_matches_domain("www.youtube.com", "youtube.com"));
  EXPECT_FALSE(host_matches_domain("notyoutube.com", "youtube.com"));
  EXPECT_FALSE(host_matches_domain("youtube.com.evil", "youtube.com"));
}

TEST(WebUrlTest, ParsesHostsPathsAndQueriesAsBrowsersDo) {
  auto url = parse_web_url("HTTP://User:Pw@WWW.Example.COM:8080/a/./b/../c?x=1&y=a+b%21#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->username, "User");
  EXPECT_EQ(url->password, "Pw");
  EXPECT_EQ(url->host, "www.example.com");
  EXPECT_EQ(url->port, 8080);
  EXPECT_EQ(url->path_segments, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(url->fragment, "frag");
  const auto pairs = parse_form_urlencoded(*url->query);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"y", "a b!"}));

  EXPECT_EQ(parse_web_url("http://0x7f.1/")->host, "127.0.0.1");
  EXPECT_EQ(parse_web_url("http://[0:0::1]/")->host, "[::1]");
  EXPECT_EQ(parse_web_url("http://h")->path_segments, std::vector<std::string>{""});
  EXPECT_FALSE(parse_web_url("http://1.2.3.256/"));
  EXPECT_FALSE(parse_web_url("http://a%2Fb/"));
  EXPECT_EQ(parse_web_url("javascript:alert(1)")->scheme, "javascript");
}

}  // namespace
}  // namespace media
