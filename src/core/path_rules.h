// Rules for paths that arrive from the interface. A relative path would resolve against the application's
// working folder, which is no folder of the user's choosing: paths that lead to writes or deletions must be
// absolute. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/commands.h"
#include "core/result.h"

namespace core {

// "path must be absolute: {path}"
std::string relative_path_text(std::string_view path);

// Ok for an absolute path and for "" (callers give the empty path its own meaning); relative_path_text else.
Result<void> check_absolute_path(std::string_view path);

// The text argument under `key` (read as CommandArgs::text reads it), when it passes check_absolute_path;
// otherwise throws ArgumentError carrying relative_path_text, which the dispatcher answers as it stands.
std::string absolute_path_arg(const CommandArgs& args, std::string_view key);

}  // namespace core
