#include "render/clip_export.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/atomic_write.h"
#include "base/log.h"
#include "base/text.h"
#include "base/unicode.h"
#include "core/events.h"
#include "core/native_events.h"
#include "core/partial_files.h"
#include "core/path_rules.h"
#include "core/process.h"
#include "core/runner.h"
#include "core/runtime_tools.h"
#include "core/script_store.h"
#include "core/worker_errors.h"
#include "core/worker_exit.h"
#include "core/worker_scratch.h"
#include "core/worker_statuses.h"
#include "model/edit_data.h"
#include "model/json_reader.h"
#include "model/json_writer.h"
#include "model/record.h"
#include "platform/memory_info.h"
#include "platform/system_info.h"
#include "projects/file_copy.h"
#include "render/caption_runtime_check.h"

namespace render {
namespace {

namespace statuses = core::worker_statuses::clip_export_stages;

namespace fs = std::filesystem;

constexpr std::string_view kDetailPrefix = "[log] ";
constexpr std::size_t kLoggedErrorLines = 30;
constexpr unsigned kMaxRendererBrowsers = 8;
constexpr std::uint64_t kRendererMemoryReserve = 1024ull << 20;
constexpr std::uint64_t kRendererMemoryPerBrowser = 512ull << 20;

// An event that cannot be delivered is dropped; the export goes on.
void emit_progress(const ExportTools& tools, const model::JsonValue& payload) {
  try {
    tools.emit(payload);
  } catch (...) {}
}

model::JsonValue stage_event(std::uint32_t clip, std::string_view stage) {
  model::JsonValue payload = model::JsonValue::object();
  payload.set("clip_index", clip);
  payload.set("stage", stage);
  return payload;
}

// The worker's hand-off files, written as every other file is: whole, or not at all with the system's text.
base::Result<void> write_whole_file(const fs::path& path, std::string_view text) {
  return base::write_file_atomically(path, text);
}

}  // namespace

ExportTools default_export_tools() {
  return ExportTools{
      [](std::string_view name) { return core::resolve_resource_path(name); },
      [](const ProbeStop& stop) { return check_caption_runtime(stop); },
      [] { return core::find_python(); },
      [](const model::JsonValue& payload) { core::emit_event(core::kExportProgressEvent, payload); },
  };
}

RendererMachine this_machine() {
  RendererMachine machine;
  machine.cores = platform::usable_cores();
  if (const auto memory = platform::read_memory_info()) machine.available_memory_bytes = memory->available_bytes;
  for (core::JobPidSlot* slot :
       {&core::current_transcription_pid(), &core::current_clip_finding_pid(), &core::current_clip_render_pid()}) {
    if (slot->peek()) ++machine.other_jobs;
  }
  machine.gpu = !platform::drm_adapters().empty();
  return machine;
}

RendererPlan caption_renderer_plan(const RendererMachine& machine) {
  std::uint64_t share = std::max<std::uint64_t>(1, machine.cores / (1ull + machine.other_jobs));
  if (share >= 4) share -= 1;
  std::uint64_t browsers = share;
  if (machine.available_memory_bytes) {
    const std::uint64_t spare = *machine.available_memory_bytes > kRendererMemoryReserve
                                    ? *machine.available_memory_bytes - kRendererMemoryReserve
                                    : 0;
    browsers = std::min(browsers, spare / kRendererMemoryPerBrowser);
  }
  browsers = std::clamp<std::uint64_t>(browsers, 1, kMaxRendererBrowsers);
  return RendererPlan{.browsers = static_cast<unsigned>(browsers), .browser_gpu = machine.gpu};
}

core::JobPidSlot& current_export_pid() {
  static core::JobPidSlot slot;
  return slot;
}

namespace {

// One export from its start to its answer. `cancel_export` marks the latest export cancelled and ends the program
// that runs for it (a probe of the caption runtime's check, or the worker); an export that runs none sees the mark
// at its next step, or ends the program that it has just started.
struct ExportRun {
  bool cancelled = false;                 // guarded by export_runs_mutex()
  core::ChildHandle probe{};              // guarded by export_runs_mutex(); the check's latest probe, until it ends
  std::optional<std::uint32_t> worker{};  // guarded by export_runs_mutex()
};

std::mutex& export_runs_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<ExportRun>& latest_export_run() {  // guarded by export_runs_mutex()
  static std::shared_ptr<ExportRun> run;
  return run;
}

// Makes its run the latest for as long as it lives; a later export takes that place.
class ExportRunEntry {
 public:
  ExportRunEntry() : run_(std::make_shared<ExportRun>()) {
    std::lock_guard lock(export_runs_mutex());
    latest_export_run() = run_;
  }
  ~ExportRunEntry() {
    std::lock_guard lock(export_runs_mutex());
    if (latest_export_run() == run_) latest_export_run().reset();
  }
  ExportRunEntry(const ExportRunEntry&) = delete;
  ExportRunEntry& operator=(const ExportRunEntry&) = delete;

