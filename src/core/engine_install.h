// The engines of the runtime's Python (the speech engine, the model hub client, the local AI engine, face
// tracking, yt-dlp) are installed on Linux by `make deps` from the Python package index. These are the texts
// that tell a person which engine module is missing and how to install it, in place of the installer advice
// of a packaged release. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core {

// The module of the last "No module named 'x'" in a Python diagnostic (what a ModuleNotFoundError says),
// when it is a plain dotted module name; else nothing.
std::optional<std::string> missing_python_module(std::string_view diagnostic);

// A module name as a worker reported it, when it is a plain dotted module name (at most 100 bytes).
std::optional<std::string> valid_module_name(std::string_view name);

// "The engine module 'x' is missing. Run `make deps` with internet access to install it, then try again."
// Without a module: "Run `make deps` with internet access to install Reelvane's engines, then try again."
std::string engine_install_advice(const std::optional<std::string>& module);

// The line of a Python diagnostic that tells the import error ("ModuleNotFoundError: No module named 'x'",
// "ImportError: ..."), else its last non-blank line, else "none"; for the session log.
std::string import_error_line(std::string_view diagnostic);

}  // namespace core
