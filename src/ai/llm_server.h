// Starting and stopping the local model server for the interface: the commands start_llm_server,
// stop_llm_server and get_llm_server_exit_info, and the three threads that watch a started server (its
// standard-output reader, standard-error forwarder and exit waiter). The record they act on, and the stop
// itself, are in ai/llm_server_control.h.
//
// Threads: start and stop run on pool threads and block (start for up to about 60 s while the server opens its
// port, stop for up to about 12 s). The watcher threads are detached; each ends when its pipe or process does.
// The server is not in the child registry: it ends through shutdown_llm_server, or with the application
// (parent-death signal).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/commands.h"
#include "core/process.h"

namespace ai {

inline constexpr std::string_view kLocalModelTransitionFailed =
    "[local_model_transition_failed] Reelvane could not switch local AI models safely. Restart Reelvane and try "
    "again.";
inline constexpr std::string_view kLocalModelBusy =
    "[local_model_busy] The local AI model cannot start while transcription is using the accelerator. Wait for "
    "transcription to finish and try again.";
inline constexpr std::string_view kLocalAiScriptMissing =
    "[local_runtime_incomplete] Reelvane's local AI runtime is missing or unavailable. Quit Reelvane and reinstall "
    "the latest version. Your projects and settings will stay in place.";
inline constexpr std::string_view kLocalModelSelectionInvalid =
    "[local_model_selection_invalid] The selected local AI model is invalid. Choose a model in Settings and retry.";
inline constexpr std::string_view kLocalPortInUse =
    "Another program on this computer is using the connection Reelvane's local AI needs, so the local AI can't "
    "start. Close other local AI tools, or restart your computer, then try again. (Code: local_port_in_use)";
inline constexpr std::string_view kLocalModelRestartFailed =
    "[local_model_restart_failed] Reelvane could not restart the local AI model. Restart Reelvane and try again.";
inline constexpr std::string_view kLocalModelSpawnFailed =
    "[local_model_spawn_failed] Reelvane could not start the local AI model process. Restart Reelvane and try "
    "again. If it repeats, send the sanitized diagnostics from Help & Support.";
inline constexpr std::string_view kLocalServerExited =
    "[local_server_exited] The local AI engine closed while loading the model, so Reelvane couldn't find clips. "
    "Restart Reelvane and try again. If it happens again, choose a smaller model in Settings > AI provider, or use "
    "an API key there instead.";
inline constexpr std::string_view kLocalModelStopFailed =
    "Reelvane could not stop the local AI model. Restart Reelvane and try again.";

struct StartLlmServerRequest {
  std::optional<std::string> owner;
  std::optional<std::string> model_key;          // trimmed; blank means none
  std::optional<std::string> device_preference;  // "cpu" or "cuda" exactly, anything else "auto"
};

// "already_running", "started" or "starting"; error: one of the texts above.
base::Result<std::string> start_llm_server(const StartLlmServerRequest& request);

struct StopLlmServerRequest {
  std::optional<std::string> reason;  // normalised to 1 to 64 of [0-9_a-z], else "unspecified"
  bool if_idle = false;
  std::optional<std::string> owner;
};
base::Result<void> stop_llm_server(const StopLlmServerRequest& request);

// "unspecified" unless the trimmed text is 1 to 64 characters of 0-9, "_" and a-z.
std::string normalize_stop_reason(const std::optional<std::string>& reason);

// The exit text of a server process: "exit code {code} (0x{code:08X})", or the signal that ended it.
std::string llm_server_exit_text(const core::ExitStatus& status);

// start_llm_server, stop_llm_server, get_llm_server_exit_info.
core::CommandList llm_server_commands();

}  // namespace ai
