// The local model server as the rest of the application sees it: the process-wide record of the server this
// application started (LlmServerState in llm_server_control.cpp) and the operations that look at it, stop it and
// describe how it ended. The transcription releases the server before it starts, analyses count themselves as
// users while they talk to it, and the application stops it when it exits. Starting it and its watcher threads
// are in ai/llm_server.h.
//
// Threads: any. Every field of the record has its own lock, and no operation holds two of them at once;
// llm_transition_lock() is always the outer lock (whoever starts the server, or stops it for a transcription,
// holds it for the whole change). Socket work is blocking: shutdown_llm_server may block for about 12 s.
//
// Only a process that this application started is ever stopped: the tracked process id, or a process that
// runs the runtime interpreter on the server script. A foreign program on the port is reported, never killed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "model/json.h"
#include "platform/system_info.h"

namespace ai {

inline constexpr std::uint16_t kDefaultLlmServerPort = 11435;
// The port comes from this variable of the application environment when it holds a valid port (tests run
// servers side by side); otherwise kDefaultLlmServerPort.
inline constexpr std::string_view kLlmServerPortVariable = "REELVANE_LOCAL_AI_PORT";
inline constexpr std::string_view kLlmServerScript = "scripts/llm_server.py";
inline constexpr std::size_t kStderrTailLines = 20;
inline constexpr std::size_t kStderrTailCharacters = 300;
inline constexpr unsigned kPoliteStopAttempts = 21;
inline constexpr unsigned kForcedStopAttempts = 101;

std::uint16_t llm_server_port();

std::mutex& llm_transition_lock();

// ---- Users of the server -----------------------------------------------------------------------------------

// Running analyses that use the local model server (clip finding, post-copy alternatives with "local").
std::atomic<std::uint64_t>& local_ai_users();

// Holds one count of local_ai_users from construction to destruction, so every way out of a call gives the
// count back.
class LocalAiUse {
 public:
  LocalAiUse() { local_ai_users().fetch_add(1); }
  ~LocalAiUse() { local_ai_users().fetch_sub(1); }
  LocalAiUse(const LocalAiUse&) = delete;
  LocalAiUse& operator=(const LocalAiUse&) = delete;
};

// ---- The record --------------------------------------------------------------------------------------------

// The process id of the server this application started and still tracks (it may have ended by itself).
std::optional<std::uint32_t> tracked_llm_server_pid();
void track_llm_server_pid(std::uint32_t pid);
void clear_llm_server_pid();
std::uint64_t llm_server_generation();
std::uint64_t next_llm_server_generation();  // adds 1 and returns the new value
std::optional<std::string> llm_server_owner();
void set_llm_server_owner(std::optional<std::string> owner);
// Empties the exit text and the standard-error tail for a newly spawned server.
void reset_llm_server_exit_record();
// Writes of the watcher threads; each is skipped unless `generation` is still the current one.
void record_llm_server_exit(std::uint64_t generation, std::string text);
void push_llm_server_stderr_line(std::uint64_t generation, std::string_view line);
std::optional<std::string> llm_server_last_exit();

// ---- Operations --------------------------------------------------------------------------------------------

// What /health said of the server on the port: it can serve the device and model asked for; it answered, but
// for another device or model, or with a failed load (or unreadably); or no answer came within the time limit
// (a server that is slow to answer is busy, not dead, and is asked again before it is taken for hung).
enum class LlmServerHealth { Usable, Unusable, Silent };

// Asks /health whether the server on the port can serve `device` ("cuda", "cpu" or "auto") and `model_key`,
// waiting `timeout` for the answer; emits "llm-server-status" with what it answered (no event without one).
LlmServerHealth ask_llm_server_health(std::string_view device, const std::optional<std::string>& model_key,
                                      std::chrono::milliseconds timeout);
// The same within 2 seconds; true only for Usable.
bool check_llm_server_health(std::string_view device, const std::optional<std::string>& model_key);

// Stops the server of ours on the port: /shutdown, then a forced end of the process tree. True when nothing of
// ours holds the port afterwards (a foreign program on the port included: it is left alone). `reason` (1 to 64
// characters of 0-9, _ and a-z) is recorded for get_llm_server_exit_info and logged.
bool shutdown_llm_server(std::string_view reason);
// As shutdown_llm_server, but true without stopping anything while an analysis uses the server.
bool stop_llm_server_if_idle(std::string_view reason);
// True as soon as a connection to the port is refused; `attempts` tries 100 ms apart.
bool wait_for_llm_port_closed(unsigned attempts);

enum class PortHolder { Ours, Foreign, None };
struct PortOwner {
  PortHolder holder = PortHolder::None;
  std::uint32_t pid = 0;  // for Ours; for Foreign when the holder could be identified, else 0
  bool tracked = false;   // Ours and the tracked id (a child this run spawned)
};
PortOwner find_llm_server_pid();

// The body of get_llm_server_exit_info: how the server of the current generation ended, the stop note and the
// standard-error tail; none while no exit was seen since the last spawn.
std::optional<std::string> llm_server_exit_info();

// 1 to 64 bytes of ASCII letters, digits, "-" and ".", not starting with "." and without "..".
bool is_valid_model_key(std::string_view key);

// The engine build for this processor: "default", "avx" or "sse".
std::string_view llama_cpu_variant();

// The rule behind llama_cpu_variant, on the processor's feature bits: "default" with AVX2, FMA and F16C, "avx"
// with AVX, else "sse"; AVX, AVX2 and FMA count only when the operating system saves the AVX registers.
std::string_view llama_cpu_variant_for(const platform::CpuFeatureBits& bits);

// The "llm-server-status" payload of a "model_ready" status line.
model::JsonValue model_ready_status_payload(const model::JsonValue& line);

}  // namespace ai
