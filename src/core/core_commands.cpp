/*
 * Builds the core's command list, tying each interface name to an argument record and a body or a
 * flag. Commands with a body are made in Sync mode, so by the dispatcher's contract they share one
 * command thread and a slow body delays those queued behind it. Flag commands have no body and
 * only set their atomic, so they do not wait in that queue.
 */
#include "core/core_commands.h"

#include "core/cancel_flags.h"
#include "core/diagnostics.h"
#include "core/jobs.h"
#include "core/log_files.h"
#include "core/memory_status.h"

namespace core {
namespace {

using model::field;

struct MemoryStatusArgs {
  // Stays empty when the key is absent, and memory_status receives that empty optional as it is.
  std::optional<double> required_headroom_gb;

  static constexpr std::string_view kRecordName = "MemoryStatusArgs";
  static constexpr auto json_fields() {
    return std::tuple{field("requiredHeadroomGb", &MemoryStatusArgs::required_headroom_gb)};
  }
};

// If the key is absent, the body does not run and the cause reads "command save_crash_report
// missing required key content".
struct ContentArgs {
  std::string content;

  static constexpr std::string_view kRecordName = "ContentArgs";
  static constexpr auto json_fields() { return std::tuple{field("content", &ContentArgs::content)}; }
};

// The record is read before the body runs, so a value of the wrong kind is answered with the
// argument error and not with the command's fixed failure text.
struct UninstallArgs {
  bool remove_local_data = false;

  static constexpr std::string_view kRecordName = "UninstallArgs";
  static constexpr auto json_fields() {
    return std::tuple{field("removeLocalData", &UninstallArgs::remove_local_data)};
  }
};

// A cancel command: runs `cancel` and answers null, also when nothing was running.
CommandSpec cancel_command(std::string_view name, void (*cancel)()) {
  // The function pointer is captured by copy because the body is run long after this function has
  // returned.
  return sync_command(name, [cancel](const NoArgs&) {
    cancel();
    return base::ok();
  });
}

}  // namespace

// Each call builds a new list, but the flag entries refer to the same atomics each time. Names are
// string literals because the registry keeps only views of them. `replying` replaces the reply
// type that make_command derived from the body, and must come last since it consumes the spec.
CommandList commands() {
  return {
      sync_command<MemoryStatusArgs>("get_memory_status",
                                     [](const MemoryStatusArgs& args) {
                                       return memory_status(args.required_headroom_gb,
                                                            [] { return platform::read_memory_info(); });
                                     })
          .replying("MemoryStatus"),
      // diagnostics and utilities
      sync_command("get_crash_log", [](const NoArgs&) { return read_log_tail(); }),
      sync_command<ContentArgs>("save_crash_report",
                                [](const ContentArgs& args) { return write_crash_report(args.content); }),
      sync_command<PathArgs>("path_file_size", [](const PathArgs& args) { return path_file_size(args.path); }),
      sync_command<PathArgs>("open_path_in_file_manager",
                             [](const PathArgs& args) { return open_path_in_file_manager(args.path); }),
      sync_command("get_third_party_licenses_path", [](const NoArgs&) { return third_party_licenses_path(); }),
      sync_command<UninstallArgs>(
          "schedule_macos_uninstall",
          [](const UninstallArgs&) -> base::Result<void> { return base::fail(std::string(kUninstallAnswer)); }),
      // cancelling child processes
      cancel_command("cancel_pipeline", cancel_pipeline),
      cancel_command("cancel_transcription", cancel_transcription),
      cancel_command("cancel_clip_finding", cancel_clip_finding),
      cancel_command("cancel_clip_rendering", cancel_clip_rendering),
      cancel_command("cancel_ai_download", cancel_ai_download),
      cancel_command("abort_online_video_download", abort_online_video_download),
      // flag commands
      flag_command("cancel_cuda_download", cuda_download_cancel()),
      flag_command("cancel_tiktok_oauth", tiktok_oauth_cancel()),
      flag_command("cancel_youtube_oauth", youtube_oauth_cancel()),
      flag_command("cancel_instagram_oauth", instagram_oauth_cancel()),
  };
}

}  // namespace core
