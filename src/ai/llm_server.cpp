/*
 * Starts the local model server as a child process, or adopts one that already answers, and stops
 * it again on request. A start holds the transition lock from its first check until the new
 * process id is recorded. Three detached threads then take over the server's output, error output
 * and exit, while the caller polls the port. They report into the record of the control module,
 * where the generation number they carry lets late news of an earlier server be dropped. Each
 * server also has an owner, so that a late stop from an earlier run does not end a newer one.
 */
#include "ai/llm_server.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "ai/llm_server_control.h"
#include "ai/storage.h"
#include "base/log.h"
#include "base/text.h"
#include "base/unicode.h"
#include "core/cuda_env.h"
#include "core/events.h"
#include "core/jobs.h"
#include "core/native_events.h"
#include "core/process.h"
#include "core/runtime_tools.h"
#include "core/script_store.h"
#include "core/worker_exit.h"
#include "core/worker_statuses.h"
#include "model/json_reader.h"
#include "platform/loopback.h"

namespace ai {
namespace {

namespace statuses = core::worker_statuses::llm_server;

// The first question is short because most answers come at once or not at all. With the patient
// rounds below, a silent server costs up to 2 + 2 x 10 = 22 seconds before it is replaced.
constexpr auto kHealthAnswerTime = std::chrono::seconds(2);
constexpr unsigned kPatientHealthAttempts = 2;
constexpr auto kPatientHealthAnswerTime = std::chrono::seconds(10);
// 120 attempts of 500 ms give the 60 seconds named in the warning at the end of start_llm_server;
// change them together.
constexpr unsigned kStartWaitAttempts = 120;
constexpr auto kStartWaitInterval = std::chrono::milliseconds(500);
constexpr std::size_t kLoggedLineCharacters = 200;
constexpr std::string_view kStderrTag = "llm_server";

// Calls `on_line` for every line of the pipe (LF removed, and a CR before it), invalid UTF-8 replaced; the
// last line counts even without a line end. Ends at the end of the stream or on a read error.
template <class OnLine>
void read_lines(platform::UniqueFd pipe, OnLine on_line) {
  // Holds the bytes after the last LF, so a line cut by a read is joined again: "ab\ncd" then
  // "ef\n" give "ab" and "cdef". Decoding waits for the whole line, so a character split between
  // two reads survives.
  std::string pending;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(pipe.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string_view line(pending.data() + start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      on_line(base::utf8_lossy(line));
    }
    // `start` is one past the last LF, or 0 if this read brought none, in which case everything is
    // kept. Erasing once per read avoids moving the rest for every line.
    pending.erase(0, start);
  }
  if (!pending.empty()) on_line(base::utf8_lossy(pending));
}

// Text that is not JSON is dropped without a log line. Of the JSON lines, only the one that
// reports the model as ready goes on to the interface.
void stdout_reader(platform::UniqueFd pipe) {
  read_lines(std::move(pipe), [](const std::string& line) {
    auto value = model::parse_json(line);
    if (!value.ok()) return;
    base::append_log(base::kLogInfo,
                     fmt::format("LLM server: {}", base::first_code_points(line, kLoggedLineCharacters)));
    if (value->text_of("status") != statuses::kModelReady) return;
    const model::JsonValue payload = model_ready_status_payload(value.value());
    core::emit_event(core::kLlmServerStatusEvent, payload);
    const auto* key = value->find("model_key");
    const std::string model = key && key->is_string() && !key->as_string().empty() ? key->as_string() : "default";
    // The two lookups need no null check, because model_ready_status_payload sets gpu_layers and
    // using_gpu in every payload.
    base::append_log(base::kLogInfo, fmt::format("LLM model loaded \u2014 model: {}, GPU layers: {} ({})", model,
                                                 payload.find("gpu_layers")->as_signed(),
                                                 payload.find("using_gpu")->as_bool() ? "CUDA" : "CPU"));
  });
}

// Every line reaches the log, but the tail shown with an exit takes it only while `generation` is
// still the current one.
void stderr_forwarder(platform::UniqueFd pipe, std::uint64_t generation) {
  read_lines(std::move(pipe), [generation](const std::string& line) {
    base::log_child_stderr(kStderrTag, line);
    push_llm_server_stderr_line(generation, line);
  });
}

// Blocks until the process ends. The record it then writes is what the start loop, the port lookup
// and the shutdown read as "this server has ended".
void exit_waiter(const core::ChildHandle& child, std::uint64_t generation) {
  const std::string text = llm_server_exit_text(child->wait());
  base::append_log(base::kLogInfo, fmt::format("LLM server (PID {}) exited: {}", child->pid(), text));
  record_llm_server_exit(generation, text);
}

std::string device_of(const std::optional<std::string>& requested) {
  if (requested && (*requested == "cuda" || *requested == "cpu")) return *requested;
  return "auto";
}

}  // namespace

std::string llm_server_exit_text(const core::ExitStatus& status) {
  // Without a code the process did not exit by itself, so the shared worker text is used. Code 127
  // gives "exit code 127 (0x0000007F)"; the cast lets a negative code print as its 32-bit pattern.
  if (!status.code) return core::worker_exit_text(status);
  return fmt::format("exit code {} (0x{:08X})", *status.code, static_cast<std::uint32_t>(*status.code));
}

// The result goes into log lines and the exit note, so anything unfit is replaced as a whole, not
// repaired: " user_stop " gives "user_stop", but "User stop" gives "unspecified" for its capital
// and its space.
std::string normalize_stop_reason(const std::optional<std::string>& reason) {
  if (!reason) return "unspecified";
  const std::string_view trimmed = base::trim_unicode_whitespace(*reason);
  if (trimmed.empty() || trimmed.size() > 64) return "unspecified";
  for (const char c : trimmed) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_')) return "unspecified";
  }
  return std::string(trimmed);
}

