#include "core/path_rules.h"

namespace core {

std::string relative_path_text(std::string_view path) { return "path must be absolute: " + std::string(path); }

Result<void> check_absolute_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return ok();
  return fail(relative_path_text(path));
}

std::string absolute_path_arg(const CommandArgs& args, std::string_view key) {
  std::string path = args.text(key);
  if (auto checked = check_absolute_path(path); !checked) throw ArgumentError(checked.error());
  return path;
}

}  // namespace core
