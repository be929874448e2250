// Clip export: `export_clip` turns one clip's clean preview into the finished clip file through the export
// worker (scripts/export_clip_with_captions.py): captions burnt in with the clip's style, its headline on top,
// its trim applied, optionally scaled. It first tells the page that the export has begun (stage "starting"),
// then, before anything is written, checks that the caption renderer of the runtime folder is complete and
// starts. The worker's stage lines are relayed as "export-progress" events.
// `cancel_export` ends the latest export at whatever step it is: the caption runtime's check (the probe that runs is
// ended and no other starts), the hand-off files, the worker's start or the worker's run. The answer says how the
// export ended, "exported" or "cancelled" (ExportEnd, the reply type that the interface's command list spells), so a
// cancel is never told from a failure by its text; a cancelled export leaves no output file. A failure is the one
// error text.
//
// The two hand-off files of a run (the clip's captions and headline as compact JSON) live in the run's scratch
// folder (below), so two exports of one clip never share them and nothing of a run is ever written into the
// project's folders, whichever way the run or the application ends. The error text shown to the user drops the
// worker's "[log] " detail lines (command lines, tracebacks); the session log keeps them.
//
// Everything the worker and the programs it starts write as temporary files (the worker's own layers folder,
// "reelvane_layers_" + a random part, the caption renderer's projects, home and browser profiles) lands in one
// scratch folder of the export's own, made private in the shared temporary folder ("reelvane-export-" + 32 hex
// digits, core/worker_scratch.h) and given to the worker as its TMPDIR. When the worker has ended by any path (done,
// failed, cancelled, ended by a signal from anywhere), whatever it started still running with that folder (the
// renderer's processes and browsers, in process groups of their own) is ended and the folder removed; at the
// application's end the same happens for an export still running (core::remove_running_worker_scratch); one that an
// application ended by a kill left is removed by the sweep at the next start.
//
// Threads: export_clip blocks until the worker has ended (a command pool thread, never the GTK thread); the
// stage reader's callbacks run on that thread. cancel_export may run on any thread at any time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/commands.h"
#include "core/jobs.h"
#include "core/process.h"
#include "model/json.h"
#include "model/records_caption.h"
#include "render/caption_runtime_check.h"

namespace render {

inline constexpr std::string_view kExportScript = "scripts/export_clip_with_captions.py";
// How an export that did not fail ended: its file written, or stopped by `cancel_export`.
enum class ExportEnd { Exported, Cancelled };
// The name prefix of the exports' scratch folders in the shared temporary folder.
inline constexpr std::string_view kExportScratchPrefix = "reelvane-export-";

struct ExportRequest {
  std::filesystem::path cache_folder;             // where the clip's edit data lie
  std::uint32_t clip_index = 0;                   // the clip's number in the per-clip file names
  std::filesystem::path preview_mp4;              // the clip's clean preview
  std::filesystem::path output_path;              // the file to write
  std::optional<std::uint32_t> max_resolution{};  // width to scale to; none: no scaling
  bool multi_person = false;
};

// What the application knows of the machine when an export starts, for the caption renderer's set-up.
struct RendererMachine {
  std::uint64_t cores = 1;                                // processors this process may run on
  std::optional<std::uint64_t> available_memory_bytes{};  // none when unknown
  unsigned other_jobs = 0;  // this application's heavy workers running beside the export (transcription, clip
                            // finding, clip render)
  bool gpu = false;         // the kernel lists a graphics adapter that a browser could draw with
};
RendererMachine this_machine();

// How the caption renderer runs: with this many headless browsers (so it does not time test frames to choose),
// and without its GPU probe (one browser start) when the machine has no graphics adapter.
struct RendererPlan {
  unsigned browsers = 1;
  bool browser_gpu = false;  // false: software drawing, no probe; true: the renderer probes and picks
  friend bool operator==(const RendererPlan&, const RendererPlan&) = default;
};
// Browsers: the export's share of the processors (the cores split evenly with the other jobs), less one for the
// renderer's own process and the system when the share has 4 or more, at most one per 512 MiB of available
// memory above 1 GiB, between 1 and 8.
RendererPlan caption_renderer_plan(const RendererMachine& machine);

// What an export needs of the rest of the application; tests replace members.
struct ExportTools {
  std::function<base::Result<std::filesystem::path>(std::string_view)> resolve_script;
  // `stop` lets cancel_export end the check's probes; a stopped check's answer is not read.
  std::function<base::Result<void>(const ProbeStop& stop)> check_caption_runtime;
  std::function<std::optional<std::filesystem::path>()> find_python;
  std::function<void(const model::JsonValue&)> emit;  // one "export-progress" payload
  std::function<RendererMachine()> machine{};         // unset: this_machine()
};
ExportTools default_export_tools();

// The export's own worker id slot (separate from the other jobs' slots): the latest export's worker while it runs.
core::JobPidSlot& current_export_pid();

// Exported once the file is in place; Cancelled after a cancel, also when the worker put its file in place as the
// cancel came, which is then removed (an earlier file at the output path that the worker had not replaced stays).
// Else one error text ("export failed: " + the worker's shown error text for a worker failure; "export failed:
// terminated by signal 9 (SIGKILL)" for a worker that a signal ended other than a cancel; "create scratch folder
// in {temporary folder}: " + the system's text when the export's scratch folder cannot be made).
base::Result<ExportEnd> export_clip(const ExportRequest& request, const ExportTools& tools = default_export_tools());
// Cancels the latest export that has not answered yet and ends its worker tree when one runs; nothing when no
// export runs. Also stops a `copy_file` that runs (the editor's reuse of an earlier export), which then leaves
// its destination as it was. Writes no log line.
void cancel_export();

// The start-up step: removes the scratch folders in the shared temporary folder of exports whose application
// ended before it could remove them (never one in use, nor a folder of any other form); logs an INFO line when it
// removed any. Blocking file-system work.
void sweep_stale_export_scratch();

// export_clip and cancel_export, for the command table.
core::CommandList clip_export_commands();

// ---- The parts, exposed for tests -------------------------------------------------------------------------

// Seconds in plain decimal, the shortest text that reads back as the same number, no exponent: 0, 2, 1.25.
std::string format_offset(double seconds);

// The worker's command-line arguments after the interpreter, in their fixed order.
std::vector<std::string> export_worker_args(const std::filesystem::path& script, const ExportRequest& request,
                                            const std::filesystem::path& captions_file,
                                            const std::filesystem::path& headline_file, const model::ClipTrim& trim,
                                            const RendererPlan& plan);

// Reads the worker's standard error line by line: collects every line (with a line feed) and turns stage
// lines into "export-progress" payloads.
class ExportStageReader {
 public:
  explicit ExportStageReader(std::uint32_t clip_index) : clip_index_(clip_index) {}
  // The event payload for a stage line, else none. Logs "Export stage: {} (clip {})" for lines with `stage`.
  std::optional<model::JsonValue> take_line(std::string_view line);
  const std::string& collected() const { return collected_; }

 private:
  std::uint32_t clip_index_;
  std::string collected_;
};

// The error text shown to the user: the collected text without the worker's "[log] " detail lines.
std::string shown_error_text(std::string_view collected);

// "exit code: N" (hexadecimal with 0x when the code's highest bit is set), or, for a signal, the runners' shared
// form "terminated by signal 9 (SIGKILL)" (core/worker_exit.h).
std::string export_exit_status_text(const core::ExitStatus& status);

}  // namespace render

template <>
struct model::JsonEnumNames<render::ExportEnd> {
  static constexpr std::array<std::string_view, 2> kNames{"exported", "cancelled"};
};