base::Result<std::string> start_llm_server(const StartLlmServerRequest& request) {
  // Without this lock two starts at once could both find the port free and each spawn a server.
  // shutdown_llm_server is called below with the lock held, so it must not take it: std::mutex is
  // not recursive.
  std::unique_lock transition(llm_transition_lock());
  if (core::transcription_run_flag().load()) return base::fail(std::string(kLocalModelBusy));
  const auto python = core::find_python();
  if (!python) return base::fail(std::string(core::kLocalRuntimeIncomplete));
  auto script = core::resolve_resource_path(kLlmServerScript);
  if (!script.ok()) {
    base::append_log(base::kLogError, "Local AI script resolution failed: " + script.error());
    return base::fail(std::string(kLocalAiScriptMissing));
  }
  const std::string device = device_of(request.device_preference);
  std::optional<std::string> key;
  if (request.model_key) {
    const std::string trimmed(base::trim_unicode_whitespace(*request.model_key));
    if (!trimmed.empty()) {
      // Checked before the port is looked at, so an invalid selection leaves a running server as
      // it is.
      if (!is_valid_model_key(trimmed)) return base::fail(std::string(kLocalModelSelectionInvalid));
      key = trimmed;
    }
  }

  const std::uint16_t port = llm_server_port();
  if (platform::loopback_port_accepts(port)) {
    // Only a server of ours is used or replaced; another program, or another instance's server, keeps the port.
    if (find_llm_server_pid().holder == PortHolder::Foreign) {
      base::append_log(base::kLogWarn, fmt::format("Local AI cannot start: port {} is used by another program", port));
      return base::fail(std::string(kLocalPortInUse));
    }
    LlmServerHealth health = ask_llm_server_health(device, key, kHealthAnswerTime);
    // A server that is slow to answer (busy on a loaded machine) is not taken for dead: it is asked again, with
    // more patience, and replaced only when it stays silent.
    for (unsigned attempt = 0;
         health == LlmServerHealth::Silent && attempt < kPatientHealthAttempts && platform::loopback_port_accepts(port);
         ++attempt) {
      base::append_log(base::kLogInfo, "LLM server is slow to answer /health; asking again");
      health = ask_llm_server_health(device, key, kPatientHealthAnswerTime);
    }
    if (health == LlmServerHealth::Usable) {
      base::append_log(base::kLogInfo, fmt::format("LLM server already running and healthy ({})", device));
      // The new run takes over the running server, which turns a stop still to come from the
      // previous owner into a late one that stop_llm_server ignores.
      set_llm_server_owner(request.owner);
      return std::string("already_running");
    }
    base::append_log(base::kLogWarn,
                     "LLM server port open but /health is not usable for the requested mode - killing and respawning");
    if (!shutdown_llm_server("restart_for_new_settings")) return base::fail(std::string(kLocalModelRestartFailed));
  } else if (tracked_llm_server_pid() && !llm_server_last_exit()) {
    // An earlier server of ours has not opened its port yet: end it before a second one is started.
    if (!shutdown_llm_server("restart_for_new_settings")) return base::fail(std::string(kLocalModelRestartFailed));
  }

  base::append_log(base::kLogInfo, fmt::format("Starting LLM server ({})", device));
  set_llm_server_owner(request.owner);
  core::Command command = core::hidden_command(*python);
  command.arg(script.value().string());
  command.args({"--port", std::to_string(port), "--device", device});
  command.env("REELVANE_MODELS_DIR", base::utf8_lossy(effective_models_dir().string()));
  if (key) {
    command.env("REELVANE_ACTIVE_MODEL_KEY", *key);
  } else {
    // Without a selection, a value in the application's own environment must not reach the server
    // as if it had been chosen.
    command.env_remove("REELVANE_ACTIVE_MODEL_KEY");
  }
  const std::string_view variant = llama_cpu_variant();
  command.env("REELVANE_LLAMA_CPU", variant);
  base::append_log(base::kLogInfo, fmt::format("Local AI engine build: {}", variant));
  core::apply_cuda_library_path(command);
  // Both pipes need a reader for as long as the server runs: once a pipe is full, the server would
  // block on its next write.
  command.stdout_to(core::ChildStdio::Pipe).stderr_to(core::ChildStdio::Pipe);
  auto spawned = command.spawn();
  if (!spawned.ok()) {
    base::append_log(base::kLogError, "Failed to start LLM server: " + spawned.error());
    return base::fail(std::string(kLocalModelSpawnFailed));
  }
  core::ChildHandle child = std::move(spawned).value();
  // The order matters. The new generation comes first, so that an earlier server's late exit is
  // not stored after the reset. The exit record is cleared before the id is tracked, or the new
  // process would look ended already.
  const std::uint64_t generation = next_llm_server_generation();
  reset_llm_server_exit_record();
  track_llm_server_pid(child->pid());
  // Released before the wait, so that another start is not held up for as long as this server
  // needs to open its port.
  transition.unlock();
  base::append_log(base::kLogInfo, fmt::format("LLM server spawned with PID {}", child->pid()));

  std::thread(stdout_reader, child->take_stdout()).detach();
  std::thread(stderr_forwarder, child->take_stderr(), generation).detach();
  std::thread(exit_waiter, child, generation).detach();
  // The waiter thread has its own copy of the handle, so this function gives up its share and goes
  // on with the port and the generation alone.
  child.reset();

  for (unsigned attempt = 0; attempt < kStartWaitAttempts; ++attempt) {
    std::this_thread::sleep_for(kStartWaitInterval);
    if (platform::loopback_port_accepts(port)) {
      base::append_log(base::kLogInfo, "LLM server is accepting connections");
      return std::string("started");
    }
    // The lock is free by now, so a newer start may have replaced this server. The generation
    // check keeps that one's exit from being reported as the end of this one.
    if (llm_server_generation() == generation && llm_server_last_exit()) {
      base::append_log(base::kLogError, "LLM server exited before it accepted connections");
      return base::fail(std::string(kLocalServerExited));
    }
  }
  base::append_log(base::kLogWarn, "LLM server did not start within 60 seconds");
  // Not a failure: the process keeps running and its threads keep watching, so the ready event can
  // still follow.
  return std::string("starting");
}

