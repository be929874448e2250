// What the render runners need of the rest of the application, as a struct of functions: each runner's
// default_*_tools() fills it with the real locators, the script store, the project cache root and the event of
// its command; tests replace members. Any thread; the functions are called on the runner's thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "model/json.h"

namespace render {

struct RenderWorkerTools {
  std::function<std::optional<std::filesystem::path>()> find_python;
  std::function<std::optional<std::filesystem::path>()> find_ffmpeg;
  std::function<base::Result<std::filesystem::path>(std::string_view)> resolve_script;
  std::function<std::filesystem::path()> cache_root;  // the project cache root of the moment
  std::function<void(const model::JsonValue&)> emit;  // one progress line, as the command's event
};

}  // namespace render
