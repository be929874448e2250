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
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
constexpr std::chrono::milliseconds kNameRetry{1000};  // how often an instance without the guard's name asks for it

// The guard's lock, once taken: held until the process ends (never closed while it runs, except for a claim of
// another guard). Close-on-exec, so a restart in place claims it anew. Main thread only.
struct HeldLock {
  std::filesystem::path path;
  int fd = -1;
};
HeldLock g_lock;

class HandOverServer;

// Hand-overs read whole and posted to the GTK thread, each answered there once the second-start callback has run. An
// instance that ends (release) closes those still waiting unanswered: their starts wait for the lock and open.
struct TakenStarts {
  std::mutex mutex;
  bool ending = false;                          // guarded by mutex
  std::uint64_t next = 0;                       // guarded by mutex
  std::map<std::uint64_t, UniqueFd> answering;  // guarded by mutex

  std::uint64_t add(UniqueFd fd) {
    std::lock_guard lock(mutex);
    if (ending) return 0;  // closed unanswered
    answering.emplace(++next, std::move(fd));
    return next;
  }
  UniqueFd take(std::uint64_t id) {
    std::lock_guard lock(mutex);
    auto found = answering.find(id);
    if (found == answering.end()) return UniqueFd();
    UniqueFd fd = std::move(found->second);
    answering.erase(found);
    return fd;
  }
  void end() {
    std::lock_guard lock(mutex);
    ending = true;
    answering.clear();
  }
};

struct Guard {
  UniqueFd name_listener;  // listening on the guard's abstract name; none while another holds it
  UniqueFd listener;       // listening on the socket in the guard folder; none when the folder is unusable
  std::filesystem::path socket_path;
  dev_t socket_device = 0;  // the socket's file, so that release removes that name only while it is still ours
  ino_t socket_inode = 0;
  std::shared_ptr<TakenStarts> taken = std::make_shared<TakenStarts>();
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

struct GuardName {
  sockaddr_un address{};
  socklen_t length = 0;
};

GuardName guard_name(std::string_view name, const std::filesystem::path& folder) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a of the folder's path
  for (const char c : folder.native()) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(hash));
  std::string text = std::string(name.substr(0, 64)) + ".guard-" + std::to_string(::geteuid()) + "-" + hex;
  GuardName made;
  made.address.sun_family = AF_UNIX;
  made.address.sun_path[0] = '\0';
  std::memcpy(made.address.sun_path + 1, text.data(), text.size());
  made.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
  return made;
}

