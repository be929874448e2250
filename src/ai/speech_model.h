// The speech model commands: `check_model` (is the model of a size present), `download_model` (download it
// with progress, relayed as "model-download-progress" events) and `model_download_size` (the download size of
// the "medium" model). Each runs scripts/model_manager.py with the runtime folder's Python and the models
// folder in REELVANE_MODELS_DIR.
//
// Call from the command thread (check_model) or a pool thread (the other two); each blocks until its script
// has ended. The outside world comes in through SpeechModelServices so tests can replace it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/json.h"

namespace ai {

struct SpeechModelServices {
  std::function<std::optional<std::filesystem::path>()> find_python;
  std::function<base::Result<std::filesystem::path>()> resolve_script;           // scripts/model_manager.py
  std::function<std::filesystem::path()> models_dir;                             // effective_models_dir
  std::function<base::Result<void>(const std::filesystem::path&)> check_folder;  // check_storage_folder
  std::function<void(const model::JsonValue&)> emit_progress;                    // "model-download-progress"
};
SpeechModelServices default_speech_model_services();

// {"downloaded": bool, "path": text or null}.
base::Result<model::JsonValue> check_model(std::string_view model_size, const SpeechModelServices& services);
// The "path" of the script's last "complete" line (the model folder, or "already downloaded").
base::Result<std::string> download_model(std::string_view model_size, const SpeechModelServices& services);
// MiB, or none when the hub gave no size.
base::Result<std::optional<double>> model_download_size(const SpeechModelServices& services);

// The reading of the size action's output (its last line).
base::Result<std::optional<double>> parse_model_size_result(std::string_view output);
// The last line of a text (lines end at LF; a CR before it is dropped); "" for no output.
std::string_view last_output_line(std::string_view text);

}  // namespace ai
