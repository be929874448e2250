/*
 * Runs a Python script as a child process to check for, download or size a speech model, and
 * translates its output into replies or user messages. The check and the size query capture output
 * under a time limit and read its last line as JSON. A download follows status lines as they
 * arrive, passes them on as progress and collects standard error alongside. Its outcome is judged
 * in a fixed order: a reported error, then a failed exit classified by kStderrCategories, then the
 * presence of a final path.
 */
#include "ai/speech_model.h"

#include <chrono>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "ai/storage.h"
#include "base/log.h"
#include "base/text.h"
#include "base/unicode.h"
#include "core/engine_install.h"
#include "core/events.h"
#include "core/native_events.h"
#include "core/process.h"
#include "core/runner.h"
#include "core/runtime_tools.h"
#include "core/script_store.h"
#include "core/timed_capture.h"
#include "core/worker_errors.h"
#include "core/worker_statuses.h"
#include "model/json_reader.h"

namespace ai {
namespace fs = std::filesystem;

namespace {

namespace statuses = core::worker_statuses::speech_model_download;

constexpr std::string_view kScript = "scripts/model_manager.py";
// Time limits of the two queries: the check only looks at the disk; the size asks the hub (8 s per request).
constexpr std::chrono::seconds kCheckLimit{60};
constexpr std::chrono::seconds kSizeLimit{30};
constexpr std::string_view kUnknownMessage =
    "Reelvane could not download the transcription model. Try again. If it still fails, email "
    "support@reelvane.app.";

// On Linux the runtime's engines come from `make deps`: the advice that names the missing module follows.
constexpr std::string_view kRuntimeIncompleteLead = "Reelvane's transcription downloader is incomplete. ";

// The words are searched for in lower-cased text, so they must be written in lower case. An empty
// message tells download_model to build the text itself.
struct StderrCategory {
  std::initializer_list<std::string_view> words;
  std::string_view category;
  std::string_view message;
};

// How a script that died without an "error" line is judged from its standard error, first match wins.
const StderrCategory kStderrCategories[] = {
    {{"no module named", "modulenotfounderror", "importerror"},
     "runtime_incomplete",
     ""},  // kRuntimeIncompleteLead and the advice that names the missing module
    {{"permission denied", "access is denied"},
     "permission",
     "Reelvane could not write the transcription model to its storage folder. Check that the folder is writable, "
     "then try again."},
    {{"no space left", "disk full"},
     "disk_full",
     "There is not enough free disk space for the transcription model. Free at least 2 GB, then try again."},
    {{"connection", "timed out", "network"},
     "network",
     "Reelvane lost contact with the transcription model server. Check the internet connection and try again. "
     "The partial download will resume."},
};

// Removes all trailing line breaks first, because last_output_line drops just one: "boom\n\n"
// gives "boom" here but an empty line there.
std::string stderr_summary(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) return "none";
  return std::string(last_output_line(text));
}

core::Command script_command(const fs::path& python, const fs::path& script) {
  core::Command command = core::hidden_command(python);
  command.arg(base::is_valid_utf8(script.string()) ? script.string() : std::string());
  return command;
}

}  // namespace

SpeechModelServices default_speech_model_services() {
  SpeechModelServices services;
  services.find_python = [] { return core::find_python(); };
  services.resolve_script = [] { return core::resolve_resource_path(kScript); };
  services.models_dir = [] { return effective_models_dir(); };
  services.check_folder = [](const fs::path& folder) { return check_storage_folder(folder); };
  services.emit_progress = [](const model::JsonValue& line) {
    core::emit_event(core::kModelDownloadProgressEvent, line);
  };
  return services;
}

