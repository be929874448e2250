/*
 * Keeps the process-wide record of the local model server, and asks for its health, finds out who
 * holds its port and stops it. The record's parts have separate locks, and no function here holds
 * two of them at once. A tracked process id counts as running only while no exit is recorded, and
 * reports that carry an outdated generation are dropped. A stop first settles who holds the port,
 * then asks over HTTP, waits, looks again and uses force only on a process that is still ours.
 */
#include "ai/llm_server_control.h"

#include <charconv>
#include <chrono>
#include <deque>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "base/unicode.h"
#include "core/events.h"
#include "core/jobs.h"
#include "core/native_events.h"
#include "core/script_store.h"
#include "model/json_reader.h"
#include "platform/env_store.h"
#include "platform/loopback.h"
#include "platform/proc_scan.h"
#include "platform/system_info.h"

namespace ai {
namespace {

constexpr auto kHealthTimeout = std::chrono::seconds(2);
constexpr auto kPortPollInterval = std::chrono::milliseconds(100);

// LlmServerState: one process-wide record, each field behind its own lock (or atomic).
struct LlmServerState {
  std::mutex pid_mutex;
  std::optional<std::uint32_t> tracked_pid;  // guarded by pid_mutex
  // Raised by one for each spawned server; 0 means that none has been spawned yet.
  std::atomic<std::uint64_t> server_generation{0};
  std::mutex owner_mutex;
  std::optional<std::string> owner;  // guarded by owner_mutex
  std::mutex stop_mutex;
  std::optional<std::string> last_stop_reason;  // guarded by stop_mutex
  // Ties the reason to one server: a stop recorded for generation 3 must not explain a crash of
  // generation 4.
  std::uint64_t last_stop_generation = 0;       // guarded by stop_mutex
  std::mutex exit_mutex;
  // Empty before the first exit and again after each reset. Together with tracked_pid it tells a
  // running server from one that has ended.
  std::optional<std::string> last_exit;  // guarded by exit_mutex
  std::mutex tail_mutex;
  std::deque<std::string> stderr_tail;  // guarded by tail_mutex
};

LlmServerState& state() {
  static LlmServerState record;
  return record;
}

std::string host_header() { return fmt::format("Host: 127.0.0.1:{}\r\n", llm_server_port()); }

// An untracked process counts as ours when it runs the server script of this installation (the script store's
// copy) on the port, with whatever interpreter started it.
bool runs_our_server_script(std::uint32_t pid) {
  const auto image = platform::process_image(pid);
  if (!image) return false;
  auto script = core::resolve_resource_path(kLlmServerScript);
  if (!script.ok()) return false;
  const std::string wanted = script.value().string();
  // Argument 0 is the program itself, so the search starts at 1. The whole path must match, so a
  // server script of the same name in another folder does not count.
  for (std::size_t index = 1; index < image->arguments.size(); ++index) {
    if (image->arguments[index] == wanted) return true;
  }
  return false;
}

// True when the listener `pid` is the tracked server or runs in its process group (a launcher that started the
// interpreter as its child).
bool held_by_tracked(std::uint32_t pid, std::uint32_t tracked) {
  if (pid == tracked) return true;
  // With 500 tracked and a listener 512 in process group 500, the listener is ours. A process that
  // can no longer be read is not.
  const auto entry = platform::read_proc_stat(pid);
  return entry && entry->pgid == tracked;
}

// `gpu_layers` of a server answer: an integer within the signed 64-bit range, else 0 (-1 means all layers).
std::int64_t gpu_layers_of(const model::JsonValue& answer) {
  const auto* layers = answer.find("gpu_layers");
  if (layers == nullptr || !layers->is_integer()) return 0;
  // An unsigned value is compared before it is converted, so 9223372036854775808 gives 0 and not a
  // negative number that could pass for a layer count. A signed -1 goes through unchanged.
  const bool fits = layers->kind() != model::JsonValue::Kind::Unsigned ||
                    layers->as_unsigned() <= static_cast<std::uint64_t>(INT64_MAX);
  return fits ? layers->as_signed() : 0;
}

}  // namespace

std::uint16_t llm_server_port() {
  const auto text = platform::env_get(kLlmServerPortVariable);
  if (!text) return kDefaultLlmServerPort;
  unsigned value = 0;
  // The text must be a number to its last character: "8123" passes, while "8123x", " 8123", "-1",
  // "0" and "65536" all give the default port.
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size() || value == 0 || value > 65535) {
    return kDefaultLlmServerPort;
  }
  return static_cast<std::uint16_t>(value);
}

