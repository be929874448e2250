/*
 * Turns a script tree held in memory into files and answers name lookups against them. A hash of
 * the tree picks the folder, one pass under a once-flag fills it, and each later lookup of a
 * script compares that file and its siblings with the embedded bytes again, so a file deleted
 * while the program runs comes back. These writes all go through write_embedded_file, which leaves
 * matching files alone. The last write failure is kept in the store and added to the text of a
 * later failed lookup. The free functions at the end forward to one process-wide store.
 */
#include "core/script_store.h"

#include <stdlib.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "base/atomic_write.h"
#include "base/log.h"
#include "base/temp_files.h"
#include "base/text.h"
#include "platform/folders.h"
#include "platform/temp_files.h"

namespace core {
namespace fs = std::filesystem;
namespace {

// Feeds the files of this folder in path order, then the sub-folders in path order, so the order
// in which the tree lists its entries does not change the digest. A folder's own path is not
// hashed: a folder without files leaves the stamp as it is.
void hash_embedded_dir(const EmbeddedEntry& folder, EVP_MD_CTX* state) {
  std::vector<const EmbeddedEntry*> files;
  std::vector<const EmbeddedEntry*> folders;
  for (const auto& entry : folder.entries) {
    (entry.kind == EmbeddedEntry::Kind::File ? files : folders).push_back(&entry);
  }
  auto by_path = [](const EmbeddedEntry* a, const EmbeddedEntry* b) { return a->path < b->path; };
  std::sort(files.begin(), files.end(), by_path);
  std::sort(folders.begin(), folders.end(), by_path);
  // Ends each path and each content, so that path "ab" with content "c" and path "a" with content
  // "bc" feed different bytes.
  const unsigned char zero = 0;
  for (const auto* file : files) {
    EVP_DigestUpdate(state, file->path.data(), file->path.size());
    EVP_DigestUpdate(state, &zero, 1);
    EVP_DigestUpdate(state, file->contents.data(), file->contents.size());
    EVP_DigestUpdate(state, &zero, 1);
  }
  for (const auto* sub : folders) hash_embedded_dir(*sub, state);
}

// True when the file holds exactly `contents`.
bool file_equals(const fs::path& path, std::string_view contents) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string buffer(65536, '\0');
  size_t offset = 0;
  // The last block usually comes short and puts the stream into its fail state, yet its bytes
  // count: gcount is looked at before the state is tested again.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    // A file longer than the contents is told as soon as a block runs past their end. This also
    // keeps offset within contents, as compare demands.
    if (offset + got > contents.size() || contents.compare(offset, got, std::string_view(buffer.data(), got)) != 0) {
      return false;
    }
    offset += got;
  }
  // A file that is too short matches block by block and is told only by the total. A read error
  // counts as a difference.
  return offset == contents.size() && !in.bad();
}

// Asks for kind and size before the content, so a missing file or one of another length is settled
// without reading it. An error at any step answers false.
bool is_intact(const fs::path& target, std::string_view contents) {
  std::error_code ec;
  if (!fs::is_regular_file(target, ec)) return false;
  const auto size = fs::file_size(target, ec);
  return !ec && size == contents.size() && file_equals(target, contents);
}

// Components of a path text split at "/" (and "\" when `backslash_too`), without empty and "." parts.
std::vector<std::string_view> components(std::string_view text, bool backslash_too) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs one past the last character so that the final part is closed like the others: "a//./b"
  // gives "a" and "b". The parts are views into `text`, which must outlive them.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || (backslash_too && text[i] == '\\')) {
      const auto part = text.substr(start, i - start);
      if (!part.empty() && part != ".") parts.push_back(part);
      start = i + 1;
    }
  }
  return parts;
}

// Relative and without "..": the only names that may reach the disk.
bool is_confined(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  // Backslashes count as separators because resolve_resource_path turns them into slashes
  // afterwards: "a\..\b" would otherwise pass as one part and become "a/../b".
  const auto parts = components(name, true);
  return std::none_of(parts.begin(), parts.end(), [](std::string_view part) { return part == ".."; });
}

