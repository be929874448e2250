/*
 * Pins the wording that yt-dlp failures and watchdog stops turn into, and the way raw stderr is
 * cut down to a short tail. The classifier takes a platform and raw output, so the same failure
 * family reads differently only in the platform name. Some inputs match several families at once,
 * and the table fixes which one wins. The last test passes the result of ytdlp_stderr_tail into
 * ytdlp_error_with_tail, which joins it to a message.
 */
#include <gtest/gtest.h>

#include <string>

#include "media/ytdlp_messages.h"

namespace media {
namespace {

using P = VideoPlatform;

// Rows with two matching phrases settle precedence. The first holds both "Private video" and an
// age prompt and must read as private; the last holds "Private video" and a rejected option and
// must read as an outdated yt-dlp. A rejected option therefore outranks private, which outranks
// sign-in.
TEST(YtdlpMessagesTest, ClassifiesEveryFailureFamilyInOrder) {
  struct Case {
    P platform;
    const char* output;
    // A null message means the exact text is left open and just its opening platform name is
    // checked.
    const char* message;
  } cases[] = {
      {P::Youtube, "ERROR: Private video. Sign in to confirm your age",
       "YouTube import failed because the video is private."},
      {P::Twitch, "this VIDEO IS PRIVATE", "Twitch import failed because the video is private."},
      {P::Youtube, "ERROR: Sign in to confirm your age. This video may be inappropriate",
       "YouTube import requires sign-in or age verification, which Reelvane cannot provide. Download the video "
       "through an account that has access, then import the file."},
      {P::Kick, "Login required", nullptr},
      {P::Youtube, "This video is not available in your country",
       "YouTube import failed because the video is unavailable in your region."},
      {P::Kick, "Sign in to confirm you’re NOT A BOT",
       "Kick asked to confirm this isn't a bot and blocked the download from this connection, even after Reelvane "
       "retried another way. Try again later or on a different network. If it keeps happening, download the "
       "video and import the file."},
      {P::Twitch, "ERROR: HTTP Error 429: Too Many Requests",
       "Twitch temporarily rate-limited this import. Try again later, or download the video separately and "
       "import the file."},
      {P::Youtube, "ERROR: [youtube] abc: Video unavailable",
       "YouTube import failed because the video is unavailable or has been removed."},
      {P::Twitch, "urlopen error [Errno -3] Temporary failure in name resolution",
       "Reelvane could not reach Twitch. Check your connection and try again."},
      {P::Kick, "ERROR: Unsupported URL",
       "Kick import failed because the source could not be accessed. The video may be restricted or temporarily "
       "unavailable."},
      {P::Youtube, "", nullptr},
      {P::Youtube, "\nUsage: yt-dlp [OPTIONS] URL [URL...]\n\nyt-dlp: error: no such option: --js-runtimes\n",
       "YouTube import could not start: the installed yt-dlp did not accept Reelvane's options, so it is too old or "
       "incomplete. Run `make deps` with internet access to install a current yt-dlp, then try again."},
      {P::Kick, "ERROR: Private video\nyt-dlp: error: no such option: --plugin-dirs",
       "Kick import could not start: the installed yt-dlp did not accept Reelvane's options, so it is too old or "
       "incomplete. Run `make deps` with internet access to install a current yt-dlp, then try again."},
  };
  for (const auto& c : cases) {
    const std::string message = classify_ytdlp_failure(c.platform, c.output);
    if (c.message != nullptr) {
      EXPECT_EQ(message, c.message) << c.output;
    } else {
      // Searching backwards from position 0 can match only at index 0, so this is a starts-with
      // test. Empty output takes this branch too and must still give a message naming the
      // platform.
      EXPECT_EQ(message.rfind(std::string(platform_display_name(c.platform)), 0), 0u) << message;
    }
  }
}

// "Sign in to confirm you" is also the start of "Sign in to confirm your age", so that phrase
// alone would turn age prompts into bot checks. The order of the two phrases does not matter.
TEST(YtdlpMessagesTest, BotCheckNeedsBothPhrasesInAnyCase) {
  EXPECT_TRUE(is_bot_check_error("not a bot ... SIGN IN TO CONFIRM YOU"));
  EXPECT_FALSE(is_bot_check_error("Sign in to confirm your age"));
  EXPECT_FALSE(is_bot_check_error("not a bot"));
}

TEST(YtdlpMessagesTest, WatchdogMessagesNameThePlatform) {
  EXPECT_EQ(ytdlp_watchdog_message(ImportWatchdogStop::Stalled, P::Kick),
            "Kick import stalled because no progress was received for 8 minutes. Reelvane stopped the stuck "
            "download. Check your connection and try again; if it repeats, open Help & Support and email the "
            "sanitized diagnostics.");
  // Just the opening sentence is fixed here and in the next check; the advice after it may change
  // without failing the test.
  EXPECT_EQ(ytdlp_watchdog_message(ImportWatchdogStop::MetadataStalled, P::Youtube)
                .rfind("YouTube import stalled while reading the video details, even after an automatic retry.", 0),
            0u);
  EXPECT_EQ(ytdlp_watchdog_message(ImportWatchdogStop::Total, P::Twitch)
                .rfind("Twitch import exceeded the 2 hour time limit.", 0),
            0u);
}

// The noise lines come last on purpose. They must be dropped before the twelve are counted, or
// they would take three of the places and leave errors 22 to 30. With 30 errors the window starts
// at 30 - 12 + 1 = 19.
TEST(YtdlpMessagesTest, TailKeepsTheLastTwelveRelevantLines) {
  std::string output;
  for (int i = 1; i <= 30; ++i) output += "ERROR: line " + std::to_string(i) + "\r\n";
  output += "[download]  50.0% of 3MiB\nreelvane_filepath=/a\n[download] Destination: /a\n";
  std::string expected;
  // The line feed goes before each line except the first, so the expected tail has no trailing
  // one, and the carriage returns of the input are gone.
  for (int i = 19; i <= 30; ++i) expected += (i > 19 ? "\n" : "") + std::string("ERROR: line ") + std::to_string(i);
  EXPECT_EQ(ytdlp_stderr_tail(output), expected);
  EXPECT_EQ(ytdlp_error_with_tail(ytdlp_stderr_tail(output), "Message."), "Message.\n--- yt-dlp ---\n" + expected);

  // When nothing survives the filter, the tail is empty and the message stays bare, without the
  // "--- yt-dlp ---" heading.
  const std::string only_noise = "[download]  1.0% of 3MiB\nreelvane_title=x\n[download] Destination: a.mp4\n";
  EXPECT_EQ(ytdlp_stderr_tail(only_noise), "");
  EXPECT_EQ(ytdlp_error_with_tail("", "Message."), "Message.");
}

}  // namespace
}  // namespace media