// Taken by start_llm_server around its check, stop and spawn. Nothing in this file locks it, which
// is why shutdown_llm_server can run while the caller holds it.
std::mutex& llm_transition_lock() {
  static std::mutex lock;
  return lock;
}

// While this is above 0, stop_llm_server_if_idle leaves the server running.
std::atomic<std::uint64_t>& local_ai_users() {
  static std::atomic<std::uint64_t> users{0};
  return users;
}

// The id stays here after a crash, so a caller that needs a live process must also check that
// llm_server_last_exit is empty.
std::optional<std::uint32_t> tracked_llm_server_pid() {
  std::lock_guard lock(state().pid_mutex);
  return state().tracked_pid;
}

void track_llm_server_pid(std::uint32_t pid) {
  std::lock_guard lock(state().pid_mutex);
  state().tracked_pid = pid;
}

// Forgets only the id. The exit record, tail and generation stay, so llm_server_exit_info can
// still explain how the server ended.
void clear_llm_server_pid() {
  std::lock_guard lock(state().pid_mutex);
  state().tracked_pid.reset();
}

std::uint64_t llm_server_generation() { return state().server_generation.load(); }
// fetch_add returns the old value, hence the + 1: the first server gets generation 1, the same
// number that llm_server_generation then reports.
std::uint64_t next_llm_server_generation() { return state().server_generation.fetch_add(1) + 1; }

std::optional<std::string> llm_server_owner() {
  std::lock_guard lock(state().owner_mutex);
  return state().owner;
}

void set_llm_server_owner(std::optional<std::string> owner) {
  std::lock_guard lock(state().owner_mutex);
  state().owner = std::move(owner);
}

// Call it after next_llm_server_generation. Until the number has changed, the threads of the
// previous server may still write to both fields.
void reset_llm_server_exit_record() {
  {
    std::lock_guard lock(state().tail_mutex);
    state().stderr_tail.clear();
  }
  std::lock_guard lock(state().exit_mutex);
  state().last_exit.reset();
}

void record_llm_server_exit(std::uint64_t generation, std::string text) {
  // The waiter of a replaced server can report late. Storing its text would make the current
  // server look ended, and a start still waiting for the port would fail.
  if (generation != llm_server_generation()) return;
  std::lock_guard lock(state().exit_mutex);
  state().last_exit = std::move(text);
}

void push_llm_server_stderr_line(std::uint64_t generation, std::string_view line) {
  if (generation != llm_server_generation()) return;
  std::lock_guard lock(state().tail_mutex);
  auto& tail = state().stderr_tail;
  while (tail.size() >= kStderrTailLines) tail.pop_front();
  // A full tail loses its oldest line first and each line is cut, so the tail stays small however
  // much the server writes.
  tail.emplace_back(base::first_code_points(line, kStderrTailCharacters));
}

std::optional<std::string> llm_server_last_exit() {
  std::lock_guard lock(state().exit_mutex);
  return state().last_exit;
}

