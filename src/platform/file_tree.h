// Deleting folder trees without ever following a link out of them.
// Any thread; blocking file-system calls.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace platform {

// Removes the entry `name` of the folder `parent`, with everything below it when it is a folder. `name` is one
// path component (not empty, ".", ".." and without "/"). The parent folder is opened once and everything is
// removed relative to the folders opened from it, each opened without following a link: a link anywhere below
// is removed itself, never what it points at, and a folder swapped for a link while the removal runs is not
// followed either. A missing entry is no error. Error: the first failure met (the rest is still attempted).
std::error_code remove_tree_at(const std::filesystem::path& parent, std::string_view name);

// True when `path`, as written, has a "." or ".." component; a trailing separator is not one.
bool has_dot_component(const std::filesystem::path& path);

}  // namespace platform
