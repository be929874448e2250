#include "platform/guardian.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "base/text.h"
#include "platform/proc_scan.h"

namespace platform {
namespace {

// One message: what to do, and the group. SOCK_SEQPACKET keeps each message whole.
enum class GuardianOp : std::uint32_t { Watch = 1, Forget = 2 };
struct GuardianMessage {
  GuardianOp op;
  std::uint32_t pgid;
};

std::mutex g_guardian_mutex;
int g_guardian_socket = -1;                   // guarded by g_guardian_mutex; the application's end, close-on-exec
std::optional<std::uint32_t> g_guardian_pid;  // guarded by g_guardian_mutex

[[noreturn]] void guardian_main(int socket_fd) {
  // Nothing of the application is needed: standard streams go to /dev/null, every other descriptor closes.
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    for (int target = 0; target < 3; ++target) ::dup2(null_fd, target);
  }
  if (::dup2(socket_fd, 3) < 0) ::_exit(1);
  ::syscall(SYS_close_range, 4U, ~0U, 0U);
  // Out of the terminal's foreground group: a Ctrl-C meant for the application must not end the guardian first.
  ::setpgid(0, 0);
  ::prctl(PR_SET_NAME, "reelvane-guard");
  ::prctl(PR_SET_PDEATHSIG, 0);
  for (int sig : {SIGINT, SIGHUP, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(sig, SIG_IGN);

  std::unordered_set<std::uint32_t> groups;
  for (;;) {
    GuardianMessage message{};
    const ssize_t got = ::recv(3, &message, sizeof message, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the application has ended: its end of the socket closed
    if (got != sizeof message) continue;
    if (message.op == GuardianOp::Watch) groups.insert(message.pgid);
    if (message.op == GuardianOp::Forget) groups.erase(message.pgid);
  }
  for (const std::uint32_t pgid : groups) kill_group_and_descendants(pgid);
  ::_exit(0);
}

void send_to_guardian(GuardianOp op, std::uint32_t pgid) {
  std::lock_guard lock(g_guardian_mutex);
  if (g_guardian_socket < 0) return;
  const GuardianMessage message{op, pgid};
  while (::send(g_guardian_socket, &message, sizeof message, MSG_NOSIGNAL) < 0 && errno == EINTR) {}
}

}  // namespace

base::Result<void> start_process_guardian() {
  std::lock_guard lock(g_guardian_mutex);
  if (g_guardian_socket >= 0) return base::ok();
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return base::fail(base::os_error_text(errno));
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return base::fail(base::os_error_text(error));
  }
  if (pid == 0) {
    ::close(fds[0]);
    guardian_main(fds[1]);
  }
  ::close(fds[1]);
  g_guardian_socket = fds[0];
  g_guardian_pid = static_cast<std::uint32_t>(pid);
  return base::ok();
}

std::optional<std::uint32_t> process_guardian_pid() {
  std::lock_guard lock(g_guardian_mutex);
  return g_guardian_pid;
}

void guardian_watch_group(std::uint32_t pgid) { send_to_guardian(GuardianOp::Watch, pgid); }

void guardian_forget_group(std::uint32_t pgid) { send_to_guardian(GuardianOp::Forget, pgid); }

}  // namespace platform
