// The clip file of an upload: the checks made before any network work, with their fixed texts. The upload
// itself streams the file from disk (HttpRequest::file), so a large clip is never held in memory.
// Any thread; each call is one or two file-system calls.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace accounts {

// The size of the clip at `path`: "video file does not exist: {path}" when it has no metadata, "stat file: {}"
// when a second look fails, "Video file is empty." for 0 bytes.
base::Result<std::uint64_t> video_file_size(const std::string& path);

// Whether the clip can be opened for reading: "read video: {}" with the system's description when not.
base::Result<void> check_video_readable(const std::string& path);

}  // namespace accounts