// Reads a running instance's hand-overs on its own thread. Each waiting start has until its deadline to send its
// whole message; they are read side by side, so one that trickles in holds up no other.
class HandOverServer {
 public:
  // `name_to_take`: the guard's name, when another held it as this instance claimed; taken as soon as it is free.
  HandOverServer(std::vector<int> listeners, std::chrono::milliseconds deadline, SecondStartCallback on_second_start,
                 std::shared_ptr<TakenStarts> taken, std::optional<GuardName> name_to_take)
      : listeners_(std::move(listeners)),
        name_to_take_(name_to_take),
        deadline_(deadline),
        on_second_start_(std::make_shared<const SecondStartCallback>(std::move(on_second_start))),
        taken_(std::move(taken)),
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
      if (name_to_take_ && !name_) take_name_when_free();
      const size_t first_start = 1 + listeners_.size();
      entries.assign({{wake_.get(), POLLIN, 0}});
      for (const int listener : listeners_) entries.push_back({listener, POLLIN, 0});
      int timeout_ms = name_to_take_ && !name_ ? static_cast<int>(kNameRetry.count()) : -1;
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
        if (ready > 0 && entries[i + first_start].revents != 0) {
          const Read read = read_some(start);
          if (read == Read::Ended) take(start);
          if (read != Read::More) continue;
        }
        if (now >= start.deadline) continue;  // its whole message did not come in time: dropped
        still.push_back(std::move(start));
      }
      waiting = std::move(still);
      for (size_t i = 0; ready > 0 && i < listeners_.size(); ++i) {
        if ((entries[i + 1].revents & POLLIN) != 0) accept_one(listeners_[i], waiting, now);
      }
    }
  }

  // Once the name is free (the start that held it, waiting for the lock this instance holds, has ended), this instance
  // holds it too, so that a start finds it whatever is done to the folder's files from then on.
  void take_name_when_free() {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd ||
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&name_to_take_->address), name_to_take_->length) != 0 ||
        ::listen(fd.get(), 16) != 0) {
      return;
    }
    listeners_.push_back(fd.get());
    name_ = std::move(fd);
  }

  void accept_one(int listener, std::vector<WaitingStart>& waiting, Clock::time_point now) const {
    UniqueFd client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    // Only this user's own processes may hand over (the folder is private too; this checks the peer itself).
    if (!client || !peer_is_this_user(client.get())) return;
    if (waiting.size() >= kMaxWaitingStarts) waiting.erase(waiting.begin());  // the oldest has had the longest
    waiting.push_back({std::move(client), {}, now + deadline_});
  }

  static Read read_some(WaitingStart& start) {
    char buffer[4096];
    for (;;) {
      const ssize_t count = ::read(start.fd.get(), buffer, sizeof(buffer));
      if (count == 0) return start.message.empty() ? Read::Dropped : Read::Ended;  // empty: no start, a look only
      if (count < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN ? Read::More : Read::Dropped;
      }
      start.message.append(buffer, static_cast<size_t>(count));
      if (start.message.size() > kMaxMessageBytes) return Read::Dropped;
    }
  }

  // A whole message ("cwd\0arg\0arg\0..."): handed to the GTK thread, and answered there once the callback has run
  // (an instance whose loop no longer runs it never answers: it closes the start unanswered when it ends).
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
    if (!*on_second_start_) {
      write_to_pipe(start.fd, kAnswer);
      return;
    }
    const std::uint64_t id = taken_->add(std::move(start.fd));
    if (id == 0) return;
    run_on_ui_thread([taken = taken_, id, callback = on_second_start_, args = std::move(parts),
                      dir = std::move(working_dir)]() mutable {
      const UniqueFd fd = taken->take(id);
      if (!fd) return;  // the instance is ending: the start was closed unanswered
      (*callback)(std::move(args), std::move(dir));
      // A start that went away meanwhile makes the write fail with EPIPE, as a pipe's reader does.
      write_to_pipe(fd, kAnswer);
    });
  }

  std::vector<int> listeners_;  // the Guard's, which outlives this, and the name's once taken here
  const std::optional<GuardName> name_to_take_;
  UniqueFd name_;  // the guard's name, taken here
  const std::chrono::milliseconds deadline_;
  const std::shared_ptr<const SecondStartCallback> on_second_start_;  // shared with the posted calls
  const std::shared_ptr<TakenStarts> taken_;                          // shared with the posted calls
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
// and never blocking on a FIFO. It is opened for reading, all that a lock needs; one whose mode keeps even its owner
// from reading it (chmod 000, or made under a umask that took the owner's read bit) gets 0600 back from its owner.
LockFile open_lock_file(int dir, const std::string& name) {
  struct stat info {};
  const bool existed = ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  if (existed && (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())) return LockFile::in_the_way();
  constexpr int kFlags = O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  UniqueFd fd(::openat(dir, name.c_str(), kFlags, 0600));
  if (!fd && errno == EACCES && existed && ::fchmodat(dir, name.c_str(), 0600, 0) == 0) {
    fd.reset(::openat(dir, name.c_str(), kFlags, 0600));
  }
  if (!fd) {
    const int error = errno;
    if ((existed && error != EACCES) || error == ELOOP || error == EISDIR || error == ENXIO) {
      return LockFile::in_the_way();
    }
    return LockFile::failed(error);
  }
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
    return LockFile::in_the_way();
  if ((info.st_mode & 07777) != 0600) ::fchmod(fd.get(), 0600);  // made under a umask that narrowed it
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

// The message a start hands over: its working folder, then its arguments, each ended by a zero byte but the last.
std::string hand_over_message(const std::vector<std::string>& args) {
  std::error_code ec;
  std::string message = std::filesystem::current_path(ec).string();
  for (const auto& arg : args) {
    message.push_back('\0');
    message.append(arg);
  }
  return message;
}

enum class HandOver { Taken, NotTaken, TooLong };

// Hands `message` over on `fd`, connected to a running instance of this user's: Taken when it took the start, or has
// it and is too busy to answer in time. NotTaken when it closes the connection unanswered (it is ending, or no second
// start is taken there).
HandOver hand_over_on(UniqueFd fd, const std::string& message, std::chrono::milliseconds answer_wait) {
  if (message.size() > kMaxMessageBytes) return HandOver::TooLong;
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  // An instance that closes the connection unread makes the write fail with EPIPE, as a pipe's reader does.
  if (!write_to_pipe(fd, message)) return HandOver::NotTaken;
  ::shutdown(fd.get(), SHUT_WR);
  const auto give_up = Clock::now() + answer_wait;
  for (;;) {
    pollfd entry{fd.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, milliseconds_until(give_up));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return HandOver::Taken;  // busy: it has the message and answers later
    if (ready < 0) return HandOver::NotTaken;
    char answer = 0;
    const ssize_t count = ::read(fd.get(), &answer, 1);
    if (count < 0 && errno == EINTR) continue;
    return count == 1 ? HandOver::Taken : HandOver::NotTaken;
  }
}

// A connection to whatever listens at `address`, when that is a process of this user's; none otherwise (nothing
// listens there, or another user's program does, which is told nothing).
UniqueFd connect_to_own(const sockaddr_un& address, socklen_t length) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fd;
  // Not blocking: a full queue of an instance that does not run answers at once, and counts as not taken.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return UniqueFd();
  if (!peer_is_this_user(fd.get())) return UniqueFd();
  return fd;
}

