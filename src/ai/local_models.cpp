/*
 * Runs a Python script as a child process to list, download or delete models, and turns its output
 * into results. The operations share prepare, which settles the interpreter, script and models
 * folder before anything starts. Listing and deleting read the captured output after the exit,
 * while a download handles JSON lines as they arrive, forwards them as progress and judges the
 * outcome from a reported error, the last status and the exit code. A successful download or
 * deletion then asks for an idle server stop.
 */
#include "ai/local_models.h"

#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "ai/llm_server_control.h"
#include "ai/storage.h"
#include "base/log.h"
#include "base/text.h"
#include "base/unicode.h"
#include "core/engine_install.h"
#include "core/events.h"
#include "core/jobs.h"
#include "core/native_events.h"
#include "core/process.h"
#include "core/runner.h"
#include "core/runtime_tools.h"
#include "core/script_store.h"
#include "core/worker_statuses.h"
#include "model/json_reader.h"

namespace ai {
namespace fs = std::filesystem;

namespace {

namespace statuses = core::worker_statuses::local_model_download;

struct Prepared {
  core::Command command;
  fs::path models;
};

// Fails before any process is started, looking at the interpreter, then the script, then the
// folder. Callers append the script's subcommand to the returned command. Only the download sets
// check_folder, so listing and deleting are not refused over a folder that would fail the check.
base::Result<Prepared> prepare(const LocalModelServices& services, bool check_folder) {
  const auto python = services.find_python();
  if (!python) return base::fail(std::string(core::kLocalRuntimeIncomplete));
  auto script = services.resolve_script();
  if (!script.ok()) return std::move(script).take_error();
  fs::path models = services.models_dir();
  if (check_folder) {
    if (auto checked = services.check_folder(models); !checked.ok()) return std::move(checked).take_error();
  }
  core::Command command = core::hidden_command(*python);
  command.arg(script.value().string());
  command.env("REELVANE_MODELS_DIR", base::utf8_lossy(models.string()));
  return Prepared{std::move(command), std::move(models)};
}

}  // namespace

LocalModelServices default_local_model_services() {
  LocalModelServices services;
  services.find_python = [] { return core::find_python(); };
  services.resolve_script = [] { return core::resolve_resource_path(kLocalModelScript); };
  services.models_dir = [] { return effective_models_dir(); };
  services.check_folder = [](const fs::path& folder) { return check_storage_folder(folder); };
  services.emit_progress = [](const model::JsonValue& line) {
    core::emit_event(core::kModelDownloadProgressEvent, line);
  };
  services.stop_server_if_idle = [](std::string_view reason) { return stop_llm_server_if_idle(reason); };
  return services;
}

base::Result<model::JsonValue> list_local_models(const LocalModelServices& services) {
  auto prepared = prepare(services, false);
  if (!prepared.ok()) return std::move(prepared).take_error();
  prepared->command.arg("list");
  auto ran = core::run_captured(std::move(prepared->command));
  if (!ran.ok()) return base::fail("Failed to list models: " + ran.error());
  if (!ran->status.success()) return base::fail("Model list script failed: " + ran->stderr_text);
  // The whole of stdout must be one JSON document here, so an extra printed line makes the list
  // fail to parse.
  auto parsed = model::parse_json(base::trim_unicode_whitespace(ran->stdout_text));
  if (!parsed.ok()) return base::fail("Failed to parse model list: " + parsed.error());
  return std::move(parsed).value();
}

// Scans backwards and stops at the first line that opens with a brace; if that line is malformed
// or has no numeric freed_mb, the result is 0 rather than an older figure. For "log\n{"freed_mb":
// 12.5}\n" the first pass sees an empty tail after the final newline, the second takes bytes 4 to
// 21 and returns 12.5.
double freed_megabytes(std::string_view output) {
  std::size_t end = output.size();
  while (end > 0) {
    const std::size_t start = output.rfind('\n', end - 1);
    const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    const std::string_view line = base::trim_unicode_whitespace(output.substr(from, end - from));
    if (!line.empty() && line.front() == '{') {
      auto value = model::parse_json(line);
      if (!value.ok()) return 0;
      const auto* freed = value->find("freed_mb");
      return freed != nullptr && freed->is_number() ? freed->as_double() : 0;
    }
    if (start == std::string_view::npos) break;
    // The next pass ends at this newline and leaves it out. A newline at byte 0 makes end 0, which
    // finishes the loop.
    end = start;
  }
  return 0;
}

base::Result<double> delete_local_model(std::string_view model_key, const LocalModelServices& services) {
  auto prepared = prepare(services, false);
  if (!prepared.ok()) return std::move(prepared).take_error();
  prepared->command.args({"delete", model_key});
  auto ran = core::run_captured(std::move(prepared->command));
  if (!ran.ok()) return base::fail("Failed to delete model: " + ran.error());
  if (!ran->status.success()) return base::fail("Delete failed: " + ran->stderr_text);
  const double freed = freed_megabytes(ran->stdout_text);
  // Comes after the script has succeeded, and its answer is dropped: a server kept running by an
  // analysis does not turn a finished deletion into a failure.
  services.stop_server_if_idle("model_deleted");
  return freed;
}

base::Result<std::string> download_ai_engine(std::string_view model_key, const LocalModelServices& services) {
  auto prepared = prepare(services, true);
  if (!prepared.ok()) return std::move(prepared).take_error();
  prepared->command.args({"download", model_key});

  std::string last_status;
  std::string complete_path;
  std::optional<std::string> failure;
  std::optional<std::string> missing_module;  // the engine module an import failure named
  core::WorkerSpec spec{std::move(prepared->command)};
  spec.progress = core::ProgressPipe::Stdout;
  spec.other = core::OtherPipe::Discard;
  spec.register_child = true;
  spec.slot = &core::current_download_pid();
  spec.on_line = [&](const core::WorkerLine& line) {
    // The first error is final: later lines are neither forwarded nor able to replace its message.
    // The error line itself still goes out as progress, because it is emitted before failure is
    // set.
    if (line.json == nullptr || failure) return;
    const model::JsonValue& value = *line.json;
    const std::string status = value.text_of("status");
    if (services.emit_progress) services.emit_progress(value);
    last_status = status;
    if (status == statuses::kError) {
      failure = value.text_of("message", "Download failed");
      missing_module = core::valid_module_name(value.text_of("module"));
    } else if (status == statuses::kComplete) {
      complete_path = value.text_of("path");
    }
  };
  auto ran = core::run_worker(std::move(spec));
  if (!ran.ok()) return base::fail("Failed to start AI engine download: " + ran.error());
  if (failure) {
    // The module name goes to the log only; the caller gets the worker's own message.
    if (missing_module) {
      base::append_log("ERROR", fmt::format("AI engine download failed: ModuleNotFoundError: No module named '{}'",
                                            *missing_module));
    }
    return base::fail(std::move(*failure));
  }
  // A non-zero exit is accepted when the last status was kComplete. A zero exit without that
  // status also passes and returns an empty path.
  if (!ran->status.success() && last_status != statuses::kComplete) return base::fail("Download cancelled or failed");
  services.stop_server_if_idle("model_download_finished");
  return complete_path;
}

namespace {

// The download receives its model key under the JSON name modelSize, whereas the deletion expects
// modelKey, so merging the two records would change what callers must send.
struct ModelSizeArgs {
  std::string model_size;

  static constexpr std::string_view kRecordName = "ModelSizeArgs";
  static constexpr auto json_fields() { return std::tuple{model::field("modelSize", &ModelSizeArgs::model_size)}; }
};

struct ModelKeyArgs {
  std::string model_key;

  static constexpr std::string_view kRecordName = "ModelKeyArgs";
  static constexpr auto json_fields() { return std::tuple{model::field("modelKey", &ModelKeyArgs::model_key)}; }
};

}  // namespace

core::CommandList local_model_commands() {
  return {
      core::async_command("list_local_models",
                          [](const core::NoArgs&) { return list_local_models(default_local_model_services()); })
          .replying("LocalModelEntry[]"),
      core::async_command<ModelSizeArgs>("download_ai_engine",
                                         [](const ModelSizeArgs& args) {
                                           return download_ai_engine(args.model_size, default_local_model_services());
                                         }),
      core::async_command<ModelKeyArgs>(
          "delete_local_model",
          [](const ModelKeyArgs& args) { return delete_local_model(args.model_key, default_local_model_services()); }),
  };
}

}  // namespace ai
