// The online import: downloads one YouTube, Twitch or Kick video into the active project's cache folder with
// yt-dlp and answers with the file, its title, its duration and its platform (`import_online_video`).
//
// One import checks the link, finds yt-dlp and ffmpeg (and for YouTube the runtime's Node and token helper),
// then runs yt-dlp as a child in its own process group, at most three times: once, once more when the first
// run stalled while reading the video details, and once more per import when YouTube asked for a bot check.
// Two reader threads per run interpret yt-dlp's output (media/ytdlp_output.h); a watchdog on the calling
// thread stops a run that stalls or runs too long. `abort_online_video_download` (core/jobs.h) stops the run
// through the process-wide abort flag and id slot.
//
// Call run_online_video_import from a pool thread: it blocks for the whole download. The argument and file
// choice rules are pure functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "media/online_url.h"
#include "media/ytdlp_messages.h"
#include "model/records_reply.h"

namespace media {

inline constexpr std::string_view kYtdlpNotFound = "yt-dlp not found. Install with: pip install yt-dlp";
inline constexpr std::string_view kNodeMissing =
    "Reelvane's bundled YouTube JavaScript runtime is missing. Reinstall the latest Reelvane version and try "
    "again.";
inline constexpr std::string_view kNoReportedFileFound =
    "yt-dlp finished without reporting a file path, and no supported video was found in the download folder.";
inline constexpr std::string_view kReportedFileMissing =
    "yt-dlp finished, but the downloaded file isn't where it said and no video was found in the download "
    "folder. The download may have failed or the file may have been moved.";
inline constexpr std::string_view kBotCheckPlayerClients = "youtube:player_client=mweb,android_vr,web_embedded";

// Resource names of the YouTube helpers in the runtime folder.
inline constexpr std::string_view kNodeResource = "runtime/node/bin/node";
inline constexpr std::string_view kYtdlpPluginsResource = "runtime/yt-dlp-plugins";
inline constexpr std::string_view kTokenHelperResource = "runtime/bgutil-server";

// The watchdog's limits; tests shorten them.
struct WatchdogLimits {
  std::chrono::milliseconds period{500};
  std::chrono::milliseconds attempt_limit{std::chrono::hours(2)};
  std::chrono::milliseconds metadata_stall{std::chrono::seconds(180)};
  std::chrono::milliseconds stall{std::chrono::seconds(480)};
  std::chrono::milliseconds output_wait{std::chrono::seconds(10)};  // for the readers' texts, twice at most
};

// The verdict for one watchdog check: the attempt's time limit first, then a stall while reading the video
// details (no "[download]", merge or ffmpeg line yet), then a stall at any stage.
std::optional<ImportWatchdogStop> watchdog_verdict(std::chrono::milliseconds elapsed,
                                                   std::chrono::milliseconds inactive, bool reading_details,
                                                   const WatchdogLimits& limits);

// "node:" followed by the path.
std::string ytdlp_js_runtime_arg(const std::filesystem::path& node);
// "--no-plugin-dirs", "--plugin-dirs", <plugins>, "--extractor-args",
// "youtubepot-bgutilscript:server_home=<home>"; none when the home path holds "," or ";".
std::optional<std::vector<std::string>> ytdlp_token_helper_args(const std::filesystem::path& plugins,
                                                                const std::filesystem::path& home);

// Everything one yt-dlp run is given.
struct YtdlpRunPlan {
  std::optional<std::string> js_runtime_arg;   // YouTube with Node
  std::vector<std::string> token_helper_args;  // YouTube with the token helper, else empty
  bool bot_check_retry = false;                // adds the other player clients
  std::string ffmpeg;                          // absolute path
  std::filesystem::path download_folder;
  std::string link;  // exactly as received
};
// The argument list, in order; the link comes last, after "--".
std::vector<std::string> ytdlp_arguments(const YtdlpRunPlan& plan);
// download_folder/"%(title)s.%(ext)s", with "%" of the folder's own name doubled so that yt-dlp keeps it.
std::string ytdlp_output_template(const std::filesystem::path& download_folder);

// The video yt-dlp left in `folder` when it reported none (or a path that does not exist): files with a video
// extension (mp4, mkv, mov, m4v, webm, any letter case) of at least 1,000,000 bytes, created or written no
// earlier than 60 s before the import started; the latest written wins.
std::optional<std::filesystem::path> newest_downloaded_video(const std::filesystem::path& folder,
                                                             std::chrono::system_clock::time_point import_start);

// yt-dlp: the runtime folder's, else the user's own installation (~/.local/bin), else one in the working
// folder, else "yt-dlp" when "yt-dlp --version" answers on the search path. Searched anew every call.
std::optional<std::filesystem::path> find_ytdlp();

// What the import needs from outside; tests replace parts of it.
struct ImportTools {
  std::function<std::optional<std::filesystem::path>()> find_ytdlp;
  std::function<std::optional<std::filesystem::path>()> find_ffmpeg;
  std::function<base::Result<std::filesystem::path>(std::string_view)> resolve_resource;
  std::function<base::Result<std::filesystem::path>()> cache_root;  // the active project's cache folder
  WatchdogLimits limits;
};
ImportTools default_import_tools();

// The `import_online_video` body: checks the link, then downloads it.
base::Result<model::OnlineVideo> run_online_video_import(std::string_view link,
                                                         const ImportTools& tools = default_import_tools());
// The download of an already checked link for `platform`.
base::Result<model::OnlineVideo> download_online_video(VideoPlatform platform, std::string_view link,
                                                       const ImportTools& tools = default_import_tools());

}  // namespace media
