/*
 * Judges a path by its text alone, without touching the file system.
 */
#include "core/path_rules.h"

namespace core {

std::string relative_path_text(std::string_view path) { return "path must be absolute: " + std::string(path); }

std::string nul_in_path_text(std::string_view path) {
  return "path must not contain a NUL character: " + std::string(path);
}

base::Result<void> check_absolute_path(std::string_view path) {
  // Tested first, so a path starting with a slash is still refused when it holds a NUL.
  if (path.find('\0') != std::string_view::npos) return base::fail(nul_in_path_text(path));
  if (path.empty() || path.front() == '/') return base::ok();
  return base::fail(relative_path_text(path));
}

}  // namespace core
