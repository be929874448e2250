/*
 * Carries an update from download to install through files beside the executable, the only state
 * its steps share. create_update_download gives an empty temporary file, stage_update flushes the
 * filled file and renames it to the staged name, and a later apply_staged_update checks the build
 * and its version file and renames the build over the executable. The files share one folder
 * because rename cannot cross file systems.
 */
#include "platform/self_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "base/atomic_write.h"
#include "base/temp_files.h"
#include "base/text.h"
#include "platform/temp_files.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBuildSuffix = ".update";
constexpr std::string_view kVersionSuffix = ".update-version";
// Counts the newline stage_update appends: a 255-byte version makes 256 bytes and is read back,
// one of 256 makes 257 and apply_staged_update discards the build.
constexpr size_t kMaxVersionBytes = 256;

std::string staged_build_name(const fs::path& executable) {
  return executable.filename().string() + std::string(kBuildSuffix);
}

// The version file's text, when it is a regular file of a sensible size (links are not followed).
std::optional<std::string> read_version(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // One byte over the limit, so a file that is too long shows as such instead of being cut short.
  std::string text(kMaxVersionBytes + 1, '\0');
  ssize_t got;
  do {
    got = ::read(fd, text.data(), text.size());
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0 || static_cast<size_t>(got) > kMaxVersionBytes) return std::nullopt;
  text.resize(static_cast<size_t>(got));
  return std::string(base::trim_ascii_whitespace(text));
}

void remove_staged(const StagedUpdatePaths& staged) {
  ::unlink(staged.build.c_str());
  ::unlink(staged.version.c_str());
}

}  // namespace

base::Result<fs::path> running_executable() {
  // Read this before a swap: once the running file has been replaced, Linux adds " (deleted)" to
  // the link's text.
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return base::fail(base::os_error_text(error));
  return path;
}

StagedUpdatePaths staged_update_paths(const fs::path& executable) {
  const std::string name = executable.filename().string();
  return {executable.parent_path() / (name + std::string(kBuildSuffix)),
          executable.parent_path() / (name + std::string(kVersionSuffix))};
}

base::Result<base::TemporaryFile> create_update_download(const fs::path& executable) {
  const fs::path folder = executable.parent_path();
  sweep_stale_temporaries(folder, SweepDepth::FolderOnly, staged_build_name(executable));
  auto download = base::TemporaryFile::create(folder / staged_build_name(executable), 0600);
  if (!download) {
    return base::fail("The application folder " + folder.string() + " cannot be written: " + download.error());
  }
  (void)download->close_file();
  return download;
}

base::Result<void> stage_update(const fs::path& download, const fs::path& executable, std::string_view version) {
  const StagedUpdatePaths staged = staged_update_paths(executable);
  // Takes the code by value, since the unlink may change errno.
  auto failed = [&](int code) -> base::Result<void> {
    ::unlink(download.c_str());
    return base::fail("Could not stage the update: " + base::os_error_text(code));
  };
  const int fd = ::open(download.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  // Flushed before the rename, so that a crash cannot leave the staged name on a build whose data
  // never reached the disk.
  const bool flushed = ::fsync(fd) == 0 && ::fchmod(fd, 0755) == 0;
  const int flush_error = errno;
  ::close(fd);
  if (!flushed) return failed(flush_error);
  // An earlier staged build goes first, so a version file never describes another build.
  if (::unlink(staged.build.c_str()) != 0 && errno != ENOENT) return failed(errno);
  // If the process ends between this write and the rename, only a version file is left, which
  // apply_staged_update clears.
  if (auto written = base::write_file_atomically(staged.version, std::string(version) + "\n", {.mode = 0644});
      !written) {
    ::unlink(download.c_str());
    return base::fail("Could not stage the update: " + written.error());
  }
  if (::rename(download.c_str(), staged.build.c_str()) != 0) {
    const int code = errno;
    ::unlink(staged.version.c_str());
    return failed(code);
  }
  return base::ok();
}

base::Result<bool> apply_staged_update(const fs::path& executable,
                                       const std::function<bool(std::string_view version)>& is_newer) {
  const StagedUpdatePaths staged = staged_update_paths(executable);
  struct stat build {};
  // lstat looks at a link itself, so a link at the staged name fails the regular-file test below
  // and is removed.
  if (::lstat(staged.build.c_str(), &build) != 0) {
    ::unlink(staged.version.c_str());  // a version file alone describes nothing
    return false;
  }
  const auto version = read_version(staged.version);
  if (!S_ISREG(build.st_mode) || !version || !is_newer(*version)) {
    remove_staged(staged);
    return false;
  }
  // On failure both staged files stay, so the next start can try again.
  if (::rename(staged.build.c_str(), executable.c_str()) != 0) {
    return base::fail("Could not install the update: " + base::os_error_text(errno));
  }
  ::unlink(staged.version.c_str());
  return true;
}

}  // namespace platform