// ---- The guard's name ----
//
// Beside the lock in the guard folder, the instance holds a name of the abstract socket namespace: no file, so nothing
// done to the folder (a lock file removed, replaced or made unreadable, a socket removed, a folder that cannot be
// written) keeps a start from finding the instance there. The name says the user and the guard folder, so each
// profile has one. Another user's program may take the name first (there are no permissions on it): then the lock
// and the folder's socket alone guard.

enum class NameState {
  Bound,    // this start holds the name (bound, not yet listening: a start that only holds it takes no hand-over)
  Ours,     // an instance of this user's listens there; `connection` is connected to it
  Refused,  // something holds the name and takes no connection: a start that waits for the lock, or a stranger
  Foreign,  // another user's program holds it, or the name cannot be had at all
};

NameState take_name(const GuardName& name, UniqueFd& bound, UniqueFd& connection) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return NameState::Foreign;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&name.address), name.length) == 0) {
    bound = std::move(fd);
    return NameState::Bound;
  }
  if (errno != EADDRINUSE) return NameState::Foreign;
  fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return NameState::Foreign;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&name.address), name.length) != 0) {
    return errno == ECONNREFUSED || errno == EAGAIN ? NameState::Refused : NameState::Foreign;
  }
  if (!peer_is_this_user(fd.get())) return NameState::Foreign;
  connection = std::move(fd);
  return NameState::Ours;
}

// The folder of the guard's lock and socket: the runtime folder, else a private one under the temporary folder.
std::filesystem::path guard_folder_path() {
  if (auto runtime = runtime_dir(); runtime && std::filesystem::is_directory(*runtime)) return *runtime;
  return temp_dir() / ("reelvane-" + std::to_string(::geteuid()));
}

base::Result<std::filesystem::path> guard_folder() {
  std::filesystem::path folder = guard_folder_path();
  if (auto runtime = runtime_dir(); runtime && folder == *runtime) return folder;
  if (auto made = ensure_private_dir(folder); !made) return std::move(made).take_error();
  return folder;
}

}  // namespace

base::Result<std::filesystem::path> single_instance_socket_path(std::string_view name) {
  auto folder = guard_folder();
  if (!folder) return std::move(folder).take_error();
  return *folder / (std::string(name) + ".sock");
}

std::string single_instance_guard_name(std::string_view name) {
  const GuardName made = guard_name(name, guard_folder_path());
  return {made.address.sun_path + 1, made.length - offsetof(sockaddr_un, sun_path) - 1};
}

