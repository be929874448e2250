#include "core/core_commands.h"

#include "core/cancel_flags.h"
#include "core/diagnostics.h"
#include "core/jobs.h"
#include "core/memory_status.h"

namespace core {

// One line per component of the application core that has commands.
void register_commands() {
  register_memory_commands();
  register_flag_commands();
  register_diagnostics_commands();
  register_job_commands();
}

}  // namespace core
