// What the user reads when an online import fails: the failure families read from yt-dlp's output, the
// watchdog's messages, and the tail of yt-dlp's own output that follows them. Every message names the
// platform. Pure functions of their arguments; any thread.
#pragma once

#include <string>
#include <string_view>

#include "media/online_url.h"

namespace media {

// Why the watchdog stopped yt-dlp. Log lines show these names as spelled by watchdog_stop_name.
enum class ImportWatchdogStop {
  MetadataStalled,  // no output while reading the video details
  Stalled,          // no output during the download
  Total,            // the attempt's time limit
};
std::string_view watchdog_stop_name(ImportWatchdogStop stop);  // "MetadataStalled", "Stalled", "Total"

// True when the text (lower-cased in full Unicode) holds both "sign in to confirm you" and "not a bot".
bool is_bot_check_error(std::string_view output);

// The message for a failed run, chosen by the phrases of yt-dlp's combined output (first family that
// matches: yt-dlp's usage answer (an installation problem), private, sign-in or age, region, bot check, rate
// limit, removed, network, anything else).
std::string classify_ytdlp_failure(VideoPlatform platform, std::string_view combined_output);

std::string ytdlp_watchdog_message(ImportWatchdogStop stop, VideoPlatform platform);

// The last 12 lines of the combined output that pass is_ytdlp_tail_line, trimmed, joined with "\n".
std::string ytdlp_stderr_tail(std::string_view combined_output);

// The message alone for an empty tail, else message + "\n--- yt-dlp ---\n" + tail.
std::string ytdlp_error_with_tail(std::string_view tail, std::string_view message);

}  // namespace media
