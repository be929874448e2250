#include "media/local_import.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "base/file_read.h"
#include "core/events.h"
#include "core/native_events.h"
#include "model/json.h"

namespace media {
namespace {

// A video's details are a few hundred bytes; a thumbnail's data URL some hundred kilobytes.
constexpr std::size_t kKeptProbes = 32;
constexpr std::size_t kKeptThumbnails = 8;

}  // namespace

void emit_local_import_stage(std::string_view file_path, std::string_view stage) {
  model::JsonValue payload = model::JsonValue::object();
  payload.set("file_path", file_path);
  payload.set("stage", stage);
  core::emit_event(core::kLocalImportStageEvent, payload);
}

std::optional<FileVersion> regular_file_version(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileVersion{.device = static_cast<std::uint64_t>(info.st_dev),
                     .inode = static_cast<std::uint64_t>(info.st_ino),
                     .size = static_cast<std::uint64_t>(info.st_size),
                     .modified_seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec),
                     .modified_nanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

std::optional<std::string> special_file_refusal(const std::string& file_path) {
  if (file_path.empty()) return std::nullopt;
  auto reason = base::special_file_error(file_path);
  if (!reason) return std::nullopt;
  return fmt::format(fmt::runtime(kVideoOpenFailed), *reason);
}

ProbeMemo& import_probe_memo() {
  static ProbeMemo memo(kKeptProbes);
  return memo;
}

ThumbnailMemo& import_thumbnail_memo() {
  static ThumbnailMemo memo(kKeptThumbnails);
  return memo;
}

}  // namespace media
