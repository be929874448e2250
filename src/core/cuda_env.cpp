#include "core/cuda_env.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/process.h"

namespace core {

// GPU support cannot be installed yet, so no child gets GPU variables.
void apply_cuda_env(Command& command) { (void)command; }

void apply_cuda_library_path(Command& command) {
  static constexpr std::array<std::string_view, 3> kLibraryFolders{"nvidia/cublas/lib", "nvidia/cudnn/lib",
                                                                   "nvidia/cuda_runtime/lib"};
  const auto cuda_dir = command.env_value("REELVANE_CUDA_DIR");
  if (!cuda_dir || cuda_dir->empty()) return;
  std::string value;
  for (std::string_view folder : kLibraryFolders) {
    if (!value.empty()) value += ':';
    value += (std::filesystem::path(*cuda_dir) / folder).string();
  }
  if (const auto existing = command.env_value("LD_LIBRARY_PATH"); existing && !existing->empty()) {
    value += ':' + *existing;
  }
  command.env("LD_LIBRARY_PATH", value);
}

}  // namespace core
