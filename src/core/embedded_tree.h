// The worker scripts carried inside the executable: a read-only tree of folders and files built from the
// `scripts` source folder by the build (cmake/scripts.cmake). Immutable after first use; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace core {

struct EmbeddedEntry {
  enum class Kind { File, Folder };
  Kind kind = Kind::File;
  // Relative to the tree's root with forward slashes, the whole way from the root ("templates/a.html").
  // The root is a folder with an empty path.
  std::string path;
  std::string_view contents;           // files: the bytes, with static storage (or owned by a test)
  std::vector<EmbeddedEntry> entries;  // folders: in byte-wise order of their names, folders and files mixed
};

// The application's embedded `scripts` tree.
const EmbeddedEntry& embedded_scripts_root();
// The stamp of that tree as computed by the build; embedded_tree_stamp(embedded_scripts_root()) equals it.
std::string_view embedded_scripts_build_stamp();

}  // namespace core
