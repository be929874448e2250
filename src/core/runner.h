// Runs one worker process to its end and hands its progress over line by line: the runner protocol that the
// transcription, clip-finding, download and render runners share.
//
// run_worker starts the command, registers the worker (registry, cancel slot, kill-on-close job watcher),
// reads the progress pipe and the other pipe in one poll loop, splits the progress pipe into lines, parses
// each line as JSON, and after the end of output waits for the worker and undoes the registration.
// The worker runs with a scratch folder of the run's own as its TMPDIR (core/worker_scratch.h), which is also its
// job's mark (platform/process.h): on every way out, run_worker ends the worker's job (whatever it started,
// whatever process groups it made, even when the job's holder was killed or stopped) and then removes the folder
// when it made it itself.
// Call it from a command or pool thread, never the GTK thread; it blocks until the worker has ended. The
// callbacks run on the calling thread.
//
// Cancelling: a cancel command takes the id from `slot` and ends the worker's tree; run_worker then returns
// normally with the status of the killed worker (status.signal == SIGKILL). Telling "cancelled" apart is the
// caller's business (it knows its slot and flags).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/jobs.h"
#include "core/process.h"
#include "core/worker_scratch.h"
#include "model/json.h"

namespace core {

enum class ProgressPipe { Stdout, Stderr };
enum class OtherPipe {
  Collect,  // read to its end into WorkerExit::other_output
  Discard,  // the worker's output there goes to /dev/null
};

// One line of the progress pipe.
struct WorkerLine {
  std::string_view text;                   // without its line end (LF or CRLF); invalid UTF-8 replaced
  const model::JsonValue* json = nullptr;  // the parsed line when the whole line is one JSON value
};

struct WorkerSpec {
  Command command;  // from hidden_command, with arguments and environment
  ProgressPipe progress = ProgressPipe::Stdout;
  OtherPipe other = OtherPipe::Collect;
  bool register_child = true;  // keep the id in the ChildPidRegistry while it runs
  JobPidSlot* slot = nullptr;  // cancel slot; cleared at the end only when it still holds this id
  std::string job_label{};     // non-empty: attach a kill-on-close job watched under this label
  std::chrono::milliseconds grace = kJobGracePeriod;
  // The worker's TMPDIR, made and removed by the caller (who may put files there first); none: run_worker makes one
  // of its own (kWorkerScratchPrefix) and removes it before it returns.
  const WorkerScratch* scratch = nullptr;
  // optional; with command.stdin_to(Pipe): the write end of the worker's standard input, before on_started
  std::function<void(platform::UniqueFd input)> on_input{};
  std::function<void(std::uint32_t pid)> on_started{};  // optional; right after registration
  std::function<void(const WorkerLine&)> on_line{};     // optional; every line, blank ones included
};

struct WorkerExit {
  ExitStatus status;
  std::string other_output;  // the other pipe's text (OtherPipe::Collect), invalid UTF-8 replaced
};

// Error: the worker could not be started (the system's text, e.g. "No such file or directory (os error 2)", or
// WorkerScratch::create's text).
// An exception thrown by a callback ends the worker's tree, undoes the registration and propagates.
base::Result<WorkerExit> run_worker(WorkerSpec spec);

}  // namespace core
