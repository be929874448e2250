/*
 * Joins the command lists of the AI parts into one, starting from the clip-finding list and
 * appending the others in a fixed order. check_cuda_status is the one command defined here, as a
 * thin synchronous wrapper around the core function.
 */
#include "ai/commands.h"

#include "ai/api_keys.h"
#include "ai/clip_finding.h"
#include "ai/copy_alternatives.h"
#include "ai/cuda_download.h"
#include "ai/hardware.h"
#include "ai/key_check.h"
#include "ai/llm_server.h"
#include "ai/local_models.h"
#include "core/cuda_env.h"

namespace ai {

core::CommandList commands() {
  core::CommandList list = clip_finding_commands();
  for (auto* more : {&llm_server_commands, &local_model_commands}) {
    // The list returned by more() lives until the loop ends, so its commands can be moved out.
    for (auto& command : more()) list.push_back(std::move(command));
  }
  for (auto& command : api_key_commands()) list.push_back(std::move(command));
  for (auto& command : key_check_commands()) list.push_back(std::move(command));
  for (auto& command : hardware_commands()) list.push_back(std::move(command));
  for (auto& command : cuda_download_commands()) list.push_back(std::move(command));
  for (auto& command : copy_alternatives_commands()) list.push_back(std::move(command));
  list.push_back(
      core::sync_command("check_cuda_status", [](const core::NoArgs&) { return core::check_cuda_status(); }));
  return list;
}

}  // namespace ai
