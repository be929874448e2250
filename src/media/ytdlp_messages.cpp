/*
 * Turns the outcome of a failed import into text for the user. A failed run goes through
 * classify_ytdlp_failure, which searches yt-dlp's combined output for known phrases; a run stopped
 * by the watchdog gets its text from ytdlp_watchdog_message and needs no output. ytdlp_stderr_tail
 * picks the closing lines of the same output, and ytdlp_error_with_tail puts them below the
 * message. Nothing is kept between calls.
 */
#include "media/ytdlp_messages.h"

#include <fmt/format.h>

#include <array>
#include <deque>
#include <initializer_list>

#include "base/text.h"
#include "base/unicode.h"
#include "media/tool_text.h"
#include "media/ytdlp_output.h"

namespace media {
namespace {

// Matching is by plain, case-sensitive substring, so callers pass text that is already lower-cased
// and write the phrases in lower case. An empty text matches none of the phrases used here.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  for (const auto phrase : phrases) {
    if (text.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string_view watchdog_stop_name(ImportWatchdogStop stop) {
  switch (stop) {
    case ImportWatchdogStop::MetadataStalled: return "MetadataStalled";
    case ImportWatchdogStop::Stalled: return "Stalled";
    case ImportWatchdogStop::Total: return "Total";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so the function
  // still needs a result here.
  return "Total";
}

// Both phrases are required because the first alone also fits "sign in to confirm your age", which
// is an age check. Leaving out the text between them makes the match independent of how the
// apostrophe in "you're" is written.
bool is_bot_check_error(std::string_view output) {
  const std::string lower = base::unicode_lower(output);
  return lower.find("sign in to confirm you") != std::string::npos && lower.find("not a bot") != std::string::npos;
}

std::string classify_ytdlp_failure(VideoPlatform platform, std::string_view combined_output) {
  const std::string_view name = platform_display_name(platform);
  // ASCII lower-casing is enough for the phrases below, which are all ASCII. The order of the
  // tests matters, since one output can hold phrases of several families and the first match
  // returns.
  const std::string lower = base::ascii_lower(combined_output);
  // yt-dlp's usage answer (exit code 2): it refused the application's options, so the installed release is too
  // old or broken. No video was asked for; the person's way forward is a current yt-dlp.
  if (contains_any(lower, {"usage: yt-dlp [options]", "yt-dlp: error:", "error: no such option"})) {
    return fmt::format(
        "{} import could not start: the installed yt-dlp did not accept Reelvane's options, so it is too old or "
        "incomplete. Run `make deps` with internet access to install a current yt-dlp, then try again.",
        name);
  }
  if (contains_any(lower, {"private video", "video is private"})) {
    return fmt::format("{} import failed because the video is private.", name);
  }
  // "sign in to confirm you're not a bot" does not contain "sign in to confirm your age", so that
  // sentence passes this test and reaches the bot check below.
  if (contains_any(lower, {"sign in to confirm your age", "age-restricted", "age restricted", "login required"})) {
    return fmt::format(
        "{} import requires sign-in or age verification, which Reelvane cannot provide. Download the video "
        "through an account that has access, then import the file.",
        name);
  }
  // Must come before the test for removed videos: "Video unavailable. Not available in your
  // country" holds phrases of both families, and the region is the more useful answer.
  if (contains_any(lower, {"not available in your country", "not available in your region", "geo-restricted",
                           "geo restricted"})) {
    return fmt::format("{} import failed because the video is unavailable in your region.", name);
  }
  // Takes the output as it came, because is_bot_check_error does its own lower-casing.
  if (is_bot_check_error(combined_output)) {
    return fmt::format(
        "{} asked to confirm this isn't a bot and blocked the download from this connection, even after Reelvane "
        "retried another way. Try again later or on a different network. If it keeps happening, download the "
        "video and import the file.",
        name);
  }
  if (contains_any(lower, {"http error 429", "too many requests"})) {
    return fmt::format(
        "{} temporarily rate-limited this import. Try again later, or download the video separately and import "
        "the file.",
        name);
  }
  if (contains_any(lower, {"video unavailable", "this video has been removed", "requested content is not available",
                           "no longer available"})) {
    return fmt::format("{} import failed because the video is unavailable or has been removed.", name);
  }
  if (contains_any(lower,
                   {"timed out", "temporary failure in name resolution", "connection reset", "connection refused",
                    "unable to connect", "network is unreachable", "certificate verify failed"})) {
    return fmt::format("Reelvane could not reach {}. Check your connection and try again.", name);
  }
  // Also the answer for empty output, as no phrase can be found in it.
  return fmt::format(
      "{} import failed because the source could not be accessed. The video may be restricted or temporarily "
      "unavailable.",
      name);
}

std::string ytdlp_watchdog_message(ImportWatchdogStop stop, VideoPlatform platform) {
  const std::string_view name = platform_display_name(platform);
  // The time limits in these texts are fixed words, not values passed in, so they have to be kept
  // in step with the limits that the watchdog applies. Total leaves the switch and shares the
  // final return with any value outside the enumerators.
  switch (stop) {
    case ImportWatchdogStop::MetadataStalled:
      return fmt::format(
          "{} import stalled while reading the video details, even after an automatic retry. Reelvane stopped it. "
          "Check your connection, VPN, or firewall and try again; if it repeats, open Help & Support and email "
          "the sanitized diagnostics.",
          name);
    case ImportWatchdogStop::Stalled:
      return fmt::format(
          "{} import stalled because no progress was received for 8 minutes. Reelvane stopped the stuck download. "
          "Check your connection and try again; if it repeats, open Help & Support and email the sanitized "
          "diagnostics.",
          name);
    case ImportWatchdogStop::Total: break;
  }
  return fmt::format(
      "{} import exceeded the 2 hour time limit. Reelvane stopped the download instead of leaving it running "
      "indefinitely. Try a shorter source or download the video separately and import the file.",
      name);
}

std::string ytdlp_stderr_tail(std::string_view combined_output) {
  constexpr size_t kTailLines = 12;
  std::deque<std::string> kept;
  size_t start = 0;
  // With "<=", text after the last line feed is visited too. For "a\nb" (size 3) start goes 0, 2,
  // 4 and the loop ends; for "a\n" the last pass sees an empty line, which the filter drops.
  while (start <= combined_output.size()) {
    size_t end = combined_output.find('\n', start);
    if (end == std::string_view::npos) end = combined_output.size();
    if (auto line = is_ytdlp_tail_line(combined_output.substr(start, end - start))) {
      kept.emplace_back(*line);
      // Only lines that passed the filter count towards the limit. If 15 pass, the first three are
      // pushed out and the 4th to 15th remain, in order.
      if (kept.size() > kTailLines) kept.pop_front();
    }
    start = end + 1;
  }
  std::string tail;
  for (const auto& line : kept) {
    // An empty tail means that no line was added yet, since is_ytdlp_tail_line never returns an
    // empty line.
    if (!tail.empty()) tail.push_back('\n');
    tail += line;
  }
  return tail;
}

// Both parameters have the same type, so the compiler does not notice swapped arguments: the tail
// comes first, although it is printed last.
std::string ytdlp_error_with_tail(std::string_view tail, std::string_view message) {
  if (tail.empty()) return std::string(message);
  return fmt::format("{}\n--- yt-dlp ---\n{}", message, tail);
}

}  // namespace media