// Silent means that the exchange itself failed, and start_llm_server asks again only then. Any
// answer that cannot be read or does not fit the request is Unusable. A readable answer is also
// sent to the interface as a status event, whatever the verdict.
LlmServerHealth ask_llm_server_health(std::string_view device, const std::optional<std::string>& model_key,
                                      std::chrono::milliseconds timeout) {
  const std::string request = "GET /health HTTP/1.1\r\n" + host_header() + "Connection: close\r\n\r\n";
  auto answer = platform::loopback_exchange(llm_server_port(), request, timeout);
  if (!answer.ok()) return LlmServerHealth::Silent;
  if (!base::is_valid_utf8(answer.value())) return LlmServerHealth::Unusable;
  const std::size_t blank = answer->find("\r\n\r\n");
  if (blank == std::string::npos) return LlmServerHealth::Unusable;
  // The 4 skips the two line ends that close the headers. The HTTP status line is not looked at;
  // the JSON body alone decides.
  auto body = model::parse_json(std::string_view(answer.value()).substr(blank + 4));
  if (!body.ok()) return LlmServerHealth::Unusable;
  const model::JsonValue& health = body.value();

  const std::string status = health.text_of("status");
  const std::int64_t gpu_layers = gpu_layers_of(health);
  const auto* using_value = health.find("using_gpu");
  // Without a boolean the layer count decides: 20 or -1 means the GPU is in use, 0 means it is
  // not.
  const bool using_gpu = using_value && using_value->is_bool() ? using_value->as_bool() : gpu_layers != 0;
  const std::string server_device = health.text_of("device_preference", "auto");
  const auto* key_value = health.find("model_key");
  const std::optional<std::string> server_key =
      key_value && key_value->is_string() ? std::optional<std::string>(key_value->as_string()) : std::nullopt;

  const auto* engine_error = health.find("gpu_engine_error");

  model::JsonValue event = model::JsonValue::object();
  event.set("status", status);
  event.set("using_gpu", using_gpu);
  event.set("gpu_layers", gpu_layers);
  event.set("device_preference", server_device);
  event.set("gpu_engine_error", engine_error ? *engine_error : model::JsonValue());
  core::emit_event(core::kLlmServerStatusEvent, event);

  if (server_device != device) {
    base::append_log(base::kLogWarn,
                     fmt::format("LLM server mode mismatch: server={}, requested={}", server_device, device));
  }
  // A request without a model accepts whichever one is loaded. If a model is requested and the
  // server names none, that is a mismatch.
  const bool key_matches = !model_key || (server_key && *server_key == *model_key);
  if (!key_matches) base::append_log(base::kLogWarn, "LLM server model selection changed; restarting before analysis");
  // "loading" is usable too, or a second start would kill a server that is still reading its
  // model. The device words must be equal: a server that reports "cpu" does not serve a request
  // for "auto".
  const bool usable = (status == "ready" || status == "loading") && server_device == device && key_matches;
  return usable ? LlmServerHealth::Usable : LlmServerHealth::Unusable;
}

bool check_llm_server_health(std::string_view device, const std::optional<std::string>& model_key) {
  return ask_llm_server_health(device, model_key, kHealthTimeout) == LlmServerHealth::Usable;
}

// Sleeps only between probes, so 50 attempts wait at most 49 x 100 ms = 4.9 seconds besides the
// probes themselves. With 0 attempts it answers false without probing.
bool wait_for_llm_port_closed(unsigned attempts) {
  for (unsigned attempt = 1; attempt <= attempts; ++attempt) {
    if (!platform::loopback_port_accepts(llm_server_port())) return true;
    if (attempt < attempts) std::this_thread::sleep_for(kPortPollInterval);
  }
  return false;
}

PortOwner find_llm_server_pid() {
  // The tracked server counts only while it has not been seen to end (a crashed server's id says nothing about
  // who holds the port now), and only as the holder that the kernel names: another program, or another
  // instance's server, may hold the port while ours starts or after ours lost it.
  const auto tracked = tracked_llm_server_pid();
  const bool tracked_running = tracked && !llm_server_last_exit();
  const platform::LoopbackListenerOwner listener = platform::loopback_listener_owner(llm_server_port());
  if (listener.holder == platform::ListenerHolder::None) {
    // Nothing listens: a tracked server that has not ended is ours still, before it opened the port.
    if (tracked_running) return {PortHolder::Ours, *tracked, true};
    return {};
  }
  if (listener.holder == platform::ListenerHolder::Unknown) {
    // Another user's program, or one whose descriptors cannot be read: it cannot be this application's server.
    base::append_log(base::kLogWarn,
                     fmt::format("Port {} is held by a program whose owner cannot be identified", llm_server_port()));
    return {PortHolder::Foreign, 0, false};
  }
  const std::uint32_t pid = listener.pid;
  // Answers with the tracked id even when a child of it is the listener, so that a forced stop
  // begins at the launcher and takes the whole tree.
  if (tracked_running && held_by_tracked(pid, *tracked)) return {PortHolder::Ours, *tracked, true};
  // Catches a server that this run does not track, for example one left from an earlier run. It is
  // marked as untracked because shutdown_llm_server ends such a process by another call.
  if (runs_our_server_script(pid)) {
    base::append_log(base::kLogInfo, fmt::format("Found untracked LLM server by port (PID {})", pid));
    return {PortHolder::Ours, pid, false};
  }
  base::append_log(base::kLogWarn, fmt::format("Port {} is held by a process that is not Reelvane's Python runtime",
                                               llm_server_port()));
  return {PortHolder::Foreign, pid, false};
}

