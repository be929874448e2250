/*
 * Picks the folder that holds local models, changes it on request and inspects what it contains.
 * Nothing is cached: storage.json is the shared state, and effective_models_dir combines it with
 * what lies on disk, so its answer can change once the setting is written or model files appear. A
 * change of folder therefore depends on order: resolve the old folder, test the new one, store the
 * setting, resolve again, then move the files. File-system failures travel as std::error_code and
 * become a tagged text for the person only in storage_error_text.
 */
#include "ai/storage.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "base/atomic_write.h"
#include "base/text.h"
#include "base/unicode.h"
#include "model/json_store.h"
#include "platform/folders.h"
#include "projects/file_copy.h"

namespace ai {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProbeContent = "reelvane-storage-check";
// A .gguf file of this size or less is not reported as a model by check_local_ai_model;
// models_dir_has_gguf and the move ignore size.
constexpr std::uintmax_t kLocalModelMinBytes = 100'000'000;
constexpr std::string_view kRelativeRootText =
    "[storage] The storage folder must be a full path, starting with \"/\": \"{}\" is relative. Choose the folder "
    "again.";

fs::path local_app_data_base() { return platform::local_data_dir().value_or(fs::path(".")); }

// Returns an owned copy because the trimmed text is only a view into the config. Unset and
// whitespace-only roots both give nullopt.
std::optional<std::string> non_blank_root(const model::StorageConfig& config) {
  if (!config.models_root) return std::nullopt;
  const std::string_view trimmed = base::trim_unicode_whitespace(*config.models_root);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::error_code create_dirs(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  // Success must mean that a folder is there, so a path that turns out to be something else
  // becomes not_a_directory even when no call reported an error.
  if (!error && !fs::is_directory(folder, error) && !error) error = std::make_error_code(std::errc::not_a_directory);
  return error;
}

// Success is an empty error code; otherwise the first failure is kept, and later steps do not
// overwrite it. O_EXCL makes an existing name an error instead of overwriting it.
std::error_code write_new_file(const fs::path& file, std::string_view content) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return {errno, std::generic_category()};
  int failure = base::write_all_or_errno(fd, content);
  // A buffered write can succeed before the data reaches the disk, so the flush and the close are
  // checked too.
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  return failure == 0 ? std::error_code() : std::error_code(failure, std::generic_category());
}

enum class StorageErrorKind { Permission, DiskFull, Other };

// Compares only the number and not the category, so it serves both the errno codes of
// write_new_file and the codes std::filesystem gives on Linux.
StorageErrorKind storage_error_kind(const std::error_code& error) {
  const int code = error.value();
  // A read-only mount is Linux's answer where other systems deny access.
  if (code == EACCES || code == EPERM || code == EROFS) return StorageErrorKind::Permission;
  if (code == ENOSPC) return StorageErrorKind::DiskFull;
  return StorageErrorKind::Other;
}

// The models in the old folder move to the new one; the first failure stops the move.
base::Result<void> move_local_models(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::directory_iterator entries(from, error);
  // An old folder that cannot be listed, such as one that was never created, counts as nothing to
  // move and not as a failure.
  if (error) return {};
  // The target folder is created only when the first model turns up, so a move with no models
  // leaves no trace.
  bool created = false;
  for (const auto& entry : entries) {
    const fs::path& source = entry.path();
    // The comparison is case-sensitive and includes the dot: "a.gguf" moves, "a.GGUF" stays.
    if (source.extension() != ".gguf") continue;
    if (!created) {
      if (const auto failure = create_dirs(to)) {
        return base::fail(fmt::format("create new models dir: {}", base::os_error_text(failure)));
      }
      created = true;
    }
    const fs::path target = to / source.filename();
    // Within one file system this only changes the name, so even a huge model moves without its
    // data being copied.
    fs::rename(source, target, error);
    if (!error) continue;
    // Another file system: copy under a temporary name (never a partial model file), then drop the source.
    auto copied = projects::copy_file_replacing(source, target);
    if (!copied.ok()) return base::fail(fmt::format("copy {}: {}", base::utf8_lossy(source.string()), copied.error()));
    // The copy is already in place, so a failed removal does not stop the move; the old file then
    // remains as a duplicate.
    fs::remove(source, error);
  }
  return {};
}

// No root gives an empty text, which clears an entry left by an earlier choice. Trailing
// separators go first: "/data/ai/" becomes "/data/ai/models" and a line feed.
std::string wipe_list_text(const std::optional<std::string>& root) {
  if (!root) return "";
  std::string folder = *root;
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  // Only the folder the application created under the chosen root, never the root itself.
  return folder + "/models\n";
}

}  // namespace