// Depth-first search by full path. Entry paths are compared as paths from the root of the tree,
// not relative to the folder being searched, so `wanted` is handed down whole. The first match in
// listing order wins; nullptr when there is none.
const EmbeddedEntry* find_entry(const EmbeddedEntry& folder, const std::vector<std::string_view>& wanted) {
  for (const auto& entry : folder.entries) {
    if (components(entry.path, false) == wanted) return &entry;
    if (entry.kind == EmbeddedEntry::Kind::Folder) {
      if (const auto* hit = find_entry(entry, wanted)) return hit;
    }
  }
  return nullptr;
}

// An empty path names the root, which find_entry cannot find because it looks only at entries
// below it. A path that leads to a file gives nullptr.
const EmbeddedEntry* find_folder(const EmbeddedEntry& root, std::string_view path) {
  if (path.empty()) return &root;
  const auto* hit = find_entry(root, components(path, false));
  return hit != nullptr && hit->kind == EmbeddedEntry::Kind::Folder ? hit : nullptr;
}

fs::path default_runtime_scripts_base() {
  if (auto local = platform::local_data_dir()) {
    // The product's data folder holds the person's work and settings: private to the user.
    const fs::path product = *local / "Reelvane";
    // The call returns an error code, so "!" means success: the folder exists now, perhaps from
    // before with wider rights, and is then tightened. A failure is not reported here, since the
    // path is returned either way; it shows up when the unpacking cannot write.
    if (!base::create_private_directories(product)) (void)platform::ensure_private_dir(product);
    return product / "runtime-scripts";
  }
  // Under the shared temporary folder the product folder must be private to this user.
  const fs::path product = platform::temp_dir() / "Reelvane";
  if (platform::ensure_private_dir(product).ok()) return product / "runtime-scripts";
  // The shared name is taken by someone else: unpack into a fresh folder that only this process made.
  std::string pattern = (platform::temp_dir() / "Reelvane-XXXXXX").string();
  // mkdtemp replaces the X's inside the string's own buffer, so `pattern` holds the real name
  // afterwards. That name differs at each start, so scripts unpacked there are not found again by
  // the next process.
  if (::mkdtemp(pattern.data()) != nullptr) return fs::path(pattern) / "runtime-scripts";
  return product / "runtime-scripts";
}

std::mutex g_resource_dir_mutex;
std::optional<fs::path> g_resource_dir_override;  // guarded by g_resource_dir_mutex

}  // namespace

std::string embedded_tree_stamp(const EmbeddedEntry& root) {
  EVP_MD_CTX* state = EVP_MD_CTX_new();
  EVP_DigestInit_ex(state, EVP_sha256(), nullptr);
  hash_embedded_dir(root, state);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state, digest, &length);
  EVP_MD_CTX_free(state);
  std::string text;
  // The first 8 of the 32 digest bytes, two digits each, make the 16 digits. The width of 2 keeps
  // leading zeros and so the fixed length: bytes 10 and 255 give "0aff".
  for (int i = 0; i < 8; ++i) text += fmt::format("{:02x}", digest[i]);
  return text;
}

base::Result<WriteOutcome> write_embedded_file(std::string_view contents, const fs::path& target) {
  if (is_intact(target, contents)) return WriteOutcome::Unchanged;
  // A bare file name such as "a.py" has no parent path and is refused before anything is created.
  if (!target.has_parent_path()) return base::fail(fmt::format("invalid script path {}", target.string()));
  const fs::path parent = target.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return base::fail(fmt::format("cannot create {}: {}", parent.string(), base::os_error_text(ec)));

  // No flush to the disk: every start compares each unpacked file with its embedded bytes and writes a torn one again.
  const auto failure = base::atomic_write(target, [contents](int fd) { return base::write_all(fd, contents); },
                                          {.mode = 0644, .flush_to_disk = false});
  if (!failure) return WriteOutcome::Written;
  // A failure before the rename is reported as it stands. Only a failed rename leads to a second
  // look at the target, which may be right by now.
  if (failure->step != base::AtomicWriteStep::Rename) {
    return base::fail(fmt::format("cannot write {}: {}", target.string(), failure->text));
  }
  // Another writer may have put the same bytes in place meanwhile.
  if (is_intact(target, contents)) return WriteOutcome::Written;
  return base::fail(fmt::format("cannot replace {}: {}", target.string(), failure->text));
}

