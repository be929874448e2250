// The commands of the models folder and the speech model: get_storage_config, set_storage_config,
// get_effective_models_dir, check_local_ai_model, check_model, download_model and model_download_size.
// Any thread; normally called once at start-up.
#pragma once

#include "core/commands.h"

namespace ai {

core::CommandList model_commands();

}  // namespace ai
