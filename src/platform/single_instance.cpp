#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/text.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/ui_thread.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxMessageBytes = 1 << 20;  // no start hands over a megabyte of arguments
constexpr size_t kMaxWaitingStarts = 16;      // hand-overs read at once; a further one drops the oldest
constexpr std::string_view kAnswer = "k";
constexpr std::chrono::milliseconds kFirstPause{5};
constexpr std::chrono::milliseconds kLongestPause{100};

// The guard's lock, once taken: held until the process ends (never closed while it runs, except for a claim of
// another guard). Close-on-exec, so a restart in place claims it anew. Main thread only.
struct HeldLock {
  std::filesystem::path path;
  int fd = -1;
};
HeldLock g_lock;

class HandOverServer;

struct Guard {
  UniqueFd listener;
  std::filesystem::path socket_path;
  dev_t socket_device = 0;  // the socket's file, so that release removes that name only while it is still ours
  ino_t socket_inode = 0;
  std::unique_ptr<HandOverServer> server;
};
Guard* g_guard = nullptr;  // main thread only

bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 1 << 30));
}

// Reads a running instance's hand-overs on its own thread. Each waiting start has until its deadline to send its
// whole message; they are read side by side, so one that trickles in holds up no other.
class HandOverServer {
 public:
  HandOverServer(int listener, std::chrono::milliseconds deadline, SecondStartCallback on_second_start)
      : listener_(listener),
        deadline_(deadline),
        on_second_start_(std::make_shared<const SecondStartCallback>(std::move(on_second_start))),
        wake_(::eventfd(0, EFD_CLOEXEC)) {
    if (!wake_) throw std::system_error(errno, std::generic_category(), "eventfd");
    thread_ = std::thread([this] { run(); });
  }
  HandOverServer(const HandOverServer&) = delete;
  HandOverServer& operator=(const HandOverServer&) = delete;

  // Stops reading; the starts still waiting are closed unanswered.
  ~HandOverServer() {
    const std::uint64_t one = 1;
    while (::write(wake_.get(), &one, sizeof(one)) < 0 && errno == EINTR) {}
    thread_.join();
  }

 private:
  struct WaitingStart {
    UniqueFd fd;
    std::string message;
    Clock::time_point deadline;
  };
  enum class Read { More, Ended, Dropped };

  void run() {
    std::vector<WaitingStart> waiting;
    std::vector<pollfd> entries;
    for (;;) {
      entries.assign({{wake_.get(), POLLIN, 0}, {listener_, POLLIN, 0}});
      int timeout_ms = -1;
      for (const auto& start : waiting) {
        entries.push_back({start.fd.get(), POLLIN, 0});
        const int left = milliseconds_until(start.deadline);
        timeout_ms = timeout_ms < 0 ? left : std::min(timeout_ms, left);
      }
      const int ready = ::poll(entries.data(), entries.size(), timeout_ms);
      if (ready < 0 && errno != EINTR) {
        base::append_log(base::kLogError, "Single-instance guard stopped taking starts: " + base::os_error_text(errno));
        return;
      }
      if (ready > 0 && entries[0].revents != 0) return;
      const auto now = Clock::now();
      std::vector<WaitingStart> still;
      for (size_t i = 0; i < waiting.size(); ++i) {
        WaitingStart& start = waiting[i];
        if (ready > 0 && entries[i + 2].revents != 0) {
          const Read read = read_some(start);
          if (read == Read::Ended) take(start);
          if (read != Read::More) continue;
        }
        if (now >= start.deadline) continue;  // its whole message did not come in time: dropped
        still.push_back(std::move(start));
      }
      waiting = std::move(still);
      if (ready > 0 && (entries[1].revents & POLLIN) != 0) accept_one(waiting, now);
    }
  }

