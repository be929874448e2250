// GPU support: which of the two GPU library sets (flavours) this machine needs, whether it is installed, and
// the environment that every child process gets once it is (REELVANE_CUDA_DIR, REELVANE_CUDA_FLAVOR,
// REELVANE_CUDA_VERSION, and the library folders in front of LD_LIBRARY_PATH).
//
// Flavour: `blackwell` for an NVIDIA GPU of compute capability 12.0 or more or whose name holds "RTX 50",
// `legacy` for every other machine. Each flavour lives in a folder of its own under <local data>/reelvane;
// it counts as installed when its marker `.cuda-version` holds exactly its version and every required entry
// is a folder. The download command (ai/cuda_download.h) fills these folders, marker last.
//
// Any thread; nothing is cached, so an installation takes effect for the next child. nvidia-smi runs under a
// time limit (kNvidiaSmiTimeLimit); a hung driver counts as no NVIDIA GPU.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records_reply.h"

namespace core {

class Command;

inline constexpr std::chrono::milliseconds kNvidiaSmiTimeLimit{3000};
inline constexpr std::string_view kCudaVersionMarker = ".cuda-version";
inline constexpr std::string_view kCudaDownloadFileName = "cuda-deps-download.zip";
inline constexpr std::string_view kCudaDirVariable = "REELVANE_CUDA_DIR";
inline constexpr std::string_view kCudaFlavorVariable = "REELVANE_CUDA_FLAVOR";
inline constexpr std::string_view kCudaVersionVariable = "REELVANE_CUDA_VERSION";

// Settings of the maker's download host and the published archives' digests; each falls back to the build's
// default when the application environment does not set it.
inline constexpr std::string_view kCudaDownloadBaseVariable = "REELVANE_CUDA_DOWNLOAD_BASE";
inline constexpr std::string_view kCudaLegacySha256Variable = "REELVANE_CUDA_LEGACY_SHA256";
inline constexpr std::string_view kCudaBlackwellSha256Variable = "REELVANE_CUDA_BLACKWELL_SHA256";

struct CudaFlavor {
  std::string id;               // "legacy" or "blackwell"
  std::string version;          // "12.4" or "12.9-blackwell"
  std::string archive_path;     // path on the download host, e.g. "/cuda/cuda-deps-12.4.zip"
  std::string expected_sha256;  // 64 hexadecimal characters
  std::vector<std::string> required_entries;
  bool is_blackwell = false;
};

CudaFlavor legacy_cuda_flavor();
CudaFlavor blackwell_cuda_flavor();
// The download host's base address ("https://..." without a trailing slash).
std::string cuda_download_base();

// The flavour for nvidia-smi's answer to "--query-gpu=compute_cap,name": its standard output when it ran and
// exited 0, none otherwise.
CudaFlavor cuda_flavor_for_query(const std::optional<std::string>& nvidia_smi_output);
// Asks nvidia-smi (query_nvidia_smi). Never fails: any problem is `legacy`.
CudaFlavor choose_cuda_flavor();
// Runs nvidia-smi (bare name on the store's PATH, without the GPU variables of apply_cuda_env) with `arguments`
// under kNvidiaSmiTimeLimit: its standard output when it ran in time and exited 0, else none.
std::optional<std::string> query_nvidia_smi(const std::vector<std::string>& arguments);

// <local data>/reelvane/cuda and .../cuda-blackwell ("." stands for <local data> when it has no name).
std::filesystem::path cuda_dir();
std::filesystem::path cuda_blackwell_dir();
std::filesystem::path cuda_flavor_dir(const CudaFlavor& flavor);

// Reads the flavour's folder; never fails.
model::CudaStatus cuda_install_status(const CudaFlavor& flavor);
// check_cuda_status: the status of the flavour that choose_cuda_flavor picks.
model::CudaStatus check_cuda_status();

// Adds the three GPU variables, then the library folders (apply_cuda_library_path), when the chosen flavour is
// installed; otherwise leaves the command unchanged.
void apply_cuda_env(Command& command);

// Puts the library folders of the installed GPU support (REELVANE_CUDA_DIR's nvidia/{cublas,cudnn,
// cuda_runtime}/lib) in front of the command's LD_LIBRARY_PATH, so the worker's CUDA libraries load from
// there; folders already listed are not added again. Leaves a command without REELVANE_CUDA_DIR unchanged.
void apply_cuda_library_path(Command& command);

}  // namespace core
