// What the application and a job's holder (the program reelvane-job-holder, job_holder/main.cpp) say to each other;
// process.h states what the holder is for. An update replaces the application's executable alone, so the holder
// beside it can be another build's: the application names the revision of this protocol it speaks (kRevision), and a
// holder of another revision starts nothing and says so (Note::OtherRevision). Any change to what is said here, or to
// how, takes the next revision.
//
// The application starts the holder with posix_spawn, in a process group of its own, with an empty environment,
// every signal at its default, SIGCHLD and the two orders below blocked, and these descriptors open and no other:
//   0, 1, 2  the worker's standard input, output and error (the application's own where the job inherits them);
//   3        the write end of the exec-failure pipe: the worker's errno when its exec fails, then closed;
//   4        the write end of the notes pipe: Message records, each written whole;
//   5        the read end of the command pipe, which the application writes and closes once the holder runs.
// Its arguments: argv[1], the application's process id in decimal: the holder ends at once when its parent is not
// that process; argv[2], the protocol's revision in decimal. The command comes through the pipe, as strings that each
// end with a NUL byte, taken verbatim: the worker's program file (a path the application resolved); N, the number of
// entries of the worker's environment, in decimal; those N "NAME=value" entries; then the worker's whole argv, its
// argv[0] first (at least that one), up to the pipe's end. The job's environment and arguments never show in the
// holder's command line or environment, which other tools read (a job's environment may carry keys; a process search by
// the job's mark must find the job, not its holder). Orders come by signal: kOrderEnd ends the job; kOrderFinish ends
// the job, reaps the worker and ends the holder (the handle has gone, or, as the holder's parent-death signal, the
// application has ended).
#pragma once

#include <signal.h>

#include <cstdint>

namespace platform::job_holder {

// The file name of the holder program; process.h says where the application looks for it.
inline constexpr char kProgramName[] = "reelvane-job-holder";

inline constexpr int kRevision = 1;

enum class Note : std::int32_t { Started = 1, StartFailed = 2, Exited = 3, Ended = 4, OtherRevision = 5 };
struct Message {
  Note note;
  std::int32_t first;   // Started: the worker's id; StartFailed: the system's error number; Exited: si_code;
                        // OtherRevision: the holder's own revision
  std::int32_t second;  // Exited: si_status
};

inline constexpr int kExecErrorFd = 3;
inline constexpr int kNotesFd = 4;
inline constexpr int kCommandFd = 5;
inline constexpr int kFirstFreeFd = 6;

inline constexpr int kOrderEnd = SIGUSR1;
inline constexpr int kOrderFinish = SIGTERM;

}  // namespace platform::job_holder
