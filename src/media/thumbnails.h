// Pictures and playable data of a local video for the interface, inline as data URLs: one JPEG frame
// (`extract_thumbnail`) and the whole file for preview (`get_video_base64`).
//
// Thumbnails are written as thumb_{key}.jpg into a folder of the shared temporary folder that is private to
// the user (0700, owned by the user, not a link); later calls for the same key overwrite the file, and the
// file stays after the call. Call from a command or pool thread; both block while they run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "media/local_import.h"

namespace media {

inline constexpr std::string_view kThumbnailFolderName = "reelvane-thumbnails";
inline constexpr std::string_view kJpegDataUrlPrefix = "data:image/jpeg;base64,";
inline constexpr std::string_view kMp4DataUrlPrefix = "data:video/mp4;base64,";
inline constexpr std::uint64_t kPreviewSizeLimit = 524'288'000;  // 500 MiB; a file of exactly this size passes

inline constexpr std::string_view kThumbnailMissing = "Failed to extract thumbnail";
inline constexpr std::string_view kPreviewTooLarge = "File too large for preview (>500MB)";

// The number of UTF-8 bytes of the path text plus the sum of their values: "abc" -> 297.
std::uint64_t thumbnail_key(std::string_view file_path);
// <temporary folder>/reelvane-thumbnails.
std::filesystem::path thumbnail_folder();

// One frame takes ffmpeg well under a second; a run that lasts this long is stuck (a pipe, a dead mount) and
// counts as a failed run.
inline constexpr std::chrono::seconds kThumbnailTimeLimit{120};

struct ThumbnailTools {
  std::function<std::optional<std::filesystem::path>()> find_ffmpeg;  // default: core::find_ffmpeg
  std::filesystem::path folder;                                       // default: thumbnail_folder()
  std::chrono::milliseconds time_limit = kThumbnailTimeLimit;         // per ffmpeg run
  ThumbnailMemo* memo = nullptr;  // pictures kept for unchanged files; none: every call runs ffmpeg
};
ThumbnailTools default_thumbnail_tools();

// One frame at 5 s (at 1 s when that run fails or writes no new picture) as "data:image/jpeg;base64,...". The
// "thumbnail" stage is announced before ffmpeg runs; a picture in the tools' memo for the unchanged file is
// answered without a run (media/local_import.h), and one that this call's runs wrote is kept there.
// Errors: the runtime-incomplete video text, a device, FIFO or socket's refusal (special_file_refusal, before
// ffmpeg runs), "Failed to run ffmpeg: {}", kThumbnailMissing (also when the private folder cannot be had),
// "Failed to read thumbnail: {}".
base::Result<std::string> extract_thumbnail(const std::string& file_path,
                                            const ThumbnailTools& tools = default_thumbnail_tools());

// The whole file as "data:video/mp4;base64,...". Errors: "Failed to open video: {}", "Failed to get metadata:
// {}", kPreviewTooLarge, "Failed to read video: {}" ({} the system's text; a folder's is "Failed to read video:
// Is a directory (os error 21)"). Only a regular file is read: a device, FIFO or socket fails at once with
// "Failed to open video: not a regular file (...)".
base::Result<std::string> video_base64(const std::string& path, std::uint64_t size_limit = kPreviewSizeLimit);

}  // namespace media
