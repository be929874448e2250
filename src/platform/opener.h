// Hands addresses and folders to the desktop's default handlers (xdg-open, else gio open). Nothing is ever
// executed through here: links pass only for http, https, mailto and tel, and paths only as folders.
// Any thread; the handler is started without waiting for it.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace platform {

// True for http://, https://, mailto: and tel: addresses (scheme case-insensitive) without control characters.
bool is_openable_url(std::string_view url);

// Opens `url` with the default handler. Refuses other schemes with
// "the opener only opens http, https, mailto and tel addresses".
base::Result<void> open_url(std::string_view url);

// Opens the folder `path` in the file manager; for an existing file, its containing folder. Fails when the path
// does not exist. `path` may be relative to the current folder.
base::Result<void> open_folder_of(std::string_view path);

}  // namespace platform
