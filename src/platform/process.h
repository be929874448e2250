// Child processes on Linux: start a program without a shell, each child in a process group of its own, as a job
// that ends with everything the child started, wherever it went, and never outlives the application.
//
// Who ends a job. This is the one place that does; whoever wants a job ended (a runner's end, a cancel, the
// kill-on-close watcher of core/jobs.h, the application's exit) calls kill_tree or drops the handle.
// - The owner: the job's holder. Every child is started through a holder of its own: a small program
//   (reelvane-job-holder, job_holder/main.cpp; job_holder/protocol.h is how the two talk), started by this
//   process, that starts the child, is the subreaper of all it starts (an orphan of the job is handed back to
//   the holder, never to the system) and stays until the child's handle goes. It ends the job by parentage alone,
//   whatever a process of the job does to its environment, groups, sessions or dumpability and however many of
//   its parents ended on the way: on kill_tree's order, when the handle goes once the child has ended, and when
//   the application ends, crash included (its parent-death signal; holders are started by one long-lived spawner
//   thread, since PR_SET_PDEATHSIG fires when the *thread* that started the process ends).
//   Where the holder is (job_holder_path): the file reelvane-job-holder in the folder of the running executable,
//   where the build puts it beside the application; an executable whose folder has none and whose parent folder is
//   a build folder (it holds CMakeCache.txt: the tests and benchmarks, in build/tests and build/bench) takes the
//   build folder's. Without one, spawn_process fails with "the job holder <path> is missing"; with one of
//   another build (an update replaces the executable alone) that speaks another revision of the protocol, with
//   "the job holder <path> is from another build of the application; install the application again".
// - The one fallback, for the one case the owner cannot cover: the holder is gone (killed) or does not answer
//   (stopped, or silent for some seconds). The job is then found by search: the holder's children while it
//   lives, and every process started with the job's mark (SpawnOptions::job_mark_variable, an entry of the
//   environment that this job alone has: a run's scratch folder as TMPDIR), with all they reached through
//   parentage, groups and sessions (kill_processes_started_with); they and the holder are killed. kill_tree and
//   the handle's going run it when they find the holder so, before the caller removes the job's folder. The same
//   search by mark serves the two moments when no handle is left to run it (core/worker_scratch.h): the
//   application's end, for the folders of runs still going (the folders must go before the application does,
//   the holders end their jobs only after); and the next start's sweep, for the folders of an application that
//   went while a holder could not end its job (both killed at once, or a crash beside a stopped holder).
//   A non-dumpable process of the job shows no mark, since this user cannot read its environment: the search finds
//   it only through parentage, group or session, as a child of the holder while the holder lives, a descendant of
//   a process found, or a member of a group or session that a child of the holder or a marked process leads.
//   Out of its reach: a process that the holder's death handed on to the system, that shows no mark (its job has
//   none, it started itself with another environment, or it is non-dumpable) and that no process with the mark
//   reaches.
// - A process id is never signalled once it may have been reused: the child is signalled through its pidfd, the
//   holder only while it is our unreaped child, and the holder signals only its own unreaped children.
// - The application must not set SIGCHLD to SIG_IGN or reap with waitpid(-1): each ChildProcess reaps its holder.
//
// Any thread may call these functions. ChildProcess is shared (std::shared_ptr); its methods are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace platform {

// Owns one file descriptor; closes it on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

enum class ChildStdio { Null, Pipe, Inherit };

struct SpawnOptions {
  // A path containing a slash is used as it stands; a bare name is looked up in the PATH of `environment`.
  std::filesystem::path program;
  std::vector<std::string> args;         // after argv[0], which is `program` as given
  std::vector<std::string> environment;  // the child's whole environment, "NAME=value" entries
  ChildStdio stdout_mode = ChildStdio::Inherit;
  ChildStdio stderr_mode = ChildStdio::Inherit;
  ChildStdio stdin_mode = ChildStdio::Null;  // Pipe: the write end is ChildProcess::take_stdin
  // The name of a variable of `environment` whose entry this job alone carries (a run's own TMPDIR): the job's
  // mark, by which its end finds what the holder cannot end (see above). Empty, or a variable that `environment`
  // lacks: the job has no mark.
  std::string job_mark_variable;
};

struct ExitStatus {
  std::optional<int> code;  // the exit code; none when a signal ended the process
  int signal = 0;           // the signal that ended the process, else 0
  bool success() const { return code.has_value() && *code == 0; }
};

// How a job is found when its holder cannot end it: its holder and its mark (see above).
struct JobTrace {
  std::uint32_t holder = 0;              // the holder's id: a child of this process, unreaped while the job lives
  std::string mark;                      // "NAME=value"; empty: none
  unsigned long long started_after = 0;  // clock ticks after boot, a little before the holder started
};

