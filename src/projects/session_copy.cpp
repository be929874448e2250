/*
 * Copies a session's folder tree in one recursive walk, deciding for each regular file whether a
 * hard link will do or its bytes must be duplicated. The walk carries along the name of the
 * top-level entry it is under, which the linking rules depend on. A folder is flushed once it is
 * filled, so nested folders are flushed before their parent. The first reported failure ends the
 * walk, and the counts are returned only on success.
 */
#include "projects/session_copy.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "base/text.h"
#include "model/edit_data.h"
#include "projects/file_copy.h"
#include "projects/project_commands.h"
#include "projects/roots.h"
#include "projects/saved_state.h"

namespace projects {
namespace {

namespace fs = std::filesystem;

bool is_edit_folder(std::string_view name) {
  for (const std::string_view kind : model::kEditFolderNames) {
    if (name == kind) return true;
  }
  return false;
}

// The session's own bookkeeping, which the copy does not take: its record, saved states and records set aside.
// (Markers and temporaries have hidden names, skipped at every depth.)
bool is_bookkeeping(std::string_view name) {
  return name == kProjectFileName || name == kSavedStateFolderName || name.starts_with(kLegacySavedEditsName) ||
         name.starts_with(kSetAsideRecordPrefix);
}

// Whether every writer of this file of the session replaces it by a rename: `top` is the entry of the session that
// holds it (the file itself at the top level).
bool replaced_by_rename(std::string_view top, const fs::path& file, bool at_top) {
  if (at_top) return file.filename() == kConsolidatedVideoName;
  if (is_edit_folder(top)) return true;
  return top == "clips" && file.extension() == ".mp4";
}

class Copier {
 public:
  explicit Copier(const fs::path& to) : to_(to) {}

  // `top` is empty only for the session folder itself. Below it the first-level name is passed
  // down unchanged, so clips/a/b.mp4 is still judged under "clips" and may be linked, while
  // clips/a/b.jpg is copied.
  base::Result<void> copy_folder(const fs::path& from, const fs::path& to, std::string_view top) {
    // Fails when the folder already exists, so a copy never merges into older content.
    if (::mkdir(to.c_str(), 0700) != 0) return fail(std::error_code(errno, std::generic_category()));
    std::error_code ec;
    fs::directory_iterator entries(from, ec);
    if (ec) return fail(ec);
    const bool at_top = top.empty();
    for (const fs::directory_entry& entry : entries) {
      const std::string name = entry.path().filename().native();
      // Skipping hidden names also keeps the walk out of a copy being built inside the session
      // under kCopyPrefix. Bookkeeping names count only at the top level.
      if (name.starts_with('.') || (at_top && is_bookkeeping(name))) continue;
      // Links are not followed: a symbolic link is neither a folder nor a regular file here, so
      // the copy leaves it out.
      const fs::file_status status = entry.symlink_status(ec);
      if (ec) return fail(ec);
      if (fs::is_directory(status)) {
        if (auto copied = copy_folder(entry.path(), to / name, at_top ? std::string_view(name) : top); !copied) {
          return copied;
        }
      } else if (fs::is_regular_file(status)) {
        if (auto copied = copy_file(entry.path(), to / name, top, at_top); !copied) return copied;
      }
    }
    auto flushed = flush_folder(to);
    if (!flushed) return base::fail(message(flushed.error()));
    return base::ok();
  }

  SessionCopyReport report;

 private:
  base::Result<void> copy_file(const fs::path& from, const fs::path& to, std::string_view top, bool at_top) {
    // A refused link, for instance across file systems, falls through to a real copy, which suits
    // any file.
    if (replaced_by_rename(top, from, at_top) && ::link(from.c_str(), to.c_str()) == 0) {
      ++report.linked_files;
      return base::ok();
    }
    auto copied = copy_file_replacing(from, to);
    if (!copied) return base::fail(message(copied.error()));
    ++report.copied_files;
    std::error_code ec;
    const auto size = fs::file_size(to, ec);
    if (!ec) report.copied_bytes += size;
    return base::ok();
  }

  std::string message(const std::string& cause) const {
    return fmt::format("Could not copy the project's files into {}: {}", path_text(to_), cause);
  }
  base::Result<void> fail(const std::error_code& ec) const { return base::fail(message(base::os_error_text(ec))); }

  fs::path to_;
};

}  // namespace

base::Result<SessionCopyReport> copy_session_files(const fs::path& from, const fs::path& to) {
  Copier copier(to);
  if (auto copied = copier.copy_folder(from, to, ""); !copied) return std::move(copied).take_error();
  return copier.report;
}

}  // namespace projects