fs::path app_data_dir() { return local_app_data_base() / "reelvane"; }
fs::path storage_json_path() { return app_data_dir() / "storage.json"; }
fs::path wipe_list_path() { return app_data_dir() / "extra_paths_to_wipe.txt"; }

std::optional<fs::path> legacy_models_dir() {
  const auto home = platform::home_dir();
  if (!home) return std::nullopt;
  return *home / ".cache" / "reelvane" / "models";
}

model::StorageConfig load_storage_config() {
  auto config = model::read_json_file<model::StorageConfig>(storage_json_path());
  return config.ok() ? std::move(config).value() : model::StorageConfig{};
}

fs::path models_dir_for_config(const model::StorageConfig& config, const fs::path& base) {
  if (const auto root = non_blank_root(config)) return fs::path(*root) / "models";
  return base / "reelvane" / "models";
}

bool models_dir_has_gguf(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return false;
  for (const auto& entry : entries) {
    if (entry.path().extension() == ".gguf") return true;
  }
  return false;
}

fs::path effective_models_dir() {
  const model::StorageConfig config = load_storage_config();
  fs::path candidate = models_dir_for_config(config, local_app_data_base());
  std::error_code error;
  // A current folder that already holds a model wins before the legacy folder is looked at.
  if (fs::exists(candidate, error) && models_dir_has_gguf(candidate)) return candidate;
  // Tests whether the root is set, not whether it is blank: a whitespace-only root in storage.json
  // selects the default folder yet still rules out the legacy one.
  if (!config.models_root) {
    const auto legacy = legacy_models_dir();
    if (legacy && models_dir_has_gguf(*legacy)) return *legacy;
  }
  // May name a folder that does not exist yet; callers that list it must cope with that.
  return candidate;
}

// The order follows the members of StorageProbeOps.
StorageProbeOps real_storage_probe_ops() { return {create_dirs, write_new_file}; }

std::string storage_error_text(const std::error_code& error) {
  switch (storage_error_kind(error)) {
    case StorageErrorKind::Permission:
      return "[permission] Reelvane cannot write to that storage folder. Choose a folder you own, or use the "
             "default location.";
    case StorageErrorKind::DiskFull:
      return "[disk_full] There is not enough free disk space in that storage location. Free space or choose "
             "another drive.";
    case StorageErrorKind::Other: break;
  }
  return "[storage] Reelvane could not prepare that storage folder. Choose another folder or use the default "
         "location.";
}

base::Result<void> check_storage_folder(const fs::path& folder, const StorageProbeOps& ops) {
  if (const auto error = ops.create_dirs(folder)) return base::fail(storage_error_text(error));
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The process number and the time keep the name unique, which matters because write_new_file
  // refuses an existing one. A clock set before 1970 counts as 0.
  const fs::path probe = folder / fmt::format(".reelvane-write-test-{}-{}", ::getpid(), nanos < 0 ? 0 : nanos);
  const std::error_code error = ops.write_new_file(probe, kProbeContent);
  std::error_code ignored;
  // Runs before the error is looked at, so a probe cut short by a full disk is removed as well. A
  // failed removal does not fail the test.
  fs::remove(probe, ignored);
  if (error) return base::fail(storage_error_text(error));
  return {};
}

