#include "media/thumbnails.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/base64.h"
#include "base/file_read.h"
#include "base/log.h"
#include "base/text.h"
#include "core/process.h"
#include "core/runtime_tools.h"
#include "media/tool_run.h"
#include "platform/folders.h"

namespace media {
namespace fs = std::filesystem;
namespace {

// What identifies one version of the picture file: a later write changes it.
struct FileStamp {
  bool exists = false;
  struct timespec modified {};
  ino_t inode = 0;
  off_t size = 0;
  bool operator==(const FileStamp& other) const {
    return exists == other.exists && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec && inode == other.inode && size == other.size;
  }
};

FileStamp stamp_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {};
  return {true, info.st_mtim, info.st_ino, info.st_size};
}

core::Command thumbnail_command(const fs::path& ffmpeg, std::string_view seconds, const std::string& input,
                                const fs::path& output) {
  auto command = core::hidden_command(ffmpeg);
  command.args({"-y", "-ss", seconds, "-i"});
  command.arg(input);
  command.args({"-vframes", "1", "-q:v", "3"});
  command.arg(output.string());
  return command;
}

// Reads the whole open file into `bytes`; errno on failure.
int read_all(int fd, std::string& bytes) {
  char buffer[1 << 16];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

std::uint64_t thumbnail_key(std::string_view file_path) {
  std::uint64_t key = file_path.size();
  for (const char c : file_path) key += static_cast<unsigned char>(c);
  return key;
}

fs::path thumbnail_folder() { return platform::temp_dir() / kThumbnailFolderName; }

ThumbnailTools default_thumbnail_tools() {
  ThumbnailTools tools;
  tools.find_ffmpeg = [] { return core::find_ffmpeg(); };
  tools.folder = thumbnail_folder();
  return tools;
}

base::Result<std::string> extract_thumbnail(const std::string& file_path, const ThumbnailTools& tools) {
  const auto ffmpeg = tools.find_ffmpeg ? tools.find_ffmpeg() : core::find_ffmpeg();
  if (!ffmpeg) return base::fail(std::string(core::kVideoRuntimeIncomplete));
  if (auto refused = special_file_refusal(file_path)) return base::fail(std::move(*refused));
  const auto version = regular_file_version(file_path);
  if (tools.memo && version) {
    if (auto kept = tools.memo->find(file_path, *version)) return *kept;
  }

  // The folder sits in the shared temporary folder: only a folder that is private to us is written into.
  const fs::path folder = tools.folder.empty() ? thumbnail_folder() : tools.folder;
  if (auto made = platform::ensure_private_dir(folder); !made) {
    base::append_log(base::kLogWarn, fmt::format("Thumbnail folder refused: {}", made.error()));
    return base::fail(std::string(kThumbnailMissing));
  }
  const fs::path output = folder / fmt::format("thumb_{}.jpg", thumbnail_key(file_path));
  const std::string input = tool_input_path(file_path);

  const FileStamp before = stamp_of(output);
  emit_local_import_stage(file_path, kLocalStageThumbnail);
  auto first = run_tool(thumbnail_command(*ffmpeg, "5", input, output), tools.time_limit);
  if (!first) return base::fail(fmt::format("Failed to run ffmpeg: {}", first.error()));
  // A clip shorter than 5 s makes ffmpeg exit cleanly without writing a picture: that counts as a failed
  // first run too, so short clips get their frame at 1 s.
  if (first->timed_out || !first->status.success() || stamp_of(output) == before) {
    (void)run_tool(thumbnail_command(*ffmpeg, "1", input, output), tools.time_limit);
  }

  std::error_code ec;
  if (!fs::exists(output, ec)) return base::fail(std::string(kThumbnailMissing));
  const int fd = ::open(output.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return base::fail(fmt::format("Failed to read thumbnail: {}", base::os_error_text(errno)));
  FdCloser closer(fd);
  std::string bytes;
  if (const int error = read_all(fd, bytes); error != 0) {
    return base::fail(fmt::format("Failed to read thumbnail: {}", base::os_error_text(error)));
  }
  std::string url = std::string(kJpegDataUrlPrefix) + base::base64_encode(bytes);
  // Kept only when this call's runs wrote the picture, not when it is one that an earlier call left.
  if (tools.memo && version && stamp_of(output) != before) {
    tools.memo->keep(file_path, *version, url);
  }
  return url;
}

base::Result<std::string> video_base64(const std::string& path, std::uint64_t size_limit) {
  // Only a regular file is read: a device or FIFO would never end (or never start).
  auto file = base::open_regular_file(path);
  if (!file) {
    // A folder opens and then fails its first read at once, and is reported as that read's failure.
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      return base::fail(fmt::format("Failed to read video: {}", base::os_error_text(EISDIR)));
    }
    return base::fail(fmt::format(fmt::runtime(kVideoOpenFailed), file.error()));
  }
  const int fd = file->fd();
  if (file->size() > size_limit) return base::fail(std::string(kPreviewTooLarge));

  // Encoded in pieces whose length is a multiple of 3, so the pieces join into one Base64 text and the raw
  // bytes are never held whole beside it.
  std::string url(kMp4DataUrlPrefix);
  url.reserve(url.size() + (static_cast<size_t>(file->size()) + 2) / 3 * 4);
  std::vector<char> buffer(3 * (1 << 20));
  size_t filled = 0;
  std::uint64_t read_total = 0;
  while (true) {
    const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::fail(fmt::format("Failed to read video: {}", base::os_error_text(errno)));
    filled += static_cast<size_t>(got);
    read_total += static_cast<std::uint64_t>(got);
    if (read_total > size_limit) return base::fail(std::string(kPreviewTooLarge));  // it grew while being read
    if (got == 0 || filled == buffer.size()) {
      const size_t whole = got == 0 ? filled : filled - filled % 3;
      url += base::base64_encode(std::string_view(buffer.data(), whole));
      std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(whole),
                buffer.begin() + static_cast<std::ptrdiff_t>(filled), buffer.begin());
      filled -= whole;
      if (got == 0) break;
    }
  }
  return url;
}

}  // namespace media
