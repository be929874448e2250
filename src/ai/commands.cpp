#include "ai/commands.h"

#include "ai/clip_finding.h"

namespace ai {

core::CommandList commands() {
  core::CommandList list = clip_finding_commands();
  return list;
}

}  // namespace ai