// entry.path counts from the root of the tree, so target_root is passed down unchanged instead of
// growing by each folder's name. A failed file does not stop the others: it is counted, and the
// first error text is kept. Unchanged files are not counted. The counts add up over the recursion,
// so the caller starts them at zero.
void extract_embedded_dir(const EmbeddedEntry& folder, const fs::path& target_root, ExtractionCounts& counts) {
  for (const auto& entry : folder.entries) {
    if (entry.kind != EmbeddedEntry::Kind::File) continue;
    auto outcome = write_embedded_file(entry.contents, target_root / entry.path);
    if (!outcome) {
      ++counts.failed;
      if (!counts.first_failure) counts.first_failure = outcome.error();
    } else if (*outcome == WriteOutcome::Written) {
      ++counts.written;
    }
  }
  for (const auto& entry : folder.entries) {
    if (entry.kind == EmbeddedEntry::Kind::Folder) extract_embedded_dir(entry, target_root, counts);
  }
}

// Keeps a reference to the tree, which must outlive the store. The stamp is computed here, once;
// nothing is written until the first lookup of a script or the first call of
// init_runtime_scripts_dir.
ScriptStore::ScriptStore(const EmbeddedEntry& tree, const fs::path& base, fs::path resource_dir, fs::path dev_dir)
    : tree_(tree),
      folder_(base / embedded_tree_stamp(tree)),
      resource_dir_(std::move(resource_dir)),
      dev_dir_(std::move(dev_dir)) {}

// The pass counts as done even when files failed and is not repeated; resolve_resource_path then
// tries again for the files it is asked for.
const fs::path& ScriptStore::init_runtime_scripts_dir() {
  std::call_once(unpacked_, [this] {
    // The folders of the person's data are private to the user: created 0700, and tightened when an earlier
    // build left them wider.
    if (const std::error_code made = base::create_private_directories(folder_); !made) {
      // The parent, which holds the stamp folders, is tightened along with the stamp folder
      // itself. A failure is only logged, and the unpacking goes on.
      for (const fs::path& folder : {folder_.parent_path(), folder_}) {
        if (auto tightened = platform::ensure_private_dir(folder); !tightened) {
          base::append_log(base::kLogWarn, "Scripts folder not private: " + tightened.error());
        }
      }
    }
    // Writes that an earlier instance left unfinished (their writer gone) go before this one writes.
    (void)platform::sweep_stale_temporaries(folder_, platform::SweepDepth::WholeTree);
    ExtractionCounts counts;
    extract_embedded_dir(tree_, folder_, counts);
    if (counts.failed == 0) {
      // Intact files are not counted, so zero here means that nothing had to be written.
      if (counts.written > 0) {
        base::append_log(base::kLogInfo, fmt::format("Embedded scripts unpacked to {} ({} file(s) written or repaired)",
                                                     folder_.string(), counts.written));
      } else {
        base::append_log(base::kLogInfo, fmt::format("Embedded scripts verified at {}", folder_.string()));
      }
    } else {
      const std::string first = counts.first_failure.value_or("");
      record_restore_error(first);
      base::append_log(base::kLogError,
                       fmt::format("Embedded scripts at {} are incomplete: {} file(s) could not be written ({})",
                                   folder_.string(), counts.failed, first));
    }
  });
  return folder_;
}

