// Points the shared temporary folder (TMPDIR, of this process and of the children it starts) at a folder of the
// test's own, so that whatever the code under test leaves there can be listed; the earlier value comes back at the
// end. Make it after the test's other folders (TempDir follows TMPDIR), which then stay in the usual place.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/env_store.h"
#include "support/temp_dir.h"

namespace testing_support {

struct PrivateTemporaryFolder {
  TempDir dir;
  std::optional<std::string> earlier;
  PrivateTemporaryFolder() {
    if (const char* value = std::getenv("TMPDIR")) earlier = value;
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    platform::env_reload_from_process();
  }
  ~PrivateTemporaryFolder() {
    if (earlier) {
      ::setenv("TMPDIR", earlier->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    platform::env_reload_from_process();
  }
  PrivateTemporaryFolder(const PrivateTemporaryFolder&) = delete;
  PrivateTemporaryFolder& operator=(const PrivateTemporaryFolder&) = delete;

  // Everything in the folder, at any depth, relative to it.
  std::vector<std::string> entries() const {
    std::vector<std::string> found;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(dir.path(), error), end; !error && it != end;
         it.increment(error)) {
      found.push_back(it->path().lexically_relative(dir.path()).string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  bool holds_entry_named(std::string_view prefix) const {
    const auto all = entries();
    return std::any_of(all.begin(), all.end(), [prefix](const std::string& entry) {
      return std::filesystem::path(entry).filename().string().starts_with(prefix);
    });
  }
};

}  // namespace testing_support
