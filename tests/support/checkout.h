// Where a test finds the checkout's files and the build's outputs: the source folder and the build folder, read at
// run time, so that no test compiles a checkout's path in (a clone in another folder then compiles its tests from
// the compiler cache). ctest hands both over in RV_SOURCE_DIR and RV_BINARY_DIR; a test executable started by
// hand finds its build folder beside it (core::running_build_folder) and the checkout in that folder's
// CMakeCache.txt. A test that can find neither stops with a line that says so.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/script_store.h"

namespace testing_support {

namespace checkout_detail {
inline std::string folder_from(const char* variable, const std::filesystem::path& found) {
  if (const char* set = std::getenv(variable); set != nullptr && *set != '\0') return set;
  if (found.empty()) {
    std::fprintf(stderr, "%s is not set and this test runs outside its build folder\n", variable);
    std::abort();
  }
  return found.string();
}
}  // namespace checkout_detail

// The build folder (CMAKE_BINARY_DIR).
inline const std::string& binary_dir() {
  static const std::string folder = checkout_detail::folder_from("RV_BINARY_DIR", core::running_build_folder());
  return folder;
}

// The source checkout (CMAKE_SOURCE_DIR).
inline const std::string& source_dir() {
  static const std::string folder = checkout_detail::folder_from("RV_SOURCE_DIR", [] {
    const std::filesystem::path build = core::running_build_folder();
    return build.empty() ? build : core::checkout_of_build(build);
  }());
  return folder;
}

}  // namespace testing_support
