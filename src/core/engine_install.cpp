/*
 * Reads Python's error output to find the missing engine module and words the advice for
 * installing it. missing_python_module cuts the quoted name out of the diagnostic and passes it
 * through valid_module_name, so only names made of the permitted characters can reach the message
 * of engine_install_advice. import_error_line works separately and picks one line for the log.
 */
#include "core/engine_install.h"

#include <fmt/format.h>

namespace core {
namespace {

constexpr size_t kMaxModuleName = 100;
constexpr std::string_view kNoModuleNamed = "No module named ";

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

}  // namespace

// Letters are compared as ASCII ranges, so the locale has no influence. "yt_dlp.utils" passes;
// "yt-dlp", ".utils" and an empty name do not.
std::optional<std::string> valid_module_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxModuleName || name.front() == '.' || name.back() == '.') return std::nullopt;
  for (const char c : name) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word && c != '.') return std::nullopt;
  }
  return std::string(name);
}

std::optional<std::string> missing_python_module(std::string_view diagnostic) {
  // Searches from the end, since in a chained traceback the last error is the one that stopped the
  // program.
  const size_t at = diagnostic.rfind(kNoModuleNamed);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = diagnostic.substr(at + kNoModuleNamed.size());
  // Only a quoted name has a certain end. In "No module named 'a.b'" the opening quote is
  // remembered, and the name runs to the next quote of the same kind, giving "a.b".
  if (rest.empty() || (rest.front() != '\'' && rest.front() != '"')) return std::nullopt;
  const char quote = rest.front();
  rest.remove_prefix(1);
  const size_t end = rest.find(quote);
  if (end == std::string_view::npos) return std::nullopt;
  return valid_module_name(rest.substr(0, end));
}

std::string engine_install_advice(const std::optional<std::string>& module) {
  if (module) {
    return fmt::format(
        "The engine module '{}' is missing. Run `make deps` with internet access to install it, then try again.",
        *module);
  }
  return "Run `make deps` with internet access to install Reelvane's engines, then try again.";
}

std::string import_error_line(std::string_view diagnostic) {
  std::string_view last;
  std::string_view import_line;
  size_t start = 0;
  // The <= lets the text after the last newline count as a line. For "a\nb", size 3, start goes 0,
  // 2, 4 and the loop ends; an empty diagnostic gives one blank line and so "none".
  while (start <= diagnostic.size()) {
    size_t end = diagnostic.find('\n', start);
    if (end == std::string_view::npos) end = diagnostic.size();
    const std::string_view line = trimmed(diagnostic.substr(start, end - start));
    if (!line.empty()) {
      last = line;
      if (line.find("ModuleNotFoundError") != std::string_view::npos ||
          line.find("ImportError") != std::string_view::npos || line.find(kNoModuleNamed) != std::string_view::npos) {
        // Later matches overwrite earlier ones, so the last import error wins, even when other
        // lines follow it.
        import_line = line;
      }
    }
    start = end + 1;
  }
  if (!import_line.empty()) return std::string(import_line);
  if (!last.empty()) return std::string(last);
  return "none";
}

}  // namespace core
