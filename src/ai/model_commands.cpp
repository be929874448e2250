/*
 * Binds command names to the storage and speech model functions. The handlers are thin calls that
 * hand back what the function returns, and those that need services build a new set on each call,
 * so nothing is kept here between calls. The download and the size query are registered as async
 * commands, the others as sync ones.
 */
#include "ai/model_commands.h"

#include <optional>
#include <string>
#include <tuple>

#include "ai/speech_model.h"
#include "ai/storage.h"
#include "base/text.h"

namespace ai {
namespace {

using core::async_command;
using core::NoArgs;
using core::sync_command;
using model::field;

// A root without a value is handed on as it is, so set_storage_config decides what that means.
struct StorageRootArgs {
  std::optional<std::string> models_root;

  static constexpr std::string_view kRecordName = "StorageRootArgs";
  static constexpr auto json_fields() { return std::tuple{field("modelsRoot", &StorageRootArgs::models_root)}; }
};

// Serves check_model and download_model; model_download_size takes no size, since its script call
// is fixed to medium.
struct ModelSizeArgs {
  std::string model_size;

  static constexpr std::string_view kRecordName = "ModelSizeArgs";
  static constexpr auto json_fields() { return std::tuple{field("modelSize", &ModelSizeArgs::model_size)}; }
};

}  // namespace

core::CommandList model_commands() {
  return {
      sync_command("get_storage_config", [](const NoArgs&) { return load_storage_config(); }),
      sync_command<StorageRootArgs>("set_storage_config",
                                    [](const StorageRootArgs& args) { return set_storage_config(args.models_root); }),
      sync_command("get_effective_models_dir",
                   [](const NoArgs&) { return base::utf8_lossy(effective_models_dir().string()); }),
      sync_command("check_local_ai_model", [](const NoArgs&) { return check_local_ai_model(); })
          .replying("LocalModelCheck"),
      sync_command<ModelSizeArgs>(
          "check_model",
          [](const ModelSizeArgs& args) { return check_model(args.model_size, default_speech_model_services()); })
          .replying("ModelCheck"),
      async_command<ModelSizeArgs>(
          "download_model",
          [](const ModelSizeArgs& args) { return download_model(args.model_size, default_speech_model_services()); }),
      async_command("model_download_size",
                    [](const NoArgs&) { return model_download_size(default_speech_model_services()); }),
  };
}

}  // namespace ai