// True means that no server of ours is left to stop, which includes the case that there was none.
// False means that one may still be running, and start_llm_server then refuses to spawn another.
bool shutdown_llm_server(std::string_view reason) {
  const std::string request = "POST /shutdown HTTP/1.1\r\n" + host_header() + "Content-Length: 0\r\n\r\n";
  // Recorded before the request: if the server answers at once, its exit must already see this stop.
  const std::uint64_t generation = llm_server_generation();
  const auto record_stop = [&] {
    std::lock_guard lock(state().stop_mutex);
    state().last_stop_reason = std::string(reason);
    state().last_stop_generation = generation;
  };
  // Who holds the port is settled before anything is sent: only the server of ours is asked to shut down.
  const PortOwner owner = platform::loopback_port_accepts(llm_server_port()) ? find_llm_server_pid() : PortOwner{};
  const auto tracked = tracked_llm_server_pid();
  if (owner.holder != PortHolder::Ours && tracked && !llm_server_last_exit()) {
    // Spawned but not listening (not yet, or another program holds the port, or it is closing): it is still
    // ours and may still run. Stop it for good rather than report "stopped" while it goes on starting.
    base::append_log(base::kLogInfo,
                     fmt::format("Stopping LLM server ({}) before it opened its port (PID {})", reason, *tracked));
    record_stop();
    // There is no port of ours to send a request to, so force is the only way here.
    core::kill_process_tree(*tracked);
    // Waits for the exit record that the waiter thread writes. The port says nothing here, as this
    // server was not the one listening on it.
    for (unsigned attempt = 0; attempt < kForcedStopAttempts && !llm_server_last_exit(); ++attempt) {
      std::this_thread::sleep_for(kPortPollInterval);
    }
    // Both signs are needed for a failure. A process that has vanished counts as ended even if its
    // waiter has not recorded the exit yet.
    if (!llm_server_last_exit() && platform::process_image(*tracked)) {
      base::append_log(base::kLogWarn, "LLM server did not end after forced termination");
      return false;
    }
  }
  // Also reached after the forced stop above, when another program held the port all along. That
  // program gets no request, and our id is dropped.
  if (owner.holder == PortHolder::Foreign) {
    clear_llm_server_pid();
    base::append_log(base::kLogWarn,
                     "Local AI port is used by another program; Reelvane has nothing of its own to stop");
    return true;
  }
  if (owner.holder == PortHolder::None) {
    clear_llm_server_pid();
    return true;
  }
  record_stop();
  base::append_log(base::kLogInfo, fmt::format("Stopping LLM server ({})", reason));
  platform::loopback_send_and_close(llm_server_port(), request);
  base::append_log(base::kLogInfo, "Sent HTTP shutdown to LLM server");
  if (wait_for_llm_port_closed(kPoliteStopAttempts)) {
    clear_llm_server_pid();
    base::append_log(base::kLogInfo, "LLM server stopped gracefully");
    return true;
  }
  // Looked up again because the holder may have changed during the wait. Force must not hit an id
  // that was only right before it.
  const PortOwner still = find_llm_server_pid();
  switch (still.holder) {
    case PortHolder::Ours:
      base::append_log(base::kLogWarn,
                       fmt::format("LLM server still alive after graceful shutdown, force-killing PID {}", still.pid));
      if (still.tracked) {
        core::kill_process_tree(still.pid);
      } else {
        platform::kill_untracked_process_tree(still.pid);
      }
      if (wait_for_llm_port_closed(kForcedStopAttempts)) {
        clear_llm_server_pid();
        base::append_log(base::kLogInfo, "LLM server stopped after forced termination");
        return true;
      }
      base::append_log(base::kLogWarn, "LLM server port stayed open after forced termination");
      return false;
    case PortHolder::Foreign:
      clear_llm_server_pid();
      base::append_log(base::kLogWarn,
                       "Local AI port is used by another program; Reelvane has nothing of its own to stop");
      // Our server has let go of the port and another program took it, so the stop has succeeded
      // although the port is still open.
      return true;
    // The port was open at the last probe, yet no listener is found now. With no process to kill,
    // this ends in the failure below.
    case PortHolder::None: break;
  }
  base::append_log(base::kLogWarn,
                   "LLM server stayed open after graceful shutdown and no owning Reelvane process was found");
  return false;
}

