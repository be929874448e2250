/*
 * Picks one of two CUDA flavours from what nvidia-smi reports, checks whether that flavour is
 * completely installed in its own folder, and passes the result to child processes through
 * environment variables. The choice runs from query_nvidia_smi through cuda_flavor_for_query, and
 * cuda_install_status then compares the folder with the chosen flavour. Nothing is cached, so each
 * choice starts nvidia-smi again. apply_cuda_env sets the folder variable first, because the
 * library path step reads it back from the command.
 */
#include "core/cuda_env.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "base/file_read.h"
#include "base/text.h"
#include "base/unicode.h"
#include "core/process.h"
#include "platform/env_store.h"
#include "platform/folders.h"

// The published archives' digests; a release build passes the real values (-DREELVANE_CUDA_...=...).
#ifndef REELVANE_CUDA_LEGACY_SHA256_DEFAULT
#define REELVANE_CUDA_LEGACY_SHA256_DEFAULT "9a0c1e2b7f8d4c3a6b5e0f1d2c3b4a59687766554433221100ffeeddccbbaa99"
#endif
#ifndef REELVANE_CUDA_BLACKWELL_SHA256_DEFAULT
#define REELVANE_CUDA_BLACKWELL_SHA256_DEFAULT "4b6d8f0a2c4e6a8c0e2a4c6e8a0c2e4a6c8e0a2c4e6a8c0e2a4c6e8a0c2e4a6c"
#endif
#ifndef REELVANE_CUDA_DOWNLOAD_BASE_DEFAULT
#define REELVANE_CUDA_DOWNLOAD_BASE_DEFAULT "https://downloads.reelvane.app"
#endif

