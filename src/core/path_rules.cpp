#include "core/path_rules.h"

namespace core {

std::string relative_path_text(std::string_view path) { return "path must be absolute: " + std::string(path); }

base::Result<void> check_absolute_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return base::ok();
  return base::fail(relative_path_text(path));
}

}  // namespace core
