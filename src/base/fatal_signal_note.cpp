#include "base/fatal_signal_note.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>

namespace base {
namespace {

struct FatalSignal {
  int number;
  const char* name;
};
// Every signal whose default action ends the process, save those the application answers itself (SIGTERM, SIGHUP,
// SIGINT: an ending) and those the web engine takes for its own work (SIGUSR1, SIGUSR2). SIGKILL cannot be caught.
constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "SIGSEGV"},     {SIGBUS, "SIGBUS"},   {SIGILL, "SIGILL"},   {SIGFPE, "SIGFPE"},
    {SIGABRT, "SIGABRT"},     {SIGTRAP, "SIGTRAP"}, {SIGSYS, "SIGSYS"},   {SIGQUIT, "SIGQUIT"},
    {SIGXCPU, "SIGXCPU"},     {SIGXFSZ, "SIGXFSZ"}, {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGIO, "SIGIO"},     {SIGPWR, "SIGPWR"},
    {SIGSTKFLT, "SIGSTKFLT"},
};
constexpr int kSignalCount = sizeof(kFatalSignals) / sizeof(kFatalSignals[0]);

// Everything the handler uses is prepared beforehand: it may only call functions that are safe in a handler.
char g_log_path[4096];
long g_utc_offset_seconds = 0;
struct sigaction g_previous[kSignalCount];
std::atomic<bool> g_noted{false};

// Writes `value` as `width` digits at `out`; returns the end.
char* put_digits(char* out, long long value, int width) {
  for (int at = width - 1; at >= 0; --at) {
    out[at] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

char* put_text(char* out, const char* text) {
  const size_t size = std::strlen(text);
  // The note is built piece by piece in a signal handler's buffer: no terminator between the pieces.
  std::memcpy(out, text, size);  // NOLINT(bugprone-not-null-terminated-result)
  return out + size;
}

// "[YYYY-MM-DD HH:MM:SS.mmm] " in local time, as the other log lines carry it (the offset taken at start-up).
char* put_time(char* out) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const long long local = static_cast<long long>(now.tv_sec) + g_utc_offset_seconds;
  long long days = local / 86400;
  long long seconds = local % 86400;
  if (seconds < 0) {
    seconds += 86400;
    days -= 1;
  }
  // Days since 1970-01-01 to a civil date.
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long day_of_era = days - era * 146097;
  const long long year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const long long day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const long long month_index = (5 * day_of_year + 2) / 153;
  const long long day = day_of_year - (153 * month_index + 2) / 5 + 1;
  const long long month = month_index < 10 ? month_index + 3 : month_index - 9;
  const long long year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  out = put_text(out, "[");
  out = put_digits(out, year, 4);
  out = put_text(out, "-");
  out = put_digits(out, month, 2);
  out = put_text(out, "-");
  out = put_digits(out, day, 2);
  out = put_text(out, " ");
  out = put_digits(out, seconds / 3600, 2);
  out = put_text(out, ":");
  out = put_digits(out, seconds / 60 % 60, 2);
  out = put_text(out, ":");
  out = put_digits(out, seconds % 60, 2);
  out = put_text(out, ".");
  out = put_digits(out, now.tv_nsec / 1000000, 3);
  return put_text(out, "] ");
}

void on_fatal_signal(int number, siginfo_t* info, void*) {
  int index = 0;
  while (index < kSignalCount && kFatalSignals[index].number != number) ++index;
  if (index == kSignalCount) return;
  if (!g_noted.exchange(true)) {
    char line[256];
    char* end = put_time(line);
    end = put_text(end, "[ERROR] Reelvane ended by a fatal signal: ");
    end = put_text(end, kFatalSignals[index].name);
    end = put_text(end, "\n");
    const int fd = ::open(g_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const ssize_t written = ::write(fd, line, static_cast<size_t>(end - line));
      (void)written;
      ::close(fd);
    }
  }
  // The signal takes its course: the handler before ours (or the default) is put back. A fault of an instruction
  // comes again when the instruction is retried; any other signal is raised once more (pending until this handler
  // returns). A breakpoint trap (SIGTRAP from the toolkit's fatal error, "int3") is not retried: returning would run
  // on past it, into the endless loop that follows a fatal error.
  ::sigaction(number, &g_previous[index], nullptr);
  const bool retried_fault = info != nullptr && info->si_code > 0 &&
                             (number == SIGSEGV || number == SIGBUS || number == SIGILL || number == SIGFPE);
  if (!retried_fault) ::raise(number);
}

}  // namespace

void note_fatal_signals_in(const std::filesystem::path& log_file) {
  const std::string path = log_file.string();
  if (path.empty() || path.size() >= sizeof(g_log_path)) return;
  std::memcpy(g_log_path, path.c_str(), path.size() + 1);
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  if (::localtime_r(&now, &local) != nullptr) g_utc_offset_seconds = local.tm_gmtoff;
  for (int index = 0; index < kSignalCount; ++index) {
    // A signal ignored from the start (a parent's choice, e.g. SIGPIPE or SIGQUIT) ends nothing: it stays ignored.
    struct sigaction current {};
    if (::sigaction(kFatalSignals[index].number, nullptr, &current) != 0) continue;
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(kFatalSignals[index].number, &action, &g_previous[index]);
  }
}

}  // namespace base
