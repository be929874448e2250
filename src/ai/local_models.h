// The local language models of the catalogue (scripts/download_local_model.py) for the interface: the commands
// list_local_models, download_ai_engine (with "model-download-progress" events, cancelled through
// cancel_ai_download) and delete_local_model. After a download or a deletion the local model server is stopped
// unless an analysis uses it, so the next start loads the new state.
//
// Threads: pool threads; each call blocks until its worker has ended. The outside world comes in through
// LocalModelServices so tests can replace it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/commands.h"
#include "model/json.h"

namespace ai {

inline constexpr std::string_view kLocalModelScript = "scripts/download_local_model.py";

struct LocalModelServices {
  std::function<std::optional<std::filesystem::path>()> find_python;
  std::function<base::Result<std::filesystem::path>()> resolve_script;
  std::function<std::filesystem::path()> models_dir;                             // effective_models_dir
  std::function<base::Result<void>(const std::filesystem::path&)> check_folder;  // check_storage_folder
  std::function<void(const model::JsonValue&)> emit_progress;                    // "model-download-progress"
  std::function<bool(std::string_view reason)> stop_server_if_idle;              // stop_llm_server_if_idle
};
LocalModelServices default_local_model_services();

// The worker's list: an array of LocalModelEntry objects, passed through as printed.
base::Result<model::JsonValue> list_local_models(const LocalModelServices& services);
// The path of the worker's "complete" line, or "" when there was none (the model was already there).
base::Result<std::string> download_ai_engine(std::string_view model_key, const LocalModelServices& services);
// The megabytes freed.
base::Result<double> delete_local_model(std::string_view model_key, const LocalModelServices& services);

// The freed amount in the delete worker's output: the last line that begins with "{", its `freed_mb`; 0 when
// there is none.
double freed_megabytes(std::string_view output);

core::CommandList local_model_commands();

}  // namespace ai