  bool cancelled() const {
    std::lock_guard lock(export_runs_mutex());
    return run_->cancelled;
  }
  // Records a probe of the caption runtime's check as it starts; false when the export was cancelled meanwhile
  // (the caller ends the probe).
  bool probe_started(const core::ChildHandle& probe) {
    std::lock_guard lock(export_runs_mutex());
    run_->probe = probe;
    return !run_->cancelled;
  }
  // Lets go of the check's last probe once the check has answered.
  void check_ended() {
    core::ChildHandle probe;
    std::lock_guard lock(export_runs_mutex());
    probe = std::exchange(run_->probe, nullptr);
  }
  // Records the started worker; false when the export was cancelled meanwhile (the caller ends the worker).
  bool worker_started(std::uint32_t pid) {
    std::lock_guard lock(export_runs_mutex());
    run_->worker = pid;
    return !run_->cancelled;
  }
  // Forgets the ended worker; true when the export was cancelled.
  bool worker_ended() {
    std::lock_guard lock(export_runs_mutex());
    run_->worker.reset();
    return run_->cancelled;
  }

 private:
  std::shared_ptr<ExportRun> run_;
};

// The worker encodes into a partial file beside the output (its name form is declared in
// scripts/partial_files.json) and renames it when complete; a cancel ends the worker before it can remove that
// file itself.
void remove_partial_outputs(const fs::path& output) {
  const std::string output_name = output.filename().string();
  std::error_code error;
  const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (!core::partial_files::is_partial_name(core::partial_files::kExportOutput, name, output_name) ||
        !entry->is_regular_file()) {
      continue;
    }
    std::error_code ignored;
    fs::remove(entry->path(), ignored);
  }
}

// Which file a path names (device and inode), or none when there is none: tells a file the worker put in place
// from the one that was there before it ran.
std::optional<std::pair<dev_t, ino_t>> file_identity(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return std::pair{info.st_dev, info.st_ino};
}

ExportEnd answer_cancelled(std::uint32_t clip) {
  base::append_log(base::kLogInfo, fmt::format("Export cancelled (clip {})", clip));
  return ExportEnd::Cancelled;
}

}  // namespace

std::string format_offset(double seconds) {
  char buffer[400];
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  return std::string(buffer, done.ptr);
}

std::vector<std::string> export_worker_args(const fs::path& script, const ExportRequest& request,
                                            const fs::path& captions_file, const fs::path& headline_file,
                                            const model::ClipTrim& trim, const RendererPlan& plan) {
  std::vector<std::string> args{
      script.string(),   request.preview_mp4.string(),     captions_file.string(), request.output_path.string(),
      "--start-offset",  format_offset(trim.start_offset), "--end-offset",         format_offset(trim.end_offset),
      "--headline-json", headline_file.string(),           "--render-workers",     std::to_string(plan.browsers)};
  if (!plan.browser_gpu) args.push_back("--no-browser-gpu");
  // export_clip checks the caption runtime (every program answers) right before it starts the worker.
  args.push_back("--renderer-checked");
  if (request.max_resolution) {
    args.push_back("--max-resolution");
    args.push_back(std::to_string(*request.max_resolution));
  }
  if (request.multi_person) args.push_back("--multi-person");
  return args;
}

std::optional<model::JsonValue> ExportStageReader::take_line(std::string_view line) {
  collected_.append(line);
  collected_.push_back('\n');
  const std::string_view trimmed = base::trim_unicode_whitespace(line);
  if (trimmed.empty() || trimmed.front() != '{' || trimmed.find("\"status\"") == std::string_view::npos) {
    return std::nullopt;
  }
  auto parsed = model::parse_json(trimmed);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  if (parsed->text_of("status") != statuses::kStage) return std::nullopt;

  model::JsonValue payload = model::JsonValue::object();
  payload.set("clip_index", clip_index_);
  if (const model::JsonValue* stage = parsed->find("stage")) {
    payload.set("stage", *stage);
    base::append_log(base::kLogInfo, fmt::format("Export stage: {} (clip {})",
                                                 stage->is_string() ? stage->as_string() : "unknown", clip_index_));
  }
  for (const auto& [key, value] : parsed->as_object()) {
    if (key != "status" && key != "stage") payload.set(key, value);
  }
  return payload;
}

