// The GPU environment of child processes: once GPU support is installed, every child learns where its
// libraries are (REELVANE_CUDA_DIR, REELVANE_CUDA_FLAVOR, REELVANE_CUDA_VERSION).
// Any thread; never fails.
#pragma once

namespace core {

class Command;

// Adds the GPU variables to the command when GPU support is installed; otherwise leaves it unchanged.
void apply_cuda_env(Command& command);

}  // namespace core

namespace core {

// Puts the library folders of the installed GPU support (REELVANE_CUDA_DIR's nvidia/{cublas,cudnn,
// cuda_runtime}/lib) in front of the command's LD_LIBRARY_PATH, so the worker's CUDA libraries load from
// there. Leaves a command without REELVANE_CUDA_DIR unchanged.
void apply_cuda_library_path(Command& command);

}  // namespace core
