// Known folders of the user's session on Linux, and private folders under the shared temporary folder.
// Every known folder follows the XDG variables first, so tests point them at temporary folders.
// Any thread; nothing here is cached, so a changed variable takes effect at the next call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/result.h"

namespace platform {

// Local application data ($XDG_DATA_HOME, else $HOME/.local/share). None when neither can be named.
std::optional<std::filesystem::path> local_data_dir();
// Roaming application data ($XDG_CONFIG_HOME, else $HOME/.config). None when neither can be named.
std::optional<std::filesystem::path> roaming_data_dir();
// Per-session runtime folder ($XDG_RUNTIME_DIR). None when unset or empty.
std::optional<std::filesystem::path> runtime_dir();
// The shared temporary folder ($TMPDIR, else /tmp). Always has a value.
std::filesystem::path temp_dir();
// The user's home folder ($HOME, else the password database). None when neither names one.
std::optional<std::filesystem::path> home_dir();
// The person's own folders that the session names in $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/...).
enum class UserFolder { Documents, Videos };
// The folder of that kind ("$HOME/..." expanded); none when the file names none, names the home folder itself (the
// convention's way of turning one off), or names no existing folder.
std::optional<std::filesystem::path> user_folder(UserFolder kind);
// The folder that holds the running executable (/proc/self/exe), or the current folder when unknown.
std::filesystem::path executable_dir();

// Creates `path` (and missing parents) as a folder private to this user: mode 0700, owned by the effective
// user, not a symbolic link. An existing folder that fails these checks is refused with an error text.
base::Result<void> ensure_private_dir(const std::filesystem::path& path);

}  // namespace platform