std::string shown_error_text(std::string_view collected) {
  std::string shown;
  for (const std::string_view line : base::split_log_lines(collected)) {
    if (line.starts_with(kDetailPrefix)) continue;
    shown.append(line);
    shown.push_back('\n');
  }
  return shown;
}

std::string export_exit_status_text(const core::ExitStatus& status) {
  if (!status.code) return core::worker_exit_text(status);
  const auto code = static_cast<std::uint32_t>(*status.code);
  if (code & 0x80000000u) return fmt::format("exit code: {:#x}", code);
  return fmt::format("exit code: {}", *status.code);
}

base::Result<ExportEnd> export_clip(const ExportRequest& request, const ExportTools& tools) {
  // From here on a cancel reaches this export, whatever step it is at.
  ExportRunEntry run;
  // The page hears first that the export has begun: the caption runtime's check starts each of its programs once,
  // which takes many seconds on a busy machine. A failure from here on answers the command without a closing
  // event.
  emit_progress(tools, stage_event(request.clip_index, "starting"));
  auto script = tools.resolve_script(kExportScript);
  if (!script) return base::fail(script.error());
  // A cancel ends the check's probe that runs and lets no other start: the check starts each program of the
  // runtime, which a busy machine takes seconds to do.
  const ProbeStop stop{
      .requested = [&run] { return run.cancelled(); },
      .started =
          [&run](const core::ChildHandle& probe) {
            if (!run.probe_started(probe)) probe->kill_tree();
          },
  };
  auto runtime = tools.check_caption_runtime(stop);
  run.check_ended();
  if (run.cancelled()) return answer_cancelled(request.clip_index);
  if (!runtime) return std::move(runtime).take_error();

  if (request.output_path.has_parent_path()) {
    std::error_code error;
    fs::create_directories(request.output_path.parent_path(), error);
    if (error) {
      return base::fail(fmt::format("create output dir {}: {}", request.output_path.parent_path().string(),
                                    base::os_error_text(error)));
    }
  }
  auto captions = model::read_clip_captions(request.cache_folder, request.clip_index);
  if (!captions) return base::fail(captions.error());
  model::ClipTrim trim;
  if (fs::exists(model::clip_trim_path(request.cache_folder, request.clip_index))) {
    auto read = model::read_clip_trim(request.cache_folder, request.clip_index);
    if (!read) return base::fail(read.error());
    trim = *read;
  }
  const model::ClipHeadline headline = model::read_clip_headline_or_default(request.cache_folder, request.clip_index);

  const auto python = tools.find_python();
  if (!python) return base::fail(std::string(core::texts::kPythonNotFound));
  // The worker's temporary files, and those of every program it starts, go into a scratch folder of this
  // export's own, which goes when the export answers, however the worker ended. The hand-off files lie there too:
  // nothing of the run is ever written into the project's folders, so an application ended by a kill leaves
  // nothing there (the next start's sweep takes the scratch folder).
  auto scratch = core::WorkerScratch::create(kExportScratchPrefix);
  if (!scratch) return std::move(scratch).take_error();
  const fs::path captions_file = scratch->path() / fmt::format("export_captions_{}.json", request.clip_index);
  const fs::path headline_file = scratch->path() / fmt::format("export_headline_{}.json", request.clip_index);
  for (const auto& [path, text] : {std::pair{captions_file, model::write_json(*captions)},
                                   std::pair{headline_file, model::write_json(headline)}}) {
    if (!text) return base::fail(text.error());
    if (auto written = write_whole_file(path, *text); !written) return std::move(written).take_error();
  }
  if (run.cancelled()) return answer_cancelled(request.clip_index);
  core::Command command = core::hidden_command(*python);
  const RendererPlan plan = caption_renderer_plan(tools.machine ? tools.machine() : this_machine());
  command.args(export_worker_args(*script, request, captions_file, headline_file, trim, plan));
  base::append_log(
      base::kLogInfo,
      fmt::format("Exporting clip {} (max resolution {}, multi-person {})", request.clip_index,
                  request.max_resolution ? std::to_string(*request.max_resolution) : "none", request.multi_person));
  base::append_log(base::kLogInfo, fmt::format("Caption renderer for the export: {} browser{}, {}", plan.browsers,
                                               plan.browsers == 1 ? "" : "s",
                                               plan.browser_gpu ? "GPU probed" : "software drawing (no GPU)"));
  const auto started = std::chrono::steady_clock::now();

  ExportStageReader reader(request.clip_index);
  core::WorkerSpec spec{.command = std::move(command)};
  spec.progress = core::ProgressPipe::Stderr;
  spec.other = core::OtherPipe::Discard;
  spec.scratch = &*scratch;
  spec.slot = &current_export_pid();
  spec.job_label = "export";
  spec.on_line = [&reader, &tools](const core::WorkerLine& line) {
    if (auto payload = reader.take_line(line.text)) emit_progress(tools, *payload);
  };
  // A cancel that came while the worker was being started ends it at once.
  spec.on_started = [&run](std::uint32_t pid) {
    if (!run.worker_started(pid)) core::kill_process_tree(pid);
  };
  const auto earlier_output = file_identity(request.output_path);
  auto exit = core::run_worker(std::move(spec));
  const bool cancelled = run.worker_ended();
  if (!exit) return base::fail(fmt::format(fmt::runtime(core::texts::kExportSpawnFailed), exit.error()));

  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  if (cancelled) {
    // A worker that put its file in place as the cancel came leaves no file behind either; an earlier file that
    // it had not replaced yet stays.
    remove_partial_outputs(request.output_path);
    if (const auto now = file_identity(request.output_path); now && now != earlier_output) {
      std::error_code ignored;
      fs::remove(request.output_path, ignored);
    }
    return answer_cancelled(request.clip_index);
  }
  if (exit->status.success()) {
    base::append_log(base::kLogInfo, fmt::format("Export finished (clip {}, {}s)", request.clip_index, seconds));
    model::JsonValue done = stage_event(request.clip_index, "done");
    done.set("output", request.output_path.string());
    emit_progress(tools, done);
    return ExportEnd::Exported;
  }
  base::append_log(base::kLogError, fmt::format("Export failed (clip {}, {}, after {}s)", request.clip_index,
                                                export_exit_status_text(exit->status), seconds));
  const auto lines = base::split_log_lines(reader.collected());
  std::string tail;
  for (std::size_t i = lines.size() > kLoggedErrorLines ? lines.size() - kLoggedErrorLines : 0; i < lines.size(); ++i) {
    if (!tail.empty()) tail.push_back('\n');
    tail.append(lines[i]);
  }
  base::log_child_stderr("export", tail);
  // A worker that something else ended (out of memory, a kill) is reported by its signal: the last progress
  // line it printed is no error text.
  if (!exit->status.code) return base::fail("export failed: " + core::worker_exit_text(exit->status));
  return base::fail("export failed: " + shown_error_text(reader.collected()));
}