class ChildProcess {
 public:
  // `pidfd` names the child, `holder_pidfd` its holder (a child of this process), `holder_notes` is the read end
  // of the holder's notes and `wake` an eventfd, both non-blocking.
  ChildProcess(std::uint32_t pid, JobTrace trace, UniqueFd pidfd, UniqueFd holder_pidfd, UniqueFd holder_notes,
               UniqueFd wake, UniqueFd stdout_pipe, UniqueFd stderr_pipe, UniqueFd stdin_pipe = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Once the child has ended (at once, or on a background thread that waits for it): ends what is left of its
  // job (through the holder, or the fallback when the holder is gone or stopped), and the holder reaps the child
  // and is reaped.
  ~ChildProcess();

  std::uint32_t pid() const { return pid_; }
  // Readable (POLLIN) once the child has ended; for poll loops. Owned by this object.
  int pidfd() const { return pidfd_.get(); }
  // The read ends of piped output; each can be taken once (later calls return an empty UniqueFd).
  UniqueFd take_stdout();
  UniqueFd take_stderr();
  // The write end of a piped standard input; taken once. Closing it gives the child end of file.
  UniqueFd take_stdin();

  // Blocks until the child has ended and its holder has told how. A holder that does not tell it within the bounded
  // wait of a job's end because it is stopped is continued (SIGCONT) and waited for again; one stopped by a tracer
  // is given up on, and the child is taken as killed (SIGKILL). The child stays unreaped (see kill_group) until
  // destruction.
  ExitStatus wait();
  // The exit status when the child has ended, else none. Never waits for the child; once it has ended, waits as
  // wait() does for its holder to tell how.
  std::optional<ExitStatus> try_wait();

  // Ends the child's job: SIGKILL to the child and to every process it started, and to every process those
  // started, wherever they went. The holder does it; when the holder is gone or does not answer, the fallback
  // (see above), which ends the holder too. Returns once they have all ended, or after some seconds when the
  // system is slow to end one.
  void kill_tree();

 private:
  // Takes in the holder's notes that have come; mutex_ held. Wakes the thread that waits on the pipe, if any,
  // when it took one: that thread would otherwise wait on for the note that this one has read.
  void read_notes_locked();
  // Waits for the holder's notes until `done()` holds (true), the holder has gone or `deadline` passed (false).
  // One thread at a time waits on the pipe; the others wait for it to have read.
  template <typename Done>
  bool await_notes(Done done, std::optional<std::chrono::steady_clock::time_point> deadline);

  // The fallback end of the job: the holder is gone or does not answer.
  void end_without_holder();

  const std::uint32_t pid_;
  const JobTrace trace_;
  UniqueFd pidfd_;  // not this process's child: poll it, never wait on it
  UniqueFd holder_pidfd_;
  UniqueFd notes_;
  UniqueFd wake_;  // an eventfd that wakes the thread waiting on notes_
  std::mutex mutex_;
  std::condition_variable notes_read_;  // a thread stopped waiting on the pipe
  UniqueFd stdout_;                     // guarded by mutex_
  UniqueFd stderr_;                     // guarded by mutex_
  UniqueFd stdin_;                      // guarded by mutex_
  std::optional<ExitStatus> status_;    // guarded by mutex_; as the holder told it
  unsigned jobs_ended_ = 0;             // guarded by mutex_; the holder's notes that it ended the job
  bool holder_gone_ = false;            // guarded by mutex_; its notes pipe has closed
  bool polling_ = false;                // guarded by mutex_; a thread waits on notes_ without holding mutex_
  bool ending_without_holder_ = false;  // guarded by mutex_; the fallback has begun: it stops and kills the holder
};

// Writes all of `bytes` to a pipe. A reader that has gone away makes it return false (EPIPE) instead of
// raising SIGPIPE in the application.
bool write_to_pipe(const UniqueFd& pipe, std::string_view bytes);

// Starts the program. The error text is the system's ("No such file or directory (os error 2)"), or names the
// holder when that could not start ("the job holder /opt/reelvane/reelvane-job-holder is missing").
base::Result<std::shared_ptr<ChildProcess>> spawn_process(const SpawnOptions& options);

// Ends the job of the child with this process id (ChildProcess::kill_tree) when it is a child that this process
// started and still holds (not yet reaped); any other id is left alone.
void kill_process_tree(std::uint32_t pid);

// For processes no holder holds any more (those a run of the application that was killed left): ends every process
// of this user that was started with `environment_entry` ("NAME=value", one whole entry of the environment it was
// started with), every process in a group or session that one of them leads and every descendant of them all,
// whatever groups and sessions they made. They are all stopped (SIGSTOP) while they are looked for, and the search
// goes on while it finds more or loses one it reached (a process that ended meanwhile hands its children to
// another parent), then they are killed (SIGKILL). Only what is provably ours is taken: a process whose environment
// this user cannot read (another user's, or one that made itself non-dumpable) counts only when reached through
// one that is.
// A process that started before `not_started_before` (clock ticks after boot, as clock_ticks_since_boot gives
// them; 0: any) is never among them, nor is this process. Returns once they have all ended, or after `wait` when
// the system is slow to end one.
void kill_processes_started_with(std::string_view environment_entry, unsigned long long not_started_before = 0,
                                 std::chrono::milliseconds wait = std::chrono::seconds(5));

// Now, in the clock of process start times (clock ticks after boot), rounded down.
unsigned long long clock_ticks_since_boot();

// When process `pid` started, in clock ticks after boot; none when no such process exists. With the id it
// names one process for good: a later process that reuses the id started later.
std::optional<unsigned long long> process_start_time(std::uint32_t pid);

// The holder program that spawn_process starts (see above); the path looked for first when there is none.
std::filesystem::path job_holder_path();
// Tests only: job_holder_path gives `path` instead, until called again with none.
void set_job_holder_path_for_tests(std::optional<std::filesystem::path> path);

// How many programs spawn_process has started successfully in this process (tests count starts with it).
std::uint64_t spawn_count();

// The first executable regular file named `name` in the colon-separated `path_list`; none when absent.
std::optional<std::filesystem::path> find_in_path(std::string_view name, std::string_view path_list);

}  // namespace platform