namespace core {
namespace fs = std::filesystem;

namespace {

// A 32-bit float written in decimal (sign, digits, point, exponent, or inf/nan); the whole text must be used.
std::optional<float> parse_float(std::string_view text) {
  // Without this check an empty text would pass as 0, since strtof stops at the start and that is
  // also the end.
  if (text.empty()) return std::nullopt;
  const std::string copy(text);
  char* end = nullptr;
  const float value = std::strtof(copy.c_str(), &end);
  // Trailing characters reject the text, so "12.0abc" is no number. A value too large for a float
  // comes back as infinity, not as a failure.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  if (copy.find_first_of("xX") != std::string::npos) return std::nullopt;  // no hexadecimal floats
  return value;
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error) && !error;
}

// An unreadable, non-UTF-8 or blank marker counts as no version. Trimming lets a marker of "12.4"
// plus a newline match the version "12.4".
std::optional<std::string> read_marker(const fs::path& folder) {
  auto read = base::read_regular_file(folder / kCudaVersionMarker, base::kMarkerFileSizeLimit);
  if (!read) return std::nullopt;
  const std::string& bytes = *read;
  if (!base::is_valid_utf8(bytes)) return std::nullopt;
  const std::string_view trimmed = base::trim_unicode_whitespace(bytes);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Without a local data folder the paths become relative to the current directory.
fs::path local_data_base() { return platform::local_data_dir().value_or(fs::path(".")); }

}  // namespace

// The version must equal the marker's text exactly, so changing it here makes existing
// installations report as not installed.
CudaFlavor legacy_cuda_flavor() {
  return CudaFlavor{"legacy",
                    "12.4",
                    "/cuda/cuda-deps-12.4.zip",
                    platform::env_setting(kCudaLegacySha256Variable, REELVANE_CUDA_LEGACY_SHA256_DEFAULT),
                    {"nvidia", "llama_cpp"},
                    false};
}

// Needs two more folders than the legacy flavour, and is_blackwell sends it to a separate
// directory, so both flavours can be present at once.
CudaFlavor blackwell_cuda_flavor() {
  return CudaFlavor{"blackwell",
                    "12.9-blackwell",
                    "/cuda/cuda-deps-12.9-blackwell.zip",
                    platform::env_setting(kCudaBlackwellSha256Variable, REELVANE_CUDA_BLACKWELL_SHA256_DEFAULT),
                    {"nvidia", "llama_cpp", "ctranslate2", "faster_whisper"},
                    true};
}

std::string cuda_download_base() {
  // Trailing slashes are dropped because the flavours' archive paths begin with one, and joining
  // them would double it.
  std::string base = platform::env_setting(kCudaDownloadBaseVariable, REELVANE_CUDA_DOWNLOAD_BASE_DEFAULT);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// Only the first line counts, so with several GPUs the first one listed decides. "12.0, X" gives
// blackwell by capability; "9.0, rtx 5070" gives it by name after upper-casing; "8.9, X" gives
// legacy.
CudaFlavor cuda_flavor_for_query(const std::optional<std::string>& nvidia_smi_output) {
  if (!nvidia_smi_output) return legacy_cuda_flavor();
  const std::string_view line = base::trim_ascii_whitespace(base::first_line(*nvidia_smi_output));
  const size_t comma = line.find(',');
  if (line.empty() || comma == std::string_view::npos) return legacy_cuda_flavor();
  const auto capability = parse_float(base::trim_ascii_whitespace(line.substr(0, comma)));
  // An unreadable capability ends in legacy at once, without looking at the name.
  if (!capability) return legacy_cuda_flavor();
  if (!std::isnan(*capability) && *capability >= 12.0f) return blackwell_cuda_flavor();
  std::string name(base::trim_ascii_whitespace(line.substr(comma + 1)));
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (name.find("RTX 50") != std::string::npos || name.find("RTX50") != std::string::npos) {
    return blackwell_cuda_flavor();
  }
  return legacy_cuda_flavor();
}

CudaFlavor choose_cuda_flavor() {
  // The field order is what the parser relies on: capability before the comma, name after it. With
  // noheader the first line is already a GPU.
  return cuda_flavor_for_query(query_nvidia_smi({"--query-gpu=compute_cap,name", "--format=csv,noheader,nounits"}));
}

std::optional<std::string> query_nvidia_smi(const std::vector<std::string>& arguments) {
  // Not hidden_command: that would ask for the GPU environment, and so run nvidia-smi, again.
  Command command("nvidia-smi");
  command.args(arguments);
  auto output = run_captured(std::move(command), kNvidiaSmiTimeLimit);
  // Output of a run that timed out or failed is dropped, even if some text arrived.
  if (!output || output->timed_out || !output->status.success()) return std::nullopt;
  return std::move(output->stdout_text);
}

fs::path cuda_dir() { return local_data_base() / "reelvane" / "cuda"; }
fs::path cuda_blackwell_dir() { return local_data_base() / "reelvane" / "cuda-blackwell"; }
fs::path cuda_flavor_dir(const CudaFlavor& flavor) { return flavor.is_blackwell ? cuda_blackwell_dir() : cuda_dir(); }

model::CudaStatus cuda_install_status(const CudaFlavor& flavor) {
  const fs::path folder = cuda_flavor_dir(flavor);
  model::CudaStatus status;
  status.installed_version = read_marker(folder);
  bool entries_present = true;
  for (const std::string& entry : flavor.required_entries) {
    if (!is_folder(folder / entry)) {
      entries_present = false;
      break;
    }
  }
  // Folders and version must both match. A marker of "12.4" beside a missing llama_cpp gives
  // installed false, while installed_version still reports "12.4".
  status.installed = entries_present && status.installed_version && *status.installed_version == flavor.version;
  status.expected_version = flavor.version;
  status.path = base::utf8_lossy(folder.string());
  status.flavor = flavor.id;
  return status;
}

model::CudaStatus check_cuda_status() { return cuda_install_status(choose_cuda_flavor()); }

void apply_cuda_env(Command& command) {
  // Only a folder that holds a complete installation of its own flavour can make the chosen flavour installed;
  // without one the answer is "not installed" whatever nvidia-smi says, so it is not asked.
  if (!cuda_install_status(legacy_cuda_flavor()).installed && !cuda_install_status(blackwell_cuda_flavor()).installed) {
    return;
  }
  const CudaFlavor flavor = choose_cuda_flavor();
  const model::CudaStatus status = cuda_install_status(flavor);
  // The earlier check passes if either flavour is installed, but the GPU may call for the other
  // one; then no variable is set.
  if (!status.installed) return;
  command.env(kCudaDirVariable, status.path);
  command.env(kCudaFlavorVariable, flavor.id);
  command.env(kCudaVersionVariable, flavor.version);
  apply_cuda_library_path(command);
}

void apply_cuda_library_path(Command& command) {
  static constexpr std::array<std::string_view, 3> kLibraryFolders{"nvidia/cublas/lib", "nvidia/cudnn/lib",
                                                                   "nvidia/cuda_runtime/lib"};
  const auto cuda_dir_value = command.env_value(kCudaDirVariable);
  if (!cuda_dir_value || cuda_dir_value->empty()) return;
  const std::string existing = command.env_value("LD_LIBRARY_PATH").value_or("");
  // Compares whole entries between colons, so "/a/lib" is not found in "/a/lib64:/b". This keeps a
  // second call from adding the same folders again.
  auto listed = [&existing](const std::string& folder) {
    std::string_view rest = existing;
    while (true) {
      const size_t colon = rest.find(':');
      if (rest.substr(0, colon) == folder) return true;
      if (colon == std::string_view::npos) return false;
      rest.remove_prefix(colon + 1);
    }
  };
  std::string value;
  for (std::string_view folder : kLibraryFolders) {
    const std::string path = (fs::path(*cuda_dir_value) / folder).string();
    if (listed(path)) continue;
    if (!value.empty()) value += ':';
    value += path;
  }
  if (value.empty()) return;
  // New folders go in front and are searched first: folder "/c" with an existing "/x" gives the
  // three "/c/nvidia/..." paths, then "/x". The colon is added only for a non-empty old value,
  // since the loader reads an empty entry as the current directory.
  if (!existing.empty()) value += ':' + existing;
  command.env("LD_LIBRARY_PATH", value);
}

}  // namespace core
