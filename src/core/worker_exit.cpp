#include "core/worker_exit.h"

#include <string.h>

#include <cstdint>

#include <fmt/format.h>

namespace core {

std::string worker_exit_text(const ExitStatus& status) {
  if (status.code) return fmt::format("exit code {}", static_cast<std::int32_t>(*status.code));
  const char* abbreviation = ::sigabbrev_np(status.signal);
  if (abbreviation == nullptr) return fmt::format("terminated by signal {}", status.signal);
  return fmt::format("terminated by signal {} (SIG{})", status.signal, abbreviation);
}

}  // namespace core