  void accept_one(std::vector<WaitingStart>& waiting, Clock::time_point now) const {
    UniqueFd client(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    // Only this user's own processes may hand over (the folder is private too; this checks the peer itself).
    if (!client || !peer_is_this_user(client.get())) return;
    if (waiting.size() >= kMaxWaitingStarts) waiting.erase(waiting.begin());  // the oldest has had the longest
    waiting.push_back({std::move(client), {}, now + deadline_});
  }

  static Read read_some(WaitingStart& start) {
    char buffer[4096];
    for (;;) {
      const ssize_t count = ::read(start.fd.get(), buffer, sizeof(buffer));
      if (count == 0) return Read::Ended;
      if (count < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN ? Read::More : Read::Dropped;
      }
      start.message.append(buffer, static_cast<size_t>(count));
      if (start.message.size() > kMaxMessageBytes) return Read::Dropped;
    }
  }

  // A whole message ("cwd\0arg\0arg\0..."): handed to the GTK thread, then answered.
  void take(WaitingStart& start) const {
    std::vector<std::string> parts;
    size_t begin = 0;
    while (begin <= start.message.size()) {
      size_t end = start.message.find('\0', begin);
      if (end == std::string::npos) end = start.message.size();
      parts.emplace_back(start.message.substr(begin, end - begin));
      begin = end + 1;
    }
    std::string working_dir = std::move(parts.front());
    parts.erase(parts.begin());
    if (*on_second_start_) {
      run_on_ui_thread([callback = on_second_start_, args = std::move(parts), dir = std::move(working_dir)]() mutable {
        (*callback)(std::move(args), std::move(dir));
      });
    }
    // A start that went away meanwhile makes the write fail with EPIPE, as a pipe's reader does.
    write_to_pipe(start.fd, kAnswer);
  }

  const int listener_;  // owned by the Guard, which outlives this
  const std::chrono::milliseconds deadline_;
  const std::shared_ptr<const SecondStartCallback> on_second_start_;  // shared with the posted calls
  UniqueFd wake_;
  std::thread thread_;
};

// Moves whatever is at `name` in `dir` out of the guard's way, to a name of its own beside it: nothing is deleted.
bool set_aside(int dir, const std::string& name) {
  const std::string aside =
      name + ".set-aside-" + std::to_string(::getpid()) + "-" + std::to_string(Clock::now().time_since_epoch().count());
  if (::renameat(dir, name.c_str(), dir, aside.c_str()) != 0) return errno == ENOENT;
  base::append_log(base::kLogWarn, "Single-instance guard: moved " + name + ", which it cannot use, to " + aside);
  return true;
}

struct LockFile {
  UniqueFd fd;
  bool unusable = false;  // something other than a file of this user's is at the name
  int error = 0;          // else the system's reason when there is no fd