// Checks the name, then tries the embedded tree, then the resource folder. A script that is not in
// the tree, or could not be written, falls through to the resource folder, where it is looked up
// with its "scripts/" prefix still on.
base::Result<fs::path> ScriptStore::resolve_resource_path(std::string_view name) {
  if (!is_confined(name)) {
    return base::fail(
        fmt::format("resource not found: {} (a resource name must be relative and stay inside its folder)", name));
  }
  if (name.size() >= 8 && (name.substr(0, 8) == "scripts/" || name.substr(0, 8) == "scripts\\")) {
    const fs::path& folder = init_runtime_scripts_dir();
    // Tree paths carry no prefix, so its 8 characters are cut: "scripts\x\a.py" is searched as
    // "x/a.py".
    std::string relative(name.substr(8));
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const EmbeddedEntry* hit = find_entry(tree_, components(relative, false));
    if (hit != nullptr && hit->kind == EmbeddedEntry::Kind::File) {
      // Built from the entry's own path, not from the text asked for, so "scripts/./a.py" and
      // "scripts/a.py" give the same file.
      const fs::path target = folder / hit->path;
      auto written = write_embedded_file(hit->contents, target);
      if (written) {
        // A worker imports the files beside it: restore its folder's other files too (not sub-folders).
        const auto slash = hit->path.rfind('/');
        // "x/a.py" gives "x"; a file at the top gives the empty path, which find_folder answers
        // with the root.
        const auto parent_path =
            slash == std::string::npos ? std::string_view() : std::string_view(hit->path).substr(0, slash);
        if (const EmbeddedEntry* parent = find_folder(tree_, parent_path)) {
          for (const auto& sibling : parent->entries) {
            if (sibling.kind != EmbeddedEntry::Kind::File || &sibling == hit) continue;
            auto restored = write_embedded_file(sibling.contents, folder / sibling.path);
            // The wanted file is in place already, so a sibling that cannot be restored is
            // recorded but does not fail the lookup.
            if (!restored) record_restore_error(restored.error());
          }
        }
        return target;
      }
      record_restore_error(written.error());
      base::append_log(base::kLogError,
                       fmt::format("Could not restore embedded script {}: {}", name.substr(8), written.error()));
    }
  }
  std::string relative(name);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  const fs::path candidate = (resource_dir_.empty() ? resource_dir() : resource_dir_) / relative;
  std::error_code ec;
  // A folder is accepted as well as a file; an error while asking counts as absent.
  if (fs::exists(candidate, ec)) return candidate;
  std::string suffix;
  // The recorded failure may concern another file: a later successful write does not clear it.
  if (auto restore = last_restore_error()) suffix = "; Reelvane could not write its program files: " + *restore;
  return base::fail(
      fmt::format("resource not found: {} (looked in dev path {}, embedded scripts, and Reelvane Resource dir){}", name,
                  ((dev_dir_.empty() ? dev_source_dir() : dev_dir_) / relative).string(), suffix));
}

void ScriptStore::record_restore_error(std::string text) {
  std::lock_guard lock(restore_error_mutex_);
  restore_error_ = std::move(text);
}

// Returns a copy made under the lock, since another thread may replace the text right afterwards.
std::optional<std::string> ScriptStore::last_restore_error() const {
  std::lock_guard lock(restore_error_mutex_);
  return restore_error_;
}

fs::path resource_dir() {
  {
    // The inner block copies the override under the lock and releases it before executable_dir is
    // called.
    std::lock_guard lock(g_resource_dir_mutex);
    if (g_resource_dir_override) return *g_resource_dir_override;
  }
  return platform::executable_dir();
}

void set_resource_dir_for_tests(fs::path folder) {
  std::lock_guard lock(g_resource_dir_mutex);
  g_resource_dir_override = std::move(folder);
}

fs::path running_build_folder() {
  const fs::path own = platform::executable_dir();
  // The executable's own folder goes first, so a cache file there wins over one in the parent.
  for (const fs::path& folder : {own, own.parent_path()}) {
    std::error_code ec;
    if (fs::is_regular_file(folder / "CMakeCache.txt", ec)) return folder;
  }
  return fs::path();
}

fs::path checkout_of_build(const fs::path& build_folder) {
  static constexpr std::string_view kEntry = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  std::ifstream cache(build_folder / "CMakeCache.txt");
  std::string line;
  while (std::getline(cache, line)) {
    // Everything behind the "=" is the path: "CMAKE_HOME_DIRECTORY:INTERNAL=/src/app" gives
    // "/src/app". An entry with nothing behind it is passed over, and a file that cannot be opened
    // yields no lines, hence the empty path.
    if (line.compare(0, kEntry.size(), kEntry) == 0 && line.size() > kEntry.size()) return line.substr(kEntry.size());
  }
  return fs::path();
}

fs::path dev_source_dir() {
  const fs::path build = running_build_folder();
  // An empty build folder must not be passed on: checkout_of_build would then read a
  // CMakeCache.txt in the current directory.
  fs::path checkout = build.empty() ? fs::path() : checkout_of_build(build);
  return checkout.empty() ? fs::path(".") : checkout;
}

// The first call names the base folder, which may create folders on the disk, and computes the
// stamp. The two empty paths leave the resource and checkout folders to be asked for at each
// lookup that needs them.
ScriptStore& script_store() {
  static ScriptStore store(embedded_scripts_root(), default_runtime_scripts_base(), fs::path(), fs::path());
  return store;
}

const fs::path& init_runtime_scripts_dir() { return script_store().init_runtime_scripts_dir(); }

base::Result<fs::path> resolve_resource_path(std::string_view name) {
  return script_store().resolve_resource_path(name);
}

}  // namespace core