base::Result<InstanceRole> claim_single_instance(std::string_view name, const std::vector<std::string>& args,
                                                 SecondStartCallback on_second_start, const GuardWaits& waits) {
  if (g_guard != nullptr) return InstanceRole::Primary;
  const std::string message = hand_over_message(args);
  const GuardName guard_name_address = guard_name(name, guard_folder_path());
  const std::string lock_name = std::string(name) + ".lock";
  const std::string socket_name = std::string(name) + ".sock";

  // The folder's lock and socket; a folder that cannot hold them leaves the guard's name alone to guard.
  std::string folder_unusable;
  std::filesystem::path folder;
  UniqueFd dir;
  sockaddr_un socket_address{};
  if (auto found = guard_folder(); !found) {
    folder_unusable = found.error();
  } else {
    folder = *found;
    dir.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
      folder_unusable = "single-instance folder " + folder.string() + ": " + base::os_error_text(errno);
    } else if (!fill_address(folder / socket_name, socket_address)) {
      folder_unusable = "single-instance socket path too long: " + (folder / socket_name).string();
    }
  }

  const auto give_up = Clock::now() + waits.holder_wait;
  auto pause = kFirstPause;
  UniqueFd lock;  // the lock this claim took
  bool lock_held = g_lock.fd >= 0 && g_lock.path == folder / lock_name;
  UniqueFd name_bound;
  for (;; ::poll(nullptr, 0, static_cast<int>(pause.count())), pause = std::min(pause * 2, kLongestPause)) {
    bool wait = false;
    if (folder_unusable.empty() && !lock_held) {
      auto state = take_lock(dir.get(), lock_name, lock);
      if (!state) {
        folder_unusable = state.error();
      } else if (*state == LockState::Held) {
        lock_held = true;
      } else if (*state == LockState::Busy) {
        // Its holder is reached by the guard's name, else by its socket in the folder.
        UniqueFd holder = connect_to_own(guard_name_address.address, guard_name_address.length);
        if (!holder) holder = connect_to_own(socket_address, sizeof(socket_address));
        if (holder) {
          const HandOver handed = hand_over_on(std::move(holder), message, waits.answer_wait);
          if (handed == HandOver::Taken) return InstanceRole::Secondary;
          if (handed == HandOver::TooLong) return InstanceRole::TooLong;
        }
        wait = true;  // its holder is starting (no socket yet), or ending and takes no more starts
      } else {
        wait = true;
      }
    }
    if (!wait) {
      UniqueFd connection;
      switch (take_name(guard_name_address, name_bound, connection)) {
        case NameState::Bound: break;
        case NameState::Ours: {
          // A running instance whose lock this start could take (its file was removed or replaced): not two.
          const HandOver handed = hand_over_on(std::move(connection), message, waits.answer_wait);
          if (handed == HandOver::Taken) return InstanceRole::Secondary;
          if (handed == HandOver::TooLong) return InstanceRole::TooLong;
          wait = true;
          break;
        }
        case NameState::Refused:
          // Held by a start that waits for the lock (which this one holds: it hands over here), or by a stranger.
          wait = !lock_held;
          break;
        case NameState::Foreign:
          if (!lock_held) {
            return base::fail(
                "no single-instance guard can be set up: the guard's name is held by another user's "
                "program, and " +
                folder_unusable);
          }
          break;
      }
    }
    if (!wait) break;
    if (Clock::now() >= give_up) return InstanceRole::Unreachable;
  }
  if (lock) {
    if (g_lock.fd >= 0) ::close(g_lock.fd);  // one process, one guard: an earlier claim of another goes
    g_lock = {folder / lock_name, lock.release()};
  }
  if (!name_bound) {
    base::append_log(base::kLogWarn, "Single-instance guard: its name is held by another program; the lock in " +
                                         folder.string() + " guards until the name is free");
  }

  auto guard = std::make_unique<Guard>();
  std::vector<int> listeners;
  if (name_bound) {
    if (::listen(name_bound.get(), 16) != 0) {
      return base::fail("single-instance guard: " + base::os_error_text(errno));
    }
    guard->name_listener = std::move(name_bound);
    listeners.push_back(guard->name_listener.get());
  }
  if (folder_unusable.empty()) {
    guard->socket_path = folder / socket_name;
    if (auto up = put_up_socket(dir.get(), folder, socket_name, *guard); !up) {
      if (!guard->name_listener) return std::move(up).take_error();
      base::append_log(base::kLogWarn, "Single-instance guard: no socket in " + folder.string() + ": " + up.error());
      guard->socket_path.clear();
    } else {
      listeners.push_back(guard->listener.get());
    }
  } else {
    base::append_log(base::kLogWarn, "Single-instance guard: its name alone guards: " + folder_unusable);
  }
  try {
    guard->server = std::make_unique<HandOverServer>(
        std::move(listeners), waits.hand_over_deadline, std::move(on_second_start), guard->taken,
        guard->name_listener ? std::nullopt : std::optional<GuardName>(guard_name_address));
  } catch (const std::exception& error) {
    if (!guard->socket_path.empty()) ::unlink(guard->socket_path.c_str());
    return base::fail(std::string("single-instance guard: ") + error.what());
  }
  g_guard = guard.release();
  return InstanceRole::Primary;
}

void release_single_instance() {
  if (g_guard == nullptr) return;
  g_guard->server.reset();
  g_guard->taken->end();  // starts read but not yet taken by the callback: closed unanswered, they wait for the lock
  // The name goes while the lock is still held, and only while it is still this socket.
  struct stat named {};
  if (!g_guard->socket_path.empty() && ::lstat(g_guard->socket_path.c_str(), &named) == 0 &&
      named.st_dev == g_guard->socket_device && named.st_ino == g_guard->socket_inode) {
    ::unlink(g_guard->socket_path.c_str());
  }
  delete g_guard;
  g_guard = nullptr;
}

}  // namespace platform