base::Result<void> stop_llm_server(const StopLlmServerRequest& request) {
  const std::string reason = normalize_stop_reason(request.reason);
  const auto owner = llm_server_owner();
  // Applies only when both sides name an owner. With owner "b" recorded, a stop from "a" is
  // ignored and still answers success; a stop without an owner goes ahead.
  if (owner && request.owner && *owner != *request.owner) {
    base::append_log(base::kLogInfo,
                     fmt::format("Ignored a late stop ({}) from an earlier screen; the local AI now belongs to a "
                                 "newer run",
                                 reason));
    return {};
  }
  if (request.if_idle) {
    if (!stop_llm_server_if_idle(reason)) return base::fail(std::string(kLocalModelStopFailed));
    // A successful idle stop may also mean that the server was kept for a running analysis, so the
    // users are counted again before the owner is forgotten.
    if (local_ai_users().load() == 0) set_llm_server_owner(std::nullopt);
    return {};
  }
  if (!shutdown_llm_server(reason)) return base::fail(std::string(kLocalModelStopFailed));
  set_llm_server_owner(std::nullopt);
  return {};
}

namespace {

struct StartLlmServerArgs {
  std::optional<std::string> owner;
  std::optional<std::string> model_key;
  std::optional<std::string> device_preference;

  static constexpr std::string_view kRecordName = "StartLlmServerArgs";
  static constexpr auto json_fields() {
    return std::tuple{model::field("owner", &StartLlmServerArgs::owner),
                      model::field("modelKey", &StartLlmServerArgs::model_key),
                      model::field("devicePreference", &StartLlmServerArgs::device_preference)};
  }
};

struct StopLlmServerArgs {
  std::optional<std::string> reason;
  std::optional<bool> if_idle;
  std::optional<std::string> owner;

  static constexpr std::string_view kRecordName = "StopLlmServerArgs";
  static constexpr auto json_fields() {
    return std::tuple{model::field("reason", &StopLlmServerArgs::reason),
                      model::field("ifIdle", &StopLlmServerArgs::if_idle),
                      model::field("owner", &StopLlmServerArgs::owner)};
  }
};

}  // namespace

core::CommandList llm_server_commands() {
  return {
      core::async_command<StartLlmServerArgs>(
          "start_llm_server",
          [](const StartLlmServerArgs& args) {
            // The values are matched by position and all three have the same type, so a changed
            // order in StartLlmServerRequest would still compile and mix them up.
            return start_llm_server({args.owner, args.model_key, args.device_preference});
          }),
      core::async_command<StopLlmServerArgs>(
          "stop_llm_server",
          [](const StopLlmServerArgs& args) {
            return stop_llm_server({args.reason, args.if_idle.value_or(false), args.owner});
          }),
      core::sync_command("get_llm_server_exit_info", [](const core::NoArgs&) { return llm_server_exit_info(); }),
  };
}

}  // namespace ai
