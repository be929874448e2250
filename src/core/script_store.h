// The embedded script store: unpacks the embedded scripts tree (core/embedded_tree.h) into the runtime-scripts
// folder, repairs unpacked files that are missing or damaged, and tells which file on disk stands for a
// resource name. Names starting with "scripts/" (or "scripts\") come from the embedded tree, any other name
// from the application's resource folder (the folder of the executable, which holds `runtime/`).
//
// Runtime-scripts folder: {local data}/Reelvane/runtime-scripts/{stamp}, or the same below a private folder of
// the temporary folder when no local data folder can be named. The stamp (16 hex digits of a SHA-256 over the
// tree) changes with any byte or path of the tree, so each build unpacks into its own folder.
//
// An unpacked file counts as intact only when its content equals the embedded one. Files are written to a
// temporary file of a unique name and renamed into place, so no reader ever sees a half-written script, also
// while several threads repair the same file.
//
// Any thread. The process-wide functions unpack once (the first caller unpacks, concurrent callers wait).
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/embedded_tree.h"

namespace core {

// 16 lowercase hex digits.
std::string embedded_tree_stamp(const EmbeddedEntry& root);

enum class WriteOutcome { Written, Unchanged };
// Writes `contents` to `target` unless it already holds exactly these bytes. Errors: "invalid script path {}",
// "cannot create {}: {}", "cannot write {}: {}", "cannot replace {}: {}".
base::Result<WriteOutcome> write_embedded_file(std::string_view contents, const std::filesystem::path& target);

struct ExtractionCounts {
  std::size_t written = 0;
  std::size_t failed = 0;
  std::optional<std::string> first_failure;
};
// Writes every file of `folder`, and recursively of its sub-folders, below `target_root`.
void extract_embedded_dir(const EmbeddedEntry& folder, const std::filesystem::path& target_root,
                          ExtractionCounts& counts);

// One tree unpacked into one folder; the process-wide store below is one of these.
class ScriptStore {
 public:
  // `base` is the folder that receives the stamp folder ({local data}/Reelvane/runtime-scripts);
  // `resource_dir` is where other names are looked up (empty: core::resource_dir() at each call); `dev_dir`
  // is only named in the not-found text (empty: dev_source_dir(), read when the text is made).
  ScriptStore(const EmbeddedEntry& tree, const std::filesystem::path& base, std::filesystem::path resource_dir,
              std::filesystem::path dev_dir);

  // Unpacks the whole tree on first use (logging the outcome) and returns the runtime-scripts folder.
  const std::filesystem::path& init_runtime_scripts_dir();

  // The file for a resource name. Error: "resource not found: {name} (looked in dev path {dev}, embedded
  // scripts, and Reelvane Resource dir)" plus "; Reelvane could not write its program files: {error}" when
  // a restore ever failed. Names must be relative and free of ".." (either slash counts as a separator).
  base::Result<std::filesystem::path> resolve_resource_path(std::string_view name);

  void record_restore_error(std::string text);
  std::optional<std::string> last_restore_error() const;

 private:
  const EmbeddedEntry& tree_;
  std::filesystem::path folder_;
  std::filesystem::path resource_dir_;
  std::filesystem::path dev_dir_;
  std::once_flag unpacked_;
  mutable std::mutex restore_error_mutex_;
  std::optional<std::string> restore_error_;  // guarded by restore_error_mutex_
};

// The application's resource folder: the folder of the running executable.
std::filesystem::path resource_dir();

// The build folder the running executable lies in: the folder holding CMakeCache.txt, which is the executable's
// own (the application) or its parent (a test or benchmark executable in tests/ or bench/). Empty when the
// executable runs from elsewhere, an installation for one.
std::filesystem::path running_build_folder();
// The source checkout `build_folder` was configured from, as its CMakeCache.txt records it; empty when it records
// none. Read at run time, so that no checkout's path is compiled in: a clone in another folder then compiles from
// the compiler cache what this machine compiled already.
std::filesystem::path checkout_of_build(const std::filesystem::path& build_folder);
// Where a resource would lie in the source checkout: the checkout of the running build, or "." outside a build.
std::filesystem::path dev_source_dir();
// Points resource_dir (and so the process-wide store, when set before its first use) at another folder.
void set_resource_dir_for_tests(std::filesystem::path folder);

// The process-wide store of the application's embedded scripts.
ScriptStore& script_store();
const std::filesystem::path& init_runtime_scripts_dir();
base::Result<std::filesystem::path> resolve_resource_path(std::string_view name);

}  // namespace core
