// Deleting folder trees without ever following a link out of them.
// Any thread; blocking file-system calls.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// Removes the entry `name` of the folder `parent`, with everything below it when it is a folder. `name` is one
// path component (not empty, ".", ".." and without "/"). The parent folder is opened once and everything is
// removed relative to the folders opened from it, each opened without following a link: a link anywhere below
// is removed itself, never what it points at, and a folder swapped for a link while the removal runs is not
// followed either. A missing entry is no error. Error: the first failure met (the rest is still attempted).
std::error_code remove_tree_at(const std::filesystem::path& parent, std::string_view name);

// Appends the names in the open folder `fd` (without "." and "..") to `names`; the descriptor stays open and
// its own position is not moved. Error: the system's error of the listing (the names read so far stay).
std::error_code list_folder_names(int fd, std::vector<std::string>& names);

// True when `path`, as written, has a "." or ".." component; a trailing separator is not one.
bool has_dot_component(const std::filesystem::path& path);

}  // namespace platform
