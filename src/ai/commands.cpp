#include "ai/commands.h"

#include "ai/clip_finding.h"
#include "ai/llm_server.h"
#include "ai/local_models.h"

namespace ai {

core::CommandList commands() {
  core::CommandList list = clip_finding_commands();
  for (auto* more : {&llm_server_commands, &local_model_commands}) {
    for (auto& command : more()) list.push_back(std::move(command));
  }
  return list;
}

}  // namespace ai
