#include "core/cuda_env.h"

#include "core/process.h"

namespace core {

// GPU support cannot be installed yet, so no child gets GPU variables.
void apply_cuda_env(Command& command) { (void)command; }

}  // namespace core
