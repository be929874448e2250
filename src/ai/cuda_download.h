// GPU support installation: `download_cuda_libs` fetches the archive of the flavour this machine needs
// (core/cuda_env.h) from the download host into its folder as cuda-deps-download.zip, checks its SHA-256,
// empties the folder of an earlier installation, unpacks the archive and writes the marker `.cuda-version`
// last. Progress goes out as "cuda-progress" events ({stage, bytes_downloaded, bytes_total, detail}).
//
// Safety: entry names that would leave the folder are refused (both "/" and "\" separate, drive and share
// prefixes refused, checked on the normalised name); nothing is opened or removed through a symbolic link
// (the clean-up unlinks a link without touching its target; output files and folders are created beside
// links, never through them); a mismatching archive is never unpacked; a failed or cancelled run writes no
// marker, so nothing counts as installed.
//
// One download at a time per process (a second is refused at once, without an event); `cancel_cuda_download`
// sets core::cuda_download_cancel(), which ends the transfer within about a second. All functions block the
// calling pool thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/commands.h"
#include "core/cuda_env.h"

namespace ai {

inline constexpr std::string_view kCudaUserAgent = "reelvane-app/1.0.56";
inline constexpr std::string_view kCudaAlreadyRunning = "Another GPU support download is already in progress.";
inline constexpr std::string_view kCudaSupportAddress = "support@reelvane.app";

// The SHA-256 of the whole file as 64 lower-case hexadecimal characters. Errors: "open {path}: {error}",
// "read: {error}".
base::Result<std::string> file_sha256(const std::filesystem::path& path);

// The entry's path components below the destination folder ("." and ".." resolved), or none when the name is
// unsafe: a NUL, a drive or share prefix, a leading separator, or a ".." above the folder.
std::optional<std::vector<std::string>> safe_entry_components(std::string_view name);

// Deletes everything in `folder` but `keep` (the downloaded archive). A symbolic link is removed itself, never
// followed. Errors: "read cuda dir: {}", "read cuda dir entry: {}", "remove stale cuda dir {}: {}",
// "remove stale cuda file {}: {}".
base::Result<void> clear_stale_cuda_dir(const std::filesystem::path& folder, const std::filesystem::path& keep);

// Unpacks every entry of the archive into `folder`, emitting "extracting" events at most every 150 ms.
base::Result<void> extract_cuda_zip(const std::filesystem::path& archive, const std::filesystem::path& folder);

// The command's body: null on success (also when already installed), else the error text.
base::Result<void> download_cuda_libs();

core::CommandList cuda_download_commands();

}  // namespace ai