// Accepts both line endings: "a\r\n{}\r\n" loses its final newline, is cut after the previous one
// and then loses the carriage return, leaving "{}". The result is a view into the argument and
// must not outlive it.
std::string_view last_output_line(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const size_t start = text.rfind('\n');
  std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The last stdout line decides the answer; the exit code is not consulted. The models folder is
// passed to the script without check_folder, which only the download calls.
base::Result<model::JsonValue> check_model(std::string_view model_size, const SpeechModelServices& services) {
  const auto python = services.find_python();
  if (!python) return base::fail(std::string(core::kLocalRuntimeIncomplete));
  auto script = services.resolve_script();
  if (!script.ok()) return std::move(script).take_error();
  core::Command command = script_command(*python, script.value());
  command.args({"check", model_size});
  command.env("REELVANE_MODELS_DIR", base::utf8_lossy(services.models_dir().string()));
  auto ran = core::run_captured_within(std::move(command), kCheckLimit);
  if (!ran.ok()) return base::fail(fmt::format("Failed to check model: {}", ran.error()));
  if (ran->timed_out) {
    return base::fail(
        fmt::format("Failed to check model: the check did not finish within {} seconds", kCheckLimit.count()));
  }
  auto line = model::parse_json(last_output_line(ran->stdout_text));
  if (!line.ok()) return base::fail(fmt::format("Failed to parse model check output: {}", line.error()));
  const model::JsonValue* path = line->find("path");
  model::JsonValue reply = model::JsonValue::object();
  reply.set("downloaded", line->text_of("status") == statuses::kFound);
  // The key is set in either case, with null when the script gave no string.
  reply.set("path", path != nullptr && path->is_string() ? model::JsonValue(path->as_string()) : model::JsonValue());
  return reply;
}

base::Result<std::string> download_model(std::string_view model_size, const SpeechModelServices& services) {
  const auto python = services.find_python();
  if (!python) return base::fail(std::string(core::kLocalRuntimeIncomplete));
  auto script = services.resolve_script();
  if (!script.ok()) return std::move(script).take_error();
  const fs::path models = services.models_dir();
  // A refused folder ends the call here, before the worker starts.
  if (auto checked = services.check_folder(models); !checked.ok()) return std::move(checked).take_error();

  core::Command command = script_command(*python, script.value());
  command.args({"download", model_size});
  command.env("REELVANE_MODELS_DIR", base::utf8_lossy(models.string()));
  // huggingface_hub reads both values as seconds: the first for metadata requests, the second for
  // waits during the transfer, so a long download is not cut off while data keeps coming.
  command.env("HF_HUB_ETAG_TIMEOUT", "30").env("HF_HUB_DOWNLOAD_TIMEOUT", "30");

  std::string last_status;
  std::optional<std::string> failure;
  std::string complete_path;
  core::WorkerSpec spec{std::move(command)};
  spec.progress = core::ProgressPipe::Stdout;
  spec.other = core::OtherPipe::Collect;
  spec.register_child = true;
  // Lines after an error are still forwarded, and a later error replaces the earlier one. A later
  // kComplete line does not clear failure, so such a run still fails.
  spec.on_line = [&](const core::WorkerLine& line) {
    if (line.json == nullptr) return;
    const model::JsonValue& value = *line.json;
    const std::string name = value.text_of("status");
    if (services.emit_progress) services.emit_progress(value);
    last_status = name;
    if (name == statuses::kError) {
      failure =
          fmt::format("[{}] {}", value.text_of("category", "unknown"), value.text_of("message", "Download failed"));
    } else if (name == statuses::kComplete) {
      complete_path = value.text_of("path");
    }
  };
  auto ran = core::run_worker(std::move(spec));
  if (!ran.ok()) return base::fail(fmt::format("Failed to start download: {}", ran.error()));
  const std::string summary = stderr_summary(ran->other_output);

  if (failure) {
    // The standard-error summary goes to the log only; the caller gets the category and message.
    base::append_log("ERROR", fmt::format("Transcription model download failed: {} (stderr={})", *failure, summary));
    return base::fail(std::move(*failure));
  }
  const auto& status = ran->status;
  // A non-zero exit after a final kComplete is let through to the path check below.
  if (!status.success() && last_status != statuses::kComplete) {
    // Lower-cased for the search only: missing_python_module gets the original text, since Python
    // module names are case-sensitive.
    const std::string lowered = base::unicode_lower(ran->other_output);
    std::string_view category = "unknown";
    std::string message(kUnknownMessage);
    // Row order matters when a text fits several rows: "ImportError: connection" stops at the
    // first row and is reported as runtime_incomplete, not network. Without a hit, the category
    // stays unknown and the general message is used.
    for (const auto& row : kStderrCategories) {
      bool hit = false;
      for (std::string_view word : row.words) hit = hit || lowered.find(word) != std::string::npos;
      if (hit) {
        category = row.category;
        message = row.message.empty() ? std::string(kRuntimeIncompleteLead) +
                                            core::engine_install_advice(core::missing_python_module(ran->other_output))
                                      : std::string(row.message);
        break;
      }
    }
    const std::string exit_code = status.code ? std::to_string(*status.code) : std::string("none");
    base::append_log("ERROR", fmt::format("Transcription model process failed: category={} exit={} stderr={}", category,
                                          exit_code, summary));
    return base::fail(fmt::format("[{}] {}", category, message));
  }
  // A zero exit is not enough: without a path from a kComplete line the download counts as
  // unverified and fails.
  if (!complete_path.empty()) return complete_path;
  base::append_log("ERROR", "Transcription model download exited without a completion path");
  return base::fail(
      "[unknown] Reelvane could not verify the transcription model download. Try again. If it still fails, email "
      "support@reelvane.app.");
}

// Has three outcomes: a positive finite total_mb is returned, a JSON null succeeds with no size,
// and anything else fails. So 1530.5 comes back unchanged, while 0, -1, the string "12" or an
// absent key is an error.
base::Result<std::optional<double>> parse_model_size_result(std::string_view output) {
  auto line = model::parse_json(last_output_line(output));
  if (!line.ok()) return base::fail("Model size metadata was not readable");
  if (line->text_of("status") != statuses::kSize) {
    return base::fail("Model size metadata was not returned");
  }
  const model::JsonValue* total = line->find("total_mb");
  if (total == nullptr) return base::fail("Model size metadata was missing");
  if (total->is_null()) return std::optional<double>();
  if (total->is_number() && std::isfinite(total->as_double()) && total->as_double() > 0) {
    return std::optional<double>(total->as_double());
  }
  return base::fail("Model size metadata was invalid");
}

// Uses no models folder, so none is checked or passed on. Errors from running the script are
// replaced by fixed sentences, and their details are dropped.
base::Result<std::optional<double>> model_download_size(const SpeechModelServices& services) {
  const auto python = services.find_python();
  if (!python) return base::fail(std::string(core::kLocalRuntimeIncomplete));
  auto script = services.resolve_script();
  if (!script.ok()) return std::move(script).take_error();
  core::Command command = script_command(*python, script.value());
  command.args({"size", "medium"});
  command.env("HF_HUB_DOWNLOAD_TIMEOUT", "8");
  auto ran = core::run_captured_within(std::move(command), kSizeLimit);
  if (!ran.ok()) return base::fail("Model size check could not start");
  // Tested before the output is read, so a line printed by a script that then failed is not taken
  // for a size.
  if (ran->timed_out || !ran->status.success()) return base::fail("Model size check failed");
  return parse_model_size_result(ran->stdout_text);
}

}  // namespace ai
