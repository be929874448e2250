// The application environment store: the environment that child processes receive.
// It starts as a copy of the process environment (taken at first use) and is changed only through these
// functions, under one mutex; nothing calls setenv while threads run. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::optional<std::string> env_get(std::string_view name);
void env_set(std::string_view name, std::string_view value);
void env_unset(std::string_view name);

// A setting read from the store: its value without the white space around it, or `fallback` when it is
// absent or blank.
std::string env_setting(std::string_view name, std::string_view fallback);

// The whole store as "NAME=value" entries, for a child's environment.
std::vector<std::string> env_snapshot();

// Forgets every change and copies the process environment again (tests only).
void env_reload_from_process();

}  // namespace platform