base::Result<model::StorageConfig> set_storage_config(const std::optional<std::string>& models_root,
                                                      const StorageProbeOps& ops) {
  // Starts without a root, so a missing or blank argument stores the default choice.
  model::StorageConfig config;
  if (models_root) {
    const std::string_view trimmed = base::trim_unicode_whitespace(*models_root);
    if (!trimmed.empty()) {
      // A relative folder would be taken from the working folder of each later start: another folder whenever the
      // application is started elsewhere, and none that the uninstaller's list could name.
      if (!fs::path(trimmed).is_absolute()) return base::fail(fmt::format(fmt::runtime(kRelativeRootText), trimmed));
      config.models_root = std::string(trimmed);
    }
  }
  // Must be read before storage.json is rewritten, since afterwards the old folder can no longer
  // be derived.
  const fs::path old_folder = effective_models_dir();
  const fs::path new_models = models_dir_for_config(config, local_app_data_base());
  // Nothing has been stored yet, so a folder that fails the test leaves the earlier setting in
  // force.
  if (auto checked = check_storage_folder(new_models, ops); !checked.ok()) return std::move(checked).take_error();

  // With a chosen root the test above created a folder elsewhere, so the folder for storage.json
  // may still be missing.
  if (const auto error = create_dirs(app_data_dir())) {
    return base::fail(fmt::format("create config dir: {}", base::os_error_text(error)));
  }
  // Written under a temporary name and renamed, so a failure never leaves a half-written setting.
  if (auto written = model::write_json_atomic(storage_json_path(), config); !written.ok()) {
    return base::fail(fmt::format("write config: {}", written.error()));
  }
  // The setting is already stored by now, so a failure here is only logged and the call still
  // succeeds.
  if (auto wiped = model::write_text_atomic(wipe_list_path(), wipe_list_text(config.models_root)); !wiped.ok()) {
    std::fprintf(stderr, "[storage] could not write uninstall sentinel: %s\n", wiped.error().c_str());
  }

  // Resolved again instead of reusing new_models: with the root cleared and no model in the
  // default folder, the answer can be the legacy folder, and the models then move there.
  const fs::path new_folder = effective_models_dir();
  if (new_folder != old_folder) {
    if (auto moved = move_local_models(old_folder, new_folder); !moved.ok()) {
      std::fprintf(stderr, "[storage] model migration failed (non-fatal): %s\n", moved.error().c_str());
    }
  }
  return config;
}

std::string_view local_model_family(std::string_view file_name) {
  // The first match wins, so longer words must stand before "gemma": "gemma-3-4b.gguf" gives
  // "Gemma 3", while "gemma-2b.gguf" falls through to "Gemma".
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kFamilies{{
      {"gemma-4", "Gemma 4"},
      {"gemma-3", "Gemma 3"},
      {"gemma", "Gemma"},
      {"qwen", "Qwen"},
      {"deepseek", "DeepSeek"},
      {"mistral", "Mistral"},
      {"llama", "Llama"},
      {"phi", "Phi"},
  }};
  const std::string lowered = base::unicode_lower(file_name);
  for (const auto& [word, family] : kFamilies) {
    if (lowered.find(word) != std::string::npos) return family;
  }
  return "Local AI";
}

model::JsonValue check_local_ai_model() {
  auto none = [] {
    model::JsonValue reply = model::JsonValue::object();
    reply.set("found", false);
    reply.set("model_name", "");
    reply.set("size_mb", 0);
    return reply;
  };
  std::error_code error;
  fs::directory_iterator entries(effective_models_dir(), error);
  if (error) return none();
  std::optional<fs::path> kept;
  std::uintmax_t kept_size = 0;
  for (const auto& entry : entries) {
    if (entry.path().extension() != ".gguf") continue;
    // Each entry has its own error, so one whose size cannot be read is skipped without ending the
    // search.
    std::error_code size_error;
    const std::uintmax_t size = fs::file_size(entry.path(), size_error);
    if (size_error || size <= kLocalModelMinBytes) continue;
    // Keeps the largest model; of two equal sizes, the one listed first stays.
    if (!kept || size > kept_size) {
      kept = entry.path();
      kept_size = size;
    }
  }
  if (!kept) return none();
  model::JsonValue reply = model::JsonValue::object();
  reply.set("found", true);
  reply.set("model_name", std::string(local_model_family(kept->filename().string())));
  // Counts units of 1024 * 1024 bytes, rounded to the nearest: 2,500,000,000 bytes give 2384.
  reply.set("size_mb", static_cast<std::uint64_t>(std::llround(static_cast<double>(kept_size) / 1024.0 / 1024.0)));
  reply.set("path", base::utf8_lossy(kept->string()));
  return reply;
}

}  // namespace ai
