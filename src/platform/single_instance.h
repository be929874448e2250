// The single-instance guard: a Unix stream socket in $XDG_RUNTIME_DIR (or in a private 0700 folder under the
// temporary folder). The first start listens on it; a later start connects, hands over its arguments and
// working folder, and learns that it should end.
//
// Threads: claim and release on the main thread. The second-start callback runs on the GTK thread (it is
// dispatched by the default main context, so only once the main loop runs).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace platform {

enum class InstanceRole { Primary, Secondary };

using SecondStartCallback = std::function<void(std::vector<std::string> args, std::string working_dir)>;

// Claims the guard named `name` (a file-name-safe identifier). Primary: this process now holds it and
// `on_second_start` runs for each later start. Secondary: a running instance accepted `args` (or is too busy to
// answer within a few seconds; it has them). A start that an ending instance leaves unanswered claims the guard.
// Errors: no usable folder for the socket, or a socket that cannot be created.
base::Result<InstanceRole> claim_single_instance(std::string_view name, const std::vector<std::string>& args,
                                                 SecondStartCallback on_second_start);

// Stops listening and removes the socket (primary only; otherwise nothing happens).
void release_single_instance();

// Where the socket of `name` lives (the folder is created privately when it falls back to temp).
base::Result<std::filesystem::path> single_instance_socket_path(std::string_view name);

}  // namespace platform