  static LockFile opened(UniqueFd fd) { return {std::move(fd), false, 0}; }
  static LockFile in_the_way() { return {UniqueFd(), true, 0}; }
  static LockFile failed(int error) { return {UniqueFd(), false, error}; }
};

// Opens `name` in `dir` as a lock file: a regular file of this user's, created 0600 when missing, never through a link
// and never blocking on a FIFO.
LockFile open_lock_file(int dir, const std::string& name) {
  struct stat info {};
  const bool existed = ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  if (existed && (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())) return LockFile::in_the_way();
  UniqueFd fd(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd) {
    const int error = errno;
    if (existed || error == ELOOP || error == EISDIR || error == ENXIO) return LockFile::in_the_way();
    return LockFile::failed(error);
  }
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
    return LockFile::in_the_way();
  return LockFile::opened(std::move(fd));
}

enum class LockState { Held, Busy, TryAgain };

// Takes the lock `lock_name` in `dir` into `held`. Something this start cannot use at that name is moved aside, by one
// start at a time: the one holding the repair lock beside it. Every start that finds the lock's name unusable asks for
// that first, and a usable lock file is never moved, so two starts never take two different files for the lock.
base::Result<LockState> take_lock(int dir, const std::string& lock_name, UniqueFd& held) {
  LockFile lock = open_lock_file(dir, lock_name);
  UniqueFd repair;
  if (lock.unusable) {
    const std::string repair_name = lock_name + "-repair";
    LockFile repair_lock = open_lock_file(dir, repair_name);
    if (!repair_lock.fd) {
      return base::fail("single-instance lock: neither " + lock_name + " nor " + repair_name +
                        " is a file of this user's" +
                        (repair_lock.error != 0 ? " (" + base::os_error_text(repair_lock.error) + ")" : ""));
    }
    if (::flock(repair_lock.fd.get(), LOCK_EX | LOCK_NB) != 0) return LockState::TryAgain;  // another is at it
    repair = std::move(repair_lock.fd);
    lock = open_lock_file(dir, lock_name);
    if (lock.unusable) {
      if (!set_aside(dir, lock_name)) {
        return base::fail("single-instance lock: cannot move " + lock_name + ": " + base::os_error_text(errno));
      }
      lock = open_lock_file(dir, lock_name);
    }
    if (lock.unusable) return LockState::TryAgain;
  }
  if (!lock.fd) return base::fail("single-instance lock " + lock_name + ": " + base::os_error_text(lock.error));
  if (::flock(lock.fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return LockState::Busy;
    return base::fail("single-instance lock " + lock_name + ": " + base::os_error_text(errno));
  }
  // The name must still be this file: one moved away between the open and the lock decides nothing.
  struct stat locked {};
  struct stat named {};
  if (::fstat(lock.fd.get(), &locked) != 0 || ::fstatat(dir, lock_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      locked.st_dev != named.st_dev || locked.st_ino != named.st_ino) {
    return LockState::TryAgain;
  }
  held = std::move(lock.fd);
  return LockState::Held;
}

// Puts up the lock holder's socket under `socket_name` in `dir`: bound and listening under a name of this process's
// first, then renamed over whatever is at the guard's name, so a start never meets a socket that refuses it.
base::Result<void> put_up_socket(int dir, const std::filesystem::path& folder, const std::string& socket_name,
                                 Guard& guard) {
  const std::string fresh = socket_name + ".new-" + std::to_string(::getpid());
  ::unlinkat(dir, fresh.c_str(), 0);  // one left by an earlier process of this id
  sockaddr_un address{};
  if (!fill_address(folder / fresh, address)) return base::fail("single-instance socket path too long");
  guard.listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!guard.listener) return base::fail("single-instance socket: " + base::os_error_text(errno));
  struct stat info {};
  if (::bind(guard.listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::fchmodat(dir, fresh.c_str(), 0600, 0) != 0 || ::listen(guard.listener.get(), 16) != 0 ||
      ::fstatat(dir, fresh.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    ::unlinkat(dir, fresh.c_str(), 0);
    return base::fail("single-instance socket: " + base::os_error_text(error));
  }
  guard.socket_device = info.st_dev;
  guard.socket_inode = info.st_ino;
  // A folder at the name is the one thing a rename cannot replace: only the lock's holder moves it aside.
  if (::renameat(dir, fresh.c_str(), dir, socket_name.c_str()) != 0 &&
      (errno != EISDIR || !set_aside(dir, socket_name) ||
       ::renameat(dir, fresh.c_str(), dir, socket_name.c_str()) != 0)) {
    const int error = errno;
    ::unlinkat(dir, fresh.c_str(), 0);
    return base::fail("single-instance socket: " + base::os_error_text(error));
  }
  return base::ok();
}

// Hands this start over to the instance listening at `address`: true when it took the start, or has it and is too
// busy to answer in time. False when nothing there takes it: no socket yet (its holder is starting), one that an
// ending instance closes unanswered, or one that is not this user's (which is told nothing).
bool hand_over(const sockaddr_un& address, const std::vector<std::string>& args,
               std::chrono::milliseconds answer_wait) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  // Not blocking: a full queue of an instance that does not run answers at once, and counts as not taken.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return false;
  if (!peer_is_this_user(fd.get())) return false;
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  std::error_code ec;
  std::string message = std::filesystem::current_path(ec).string();
  for (const auto& arg : args) {
    message.push_back('\0');
    message.append(arg);
  }
  // An instance that closes the connection unread makes the write fail with EPIPE, as a pipe's reader does.
  if (!write_to_pipe(fd, message)) return false;
  ::shutdown(fd.get(), SHUT_WR);
  const auto give_up = Clock::now() + answer_wait;
  for (;;) {
    pollfd entry{fd.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, milliseconds_until(give_up));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return true;  // busy: it has the message and answers later
    if (ready < 0) return false;
    char answer = 0;
    const ssize_t count = ::read(fd.get(), &answer, 1);
    if (count < 0 && errno == EINTR) continue;
    return count == 1;
  }
}

base::Result<std::filesystem::path> guard_folder() {
  if (auto runtime = runtime_dir(); runtime && std::filesystem::is_directory(*runtime)) return *runtime;
  std::filesystem::path folder = temp_dir() / ("reelvane-" + std::to_string(::geteuid()));
  if (auto made = ensure_private_dir(folder); !made) return std::move(made).take_error();
  return folder;
}

}  // namespace

base::Result<std::filesystem::path> single_instance_socket_path(std::string_view name) {
  auto folder = guard_folder();
  if (!folder) return std::move(folder).take_error();
  return *folder / (std::string(name) + ".sock");
}

base::Result<InstanceRole> claim_single_instance(std::string_view name, const std::vector<std::string>& args,
                                                 SecondStartCallback on_second_start, const GuardWaits& waits) {
  if (g_guard != nullptr) return InstanceRole::Primary;
  auto folder = guard_folder();
  if (!folder) return std::move(folder).take_error();
  const UniqueFd dir(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return base::fail("single-instance folder " + folder->string() + ": " + base::os_error_text(errno));
  const std::string lock_name = std::string(name) + ".lock";
  const std::string socket_name = std::string(name) + ".sock";
  sockaddr_un address{};
  if (!fill_address(*folder / socket_name, address)) {
    return base::fail("single-instance socket path too long: " + (*folder / socket_name).string());
  }

  const auto give_up = Clock::now() + waits.holder_wait;
  auto pause = kFirstPause;
  while (g_lock.fd < 0 || g_lock.path != *folder / lock_name) {
    UniqueFd lock;
    auto state = take_lock(dir.get(), lock_name, lock);
    if (!state) return std::move(state).take_error();
    if (*state == LockState::Held) {
      if (g_lock.fd >= 0) ::close(g_lock.fd);  // one process, one guard: an earlier claim of another goes
      g_lock = {*folder / lock_name, lock.release()};
      break;
    }
    if (*state == LockState::Busy && hand_over(address, args, waits.answer_wait)) return InstanceRole::Secondary;
    // Its holder has no socket up yet, or is ending and takes no more starts: it puts one up, or it ends and lets the
    // lock go, within moments.
    if (Clock::now() >= give_up) return InstanceRole::Unreachable;
    ::poll(nullptr, 0, static_cast<int>(pause.count()));
    pause = std::min(pause * 2, kLongestPause);
  }

  auto guard = std::make_unique<Guard>();
  guard->socket_path = *folder / socket_name;
  if (auto up = put_up_socket(dir.get(), *folder, socket_name, *guard); !up) return std::move(up).take_error();
  try {
    guard->server =
        std::make_unique<HandOverServer>(guard->listener.get(), waits.hand_over_deadline, std::move(on_second_start));
  } catch (const std::exception& error) {
    ::unlink(guard->socket_path.c_str());
    return base::fail(std::string("single-instance guard: ") + error.what());
  }
  g_guard = guard.release();
  return InstanceRole::Primary;
}

void release_single_instance() {
  if (g_guard == nullptr) return;
  g_guard->server.reset();
  // The name goes while the lock is still held, and only while it is still this socket.
  struct stat named {};
  if (::lstat(g_guard->socket_path.c_str(), &named) == 0 && named.st_dev == g_guard->socket_device &&
      named.st_ino == g_guard->socket_inode) {
    ::unlink(g_guard->socket_path.c_str());
  }
  delete g_guard;
  g_guard = nullptr;
}

}  // namespace platform