void sweep_stale_export_scratch() { core::sweep_stale_worker_scratch(kExportScratchPrefix, "export"); }

void cancel_export() {
  // The editor's export may be copying an earlier export of the clip into the chosen file instead.
  projects::stop_running_copies();
  std::optional<std::uint32_t> pid;
  core::ChildHandle probe;
  {
    std::lock_guard lock(export_runs_mutex());
    if (const auto& run = latest_export_run()) {
      run->cancelled = true;
      pid = run->worker;
      probe = run->probe;
    }
  }
  if (probe) probe->kill_tree();
  if (!pid) return;
  current_export_pid().clear_if(*pid);
  core::kill_process_tree(*pid);
  core::unregister_child_pid(*pid);
}

namespace {

struct ExportClipArgs {
  core::AbsolutePath cache_folder;
  std::uint32_t clip_index = 0;
  std::string preview_mp4_path;
  std::string output_path;
  std::optional<std::uint32_t> max_resolution;
  std::optional<bool> multi_person;

  static constexpr std::string_view kRecordName = "ExportClipArgs";
  static constexpr auto json_fields() {
    return std::tuple{model::field("cacheFolder", &ExportClipArgs::cache_folder),
                      model::field("clipIndex", &ExportClipArgs::clip_index),
                      model::field("previewMp4Path", &ExportClipArgs::preview_mp4_path),
                      model::field("outputPath", &ExportClipArgs::output_path),
                      model::field("maxResolution", &ExportClipArgs::max_resolution),
                      model::field("multiPerson", &ExportClipArgs::multi_person)};
  }
};

}  // namespace

core::CommandList clip_export_commands() {
  return {
      core::async_command<ExportClipArgs>("export_clip",
                                          [](const ExportClipArgs& a) {
                                            return export_clip(
                                                ExportRequest{.cache_folder = a.cache_folder.text,
                                                              .clip_index = a.clip_index,
                                                              .preview_mp4 = a.preview_mp4_path,
                                                              .output_path = a.output_path,
                                                              .max_resolution = a.max_resolution,
                                                              .multi_person = a.multi_person.value_or(false)});
                                          }),
      core::sync_command("cancel_export",
                         [](const core::NoArgs&) {
                           cancel_export();
                           return base::ok();
                         }),
  };
}

}  // namespace render