// True does not prove that the server is gone: it is also the answer when a running analysis keeps
// it loaded.
bool stop_llm_server_if_idle(std::string_view reason) {
  if (local_ai_users().load() > 0) {
    base::append_log(base::kLogInfo,
                     fmt::format("Local AI kept loaded for the running analysis (stop requested: {})", reason));
    return true;
  }
  return shutdown_llm_server(reason);
}

// None until an exit is recorded. A requested stop reads "exit code 0 (0x00000000); stopped by
// Reelvane: user_stop", then a line break and the last error lines; after a crash the part from
// the semicolon on is missing.
std::optional<std::string> llm_server_exit_info() {
  auto exit = llm_server_last_exit();
  if (!exit) return std::nullopt;
  std::string tail;
  {
    std::lock_guard lock(state().tail_mutex);
    for (const auto& line : state().stderr_tail) {
      if (!tail.empty()) tail += '\n';
      tail += line;
    }
  }
  const std::uint64_t generation = llm_server_generation();
  std::string note;
  {
    std::lock_guard lock(state().stop_mutex);
    // Without the generation check, the reason of an earlier stop would be shown for a later
    // server that ended by itself.
    if (state().last_stop_reason && state().last_stop_generation == generation) {
      note = "; stopped by Reelvane: " + *state().last_stop_reason;
    }
  }
  return *exit + note + "\n" + tail;
}

bool is_valid_model_key(std::string_view key) {
  // "model-1.5" passes; ".model", "a..b", "a/b" and "a_b" do not. The leading dot and the double
  // dot need this test of their own, because the loop below lets single dots through.
  if (key.empty() || key.size() > 64 || key.front() == '.' || key.find("..") != std::string_view::npos) return false;
  for (const char c : key) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

std::string_view llama_cpu_variant_for(const platform::CpuFeatureBits& bits) {
  const auto has = [](std::uint64_t word, int bit) { return ((word >> bit) & 1U) != 0; };
  // A processor may offer AVX while the system does not save its wide registers, and AVX code
  // would then fault. Bits 1 and 2 of xcr0 must both be set: 7 passes, 3 does not.
  const bool os_saves_avx =
      has(bits.leaf1_ecx, 27) && has(bits.leaf1_ecx, 26) && has(bits.xcr0, 1) && has(bits.xcr0, 2);
  const bool avx = os_saves_avx && has(bits.leaf1_ecx, 28);
  const bool avx2 = os_saves_avx && has(bits.leaf7_ebx, 5);
  const bool fma = os_saves_avx && has(bits.leaf1_ecx, 12);
  const bool f16c = has(bits.leaf1_ecx, 29);
  // All three are required, so a processor with AVX2 but without FMA gets "avx". Since avx2
  // already includes os_saves_avx, f16c needs no such check of its own.
  if (avx2 && fma && f16c) return "default";
  if (avx) return "avx";
  return "sse";
}

std::string_view llama_cpu_variant() {
  // Worked out on the first call and kept, as the processor does not change while the application
  // runs.
  static const std::string_view variant = llama_cpu_variant_for(platform::cpu_feature_bits());
  return variant;
}

// Has the same five fields as the event from ask_llm_server_health, so the interface reads one
// shape. Unlike there, a missing using_gpu is reported as false even when gpu_layers is not 0.
model::JsonValue model_ready_status_payload(const model::JsonValue& line) {
  const auto* using_value = line.find("using_gpu");
  const std::int64_t gpu_layers = gpu_layers_of(line);
  const auto* engine_error = line.find("gpu_engine_error");
  model::JsonValue payload = model::JsonValue::object();
  payload.set("status", "ready");
  payload.set("using_gpu", using_value && using_value->is_bool() ? using_value->as_bool() : false);
  payload.set("gpu_layers", gpu_layers);
  payload.set("device_preference", line.text_of("device_preference", "auto"));
  payload.set("gpu_engine_error", engine_error ? *engine_error : model::JsonValue());
  return payload;
}

}  // namespace ai
