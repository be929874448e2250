// Where downloaded models live: the storage setting (storage.json), the one models folder that every model user
// is given (effective_models_dir), the write test of a candidate folder, the move of local models when the
// folder changes, the uninstaller's list of extra folders, and the local-model presence check.
//
// Folders on Linux: the application data folder is <local data>/reelvane ($XDG_DATA_HOME, else
// ~/.local/share; "." when neither can be named), holding storage.json and extra_paths_to_wipe.txt; the default
// models folder is <application data>/models; the legacy models folder is ~/.cache/reelvane/models, used only
// while no root was ever chosen.
//
// Everything runs on the caller's thread and reads storage.json afresh at each call. set_storage_config may
// copy gigabytes across file systems before it answers.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"
#include "model/json.h"
#include "model/records_media.h"

namespace ai {

std::filesystem::path app_data_dir();
std::filesystem::path storage_json_path();
std::filesystem::path wipe_list_path();  // extra_paths_to_wipe.txt
std::optional<std::filesystem::path> legacy_models_dir();

// A missing, unreadable or malformed storage.json reads as no root.
model::StorageConfig load_storage_config();
// <trimmed root>/models when a non-blank root is set, else <base>/reelvane/models.
std::filesystem::path models_dir_for_config(const model::StorageConfig& config, const std::filesystem::path& base);
// True when the folder lists an entry whose extension is exactly "gguf".
bool models_dir_has_gguf(const std::filesystem::path& folder);
// The models folder in force: the configured or default folder; the legacy folder only when no root was ever
// set, the default folder holds no model and the legacy folder does.
std::filesystem::path effective_models_dir();

// The file-system steps of the write test, replaceable in tests (a full disk cannot be made on demand).
struct StorageProbeOps {
  std::function<std::error_code(const std::filesystem::path&)> create_dirs;
  // Creates `file` (failing when it exists, never through a link), writes `content`, flushes it to the disk.
  std::function<std::error_code(const std::filesystem::path& file, std::string_view content)> write_new_file;
};
StorageProbeOps real_storage_probe_ops();

// Storage error texts: "[permission] ...", "[disk_full] ...", "[storage] ...".
std::string storage_error_text(const std::error_code& error);

// Creates the folder and writes and removes a probe file in it. Error: the storage error text of the failure.
base::Result<void> check_storage_folder(const std::filesystem::path& folder,
                                        const StorageProbeOps& ops = real_storage_probe_ops());

// The body of `set_storage_config`: tests the new folder, stores the setting atomically, rewrites the wipe list
// and moves local models (*.gguf) to the new folder; a failed move is reported on standard error only. A blank
// root is the default folder; a relative one is refused with a "[storage] " text that names it, since it would
// name another folder for every working folder the application starts in.
base::Result<model::StorageConfig> set_storage_config(const std::optional<std::string>& models_root,
                                                      const StorageProbeOps& ops = real_storage_probe_ops());

// The reply of `check_local_ai_model`: {"found", "model_name", "size_mb", "path" (only when found)}.
model::JsonValue check_local_ai_model();
// "Gemma 4", "Gemma 3", "Gemma", "Qwen", "DeepSeek", "Mistral", "Llama", "Phi" or "Local AI".
std::string_view local_model_family(std::string_view file_name);

}  // namespace ai
