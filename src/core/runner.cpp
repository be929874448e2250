/*
 * Drives one worker from start to reaping while turning its progress bytes into parsed lines.
 * run_worker prepares the pipes and scratch folder, spawns the command and puts each registration
 * step on record in a Registration, whose destructor undoes just what was done. read_both_pipes
 * then feeds LineSplitter, which calls the caller's sink for each line, and gathers the other
 * pipe's bytes aside.
 */
#include "core/runner.h"

#include <optional>

#include "base/text.h"
#include "model/json_reader.h"

namespace core {
namespace {

std::optional<model::JsonValue> parse_line(std::string_view text) {
  auto parsed = model::parse_json(text);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

// Splits the progress bytes into lines and passes each on; keeps an unfinished last line for later.
class LineSplitter {
 public:
  explicit LineSplitter(const std::function<void(const WorkerLine&)>& sink) : sink_(sink) {}

  void feed(std::string_view bytes) {
    pending_.append(bytes);
    size_t start = 0;
    // Handles lines cut across reads: "ab\ncd" emits "ab" and keeps "cd", and a following "e\n"
    // emits "cde". The consumed part is erased once, after the loop, so the views passed to emit
    // stay valid.
    for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
      emit(std::string_view(pending_).substr(start, end - start));
    }
    pending_.erase(0, start);
  }

  void finish() {
    if (!pending_.empty()) emit(pending_);
    pending_.clear();
  }

 private:
  void emit(std::string_view raw) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (!sink_) return;
    const std::string text = base::utf8_lossy(raw);
    const auto json = parse_line(text);
    // Both the text and the JSON pointer refer to locals of this call, so a sink that needs them
    // later must copy them.
    sink_(WorkerLine{text, json ? &*json : nullptr});
  }

  // A reference, not a copy: the function must outlive the splitter. In run_worker it is a member
  // of `spec`, which lives for the whole call.
  const std::function<void(const WorkerLine&)>& sink_;
  std::string pending_;
};

// Undoes the registration on every way out of run_worker.
struct Registration {
  ChildHandle child;
  std::uint32_t pid = 0;
  bool registered = false;
  JobPidSlot* slot = nullptr;
  std::shared_ptr<OutputFinished> finished;

  ~Registration() {
    // The whole job, however the worker ended: whatever it started, in groups or sessions of its own or handed on
    // by parents that ended, goes before its scratch folder does, by the folder when the holder cannot end it.
    if (child) child->kill_tree();
    if (finished) finished->set();
    if (slot != nullptr) slot->clear_if(pid);
    if (registered) unregister_child_pid(pid);
  }
};

}  // namespace

base::Result<WorkerExit> run_worker(WorkerSpec spec) {
  const bool progress_on_stdout = spec.progress == ProgressPipe::Stdout;
  const ChildStdio other_mode = spec.other == OtherPipe::Collect ? ChildStdio::Pipe : ChildStdio::Null;
  spec.command.stdout_to(progress_on_stdout ? ChildStdio::Pipe : other_mode);
  spec.command.stderr_to(progress_on_stdout ? other_mode : ChildStdio::Pipe);
  // Declared before `registration` and therefore destroyed after it: the worker's job is killed
  // while its folder still exists.
  std::optional<WorkerScratch> own_scratch;
  const WorkerScratch* scratch = spec.scratch;
  if (scratch == nullptr) {
    auto made = WorkerScratch::create();
    if (!made) return std::move(made).take_error();
    own_scratch.emplace(std::move(made).value());
    scratch = &*own_scratch;
  }
  spec.command.env("TMPDIR", scratch->path().string()).mark_job_by("TMPDIR");
  auto started = spec.command.spawn();
  if (!started) return std::move(started).take_error();

  // Exists before the callbacks run, so an exception from one of them still ends the worker. Each
  // field is filled in right after its step succeeds.
  Registration registration;
  registration.child = std::move(started).value();
  const ChildHandle& child = registration.child;
  registration.pid = child->pid();
  if (spec.register_child) {
    register_child_pid(registration.pid);
    registration.registered = true;
  }
  if (spec.slot != nullptr) {
    spec.slot->store(registration.pid);
    registration.slot = spec.slot;
  }
  if (!spec.job_label.empty()) {
    registration.finished = attach_kill_on_close_job(child, spec.job_label, spec.grace);
  }
  // Both callbacks run before the first read, so the worker's output waits in the pipes until they
  // return.
  if (spec.on_input) spec.on_input(child->take_stdin());
  if (spec.on_started) spec.on_started(registration.pid);

  platform::UniqueFd progress = progress_on_stdout ? child->take_stdout() : child->take_stderr();
  platform::UniqueFd other = progress_on_stdout ? child->take_stderr() : child->take_stdout();
  LineSplitter lines(spec.on_line);
  std::string other_bytes;
  // No deadline is given, so the result is always true and can be ignored.
  read_both_pipes(progress, other, [&](bool is_progress, std::string_view bytes) {
    if (is_progress) {
      lines.feed(bytes);
    } else {
      other_bytes.append(bytes);
    }
  });
  lines.finish();
  // Set as soon as the output has ended, before the possibly longer wait; the destructor repeats
  // it for the exits that never get here.
  if (registration.finished) registration.finished->set();

  WorkerExit exit;
  exit.status = child->wait();
  exit.other_output = base::utf8_lossy(other_bytes);
  return exit;
}

}  // namespace core
