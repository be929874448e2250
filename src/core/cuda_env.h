// The GPU environment of child processes: once GPU support is installed, every child learns where its
// libraries are (REELVANE_CUDA_DIR, REELVANE_CUDA_FLAVOR, REELVANE_CUDA_VERSION).
// Any thread; never fails.
#pragma once

namespace core {

class Command;

// Adds the GPU variables to the command when GPU support is installed; otherwise leaves it unchanged.
void apply_cuda_env(Command& command);

}  // namespace core
