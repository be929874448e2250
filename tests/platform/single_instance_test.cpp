#include "platform/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "support/eventually.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kName = "rv-guard-test";
constexpr uid_t kOtherUser = 65534;

// The guard's files live in XDG_RUNTIME_DIR: each test (and each case of a table) gets its own.
class SingleInstanceTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = std::getenv("XDG_RUNTIME_DIR")) saved_ = value;
    use_fresh_runtime_folder();
  }
  void TearDown() override {
    release_single_instance();
    if (saved_)
      setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }

  void use_fresh_runtime_folder() {
    folder_ = runtime_ / std::to_string(folders_made_++);
    fs::create_directory(folder_);
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    auto path = single_instance_socket_path(kName);
    ASSERT_TRUE(path.ok()) << path.error();
    socket_path_ = *path;
    lock_path_ = folder_ / (std::string(kName) + ".lock");
  }

  // Takes the guard's lock as a running instance holds it (its own open file, so this process's claims find it taken).
  int lock_as_running_instance() const {
    const int fd = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    return fd;
  }

  // A socket listening on the guard's name, as a running instance holds it.
  int listen_as_running_instance() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path_.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(fd, 8), 0);
    return fd;
  }

  testing_support::TempDir runtime_;
  int folders_made_ = 0;
  fs::path folder_;
  std::optional<std::string> saved_;
  fs::path socket_path_;
  fs::path lock_path_;
};

// Blocks until a start's connection waits in the listener's queue.
void wait_for_queued_start(int listen_fd) {
  pollfd entry{listen_fd, POLLIN, 0};
  ASSERT_EQ(::poll(&entry, 1, -1), 1);
}

int connect_to(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
  return fd;
}

TEST_F(SingleInstanceTest, ARunningInstanceThatAnswersTakesTheStartAndItsArguments) {
  const int lock_fd = lock_as_running_instance();
  const int listen_fd = listen_as_running_instance();
  std::string received;
  std::thread instance([&] {
    const int client = ::accept(listen_fd, nullptr, nullptr);
    char buffer[256];
    ssize_t count;
    while ((count = ::read(client, buffer, sizeof(buffer))) > 0) received.append(buffer, static_cast<size_t>(count));
    ASSERT_EQ(::write(client, "k", 1), 1);
    ::close(client);
  });
  auto role = claim_single_instance(kName, {"--open", "a b.reelvane"}, nullptr);
  instance.join();
  ::close(listen_fd);
  ::close(lock_fd);
  ASSERT_TRUE(role.ok()) << role.error();
  EXPECT_EQ(*role, InstanceRole::Secondary);
  EXPECT_EQ(received, fs::current_path().string() + std::string("\0--open\0a b.reelvane", 20));
}

// An instance in its last clean-up no longer runs its loop: a start queued on its socket is never taken, and must not
// end as if it had been; it opens once that instance has ended. Neither may a socket left by an instance that was
// killed keep a start from opening.
TEST_F(SingleInstanceTest, AStartThatNoRunningInstanceTakesClaimsTheGuard) {
  const struct {
    const char* what;
    bool ends_with_the_start_queued;  // else it was killed before the start: its socket's name stays behind
  } cases[] = {{"an instance ending with the start in its queue", true}, {"a killed instance's socket", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    use_fresh_runtime_folder();
    const int lock_fd = lock_as_running_instance();
    const int listen_fd = listen_as_running_instance();
    std::thread instance;
    if (c.ends_with_the_start_queued) {
      instance = std::thread([&] {
        wait_for_queued_start(listen_fd);
        ::unlink(socket_path_.c_str());  // as the guard's release does: the name first, then the socket
        ::close(listen_fd);
        ::close(lock_fd);  // as the process's end does
      });
    } else {
      ::close(listen_fd);
      ::close(lock_fd);
    }
    auto role = claim_single_instance(kName, {"x"}, nullptr);
    if (instance.joinable()) instance.join();
    ASSERT_TRUE(role.ok()) << role.error();
    EXPECT_EQ(*role, InstanceRole::Primary);
    struct stat info {};
    ASSERT_EQ(::lstat(socket_path_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    release_single_instance();
    EXPECT_NE(::lstat(socket_path_.c_str(), &info), 0) << "the released guard left its socket behind";
  }
}

// An instance that holds the guard but takes no start (it is ending, its socket already gone) keeps a start from
// opening beside it; the start gives up once it has waited.
TEST_F(SingleInstanceTest, AStartDoesNotOpenBesideAnInstanceThatHoldsTheGuardWithoutTakingStarts) {
  const int lock_fd = lock_as_running_instance();
  auto role = claim_single_instance(kName, {"x"}, nullptr, {.holder_wait = std::chrono::milliseconds(50)});
  ::close(lock_fd);
  ASSERT_TRUE(role.ok()) << role.error();
  EXPECT_EQ(*role, InstanceRole::Unreachable);
  EXPECT_FALSE(fs::exists(socket_path_));
}

// ---- Starts in processes of their own ----

std::set<int> g_harness_fds;  // every pipe end the harness made: a child closes all but its own

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe make_pipe() {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  g_harness_fds.insert({fds[0], fds[1]});
  return {fds[0], fds[1]};
}

void close_end(int& fd) {
  if (fd < 0) return;
  ::close(fd);
  g_harness_fds.erase(fd);
  fd = -1;
}

void report_line(int fd, const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());  // one line is far below PIPE_BUF: never mixed with another's
}

std::string role_text(const base::Result<InstanceRole>& role) {
  if (!role) return "error " + role.error();
  switch (*role) {
    case InstanceRole::Primary: return "primary";
    case InstanceRole::Secondary: return "secondary";
    case InstanceRole::Unreachable: return "unreachable";
    case InstanceRole::TooLong: return "too long";
  }
  return "?";
}

struct StartControl {
  std::string tag;
  int report;
};

// A primary's commands: 'r' releases the guard; 'h' holds its main loop, as a window busy with something else does,
// until the test ends it (the control's end), and then releases and ends without running the loop again, as an
// instance that ends while busy does. The control's end quits the loop.
gboolean on_control(gint fd, GIOCondition, gpointer data) {
  auto* control = static_cast<std::pair<StartControl, GMainLoop*>*>(data);
  char command = 0;
  if (::read(fd, &command, 1) == 1 && command == 'r') {
    release_single_instance();
    report_line(control->first.report, control->first.tag + " released");
    return G_SOURCE_CONTINUE;
  }
  if (command == 'h') {
    report_line(control->first.report, control->first.tag + " holding");
    while (::read(fd, &command, 1) != 0) {}
    release_single_instance();
    ::_exit(0);
  }
  g_main_loop_quit(control->second);
  return G_SOURCE_REMOVE;
}

// Starts of the application, each a process of its own as a person's click makes one. They report on one pipe, a
// line each: "<tag> <role>", and a primary's "<tag> got <argument>" for each start handed to it (written by its
// second-start callback, on its main loop).
class Starts {
 public:
  Starts() : gate_(make_pipe()), report_(make_pipe()) {}
  ~Starts() { end_all(); }

  // A start with the argument `tag`; gated ones claim when open_gate is called, the others at once. A primary runs
  // until end_all, and gives its guard up on release. `before` runs in the start's process before it claims.
  void start(const std::string& tag, bool gated, GuardWaits waits = {}, const std::function<void()>& before = {}) {
    Pipe control = make_pipe();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int fd : g_harness_fds) {
        if (fd != control.read && fd != report_.write && fd != gate_.read) ::close(fd);
      }
      if (gated) {
        char byte;
        while (::read(gate_.read, &byte, 1) < 0 && errno == EINTR) {}
      }
      if (before) before();
      const int report = report_.write;
      auto role = claim_single_instance(
          kName, {tag},
          [tag, report](const std::vector<std::string>& args, const std::string&) {
            report_line(report, tag + " got " + (args.empty() ? std::string() : args.front()));
          },
          waits);
      report_line(report, tag + " " + role_text(role));
      if (role && *role == InstanceRole::Primary) {
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        std::pair<StartControl, GMainLoop*> state{{tag, report}, loop};
        g_unix_fd_add(control.read, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_control, &state);
        g_main_loop_run(loop);
      }
      ::_exit(0);
    }
    close_end(control.read);
    children_.push_back({pid, control.write});
  }

  void open_gate() {
    close_end(gate_.write);
    no_more_starts();
  }

  // From here on the starts alone hold the report's writing ends: once they have all ended, it ends too.
  void no_more_starts() { close_end(report_.write); }

  // The next line reported; none once every start has ended without more (after no_more_starts).
  std::optional<std::string> next_line() {
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      char buffer[512];
      const ssize_t count = ::read(report_.read, buffer, sizeof(buffer));
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<size_t>(count));
    }
  }

  // Asks the start `index` (a primary) to hold its main loop, and waits for it to do so.
  void hold(size_t index) {
    ASSERT_EQ(::write(children_.at(index).control, "h", 1), 1);
    const auto line = next_line();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, "start-" + std::to_string(index) + " holding");
  }

  // Asks the start `index` (a primary) to release its guard, and waits for it to have done so.
  void release(size_t index) {
    ASSERT_EQ(::write(children_.at(index).control, "r", 1), 1);
    const auto line = next_line();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, "start-" + std::to_string(index) + " released");
  }

  // Ends the start `index` (a primary ends when told; the others have ended by themselves) and waits for it.
  void end(size_t index) {
    Child& child = children_.at(index);
    close_end(child.control);
    int status = 0;
    if (child.pid > 0) {
      EXPECT_EQ(::waitpid(child.pid, &status, 0), child.pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a start failed: status " << status;
    }
    child.pid = -1;
  }

  void end_all() {
    for (size_t i = 0; i < children_.size(); ++i) end(i);
    close_end(gate_.read);
    close_end(gate_.write);
    close_end(report_.read);
    close_end(report_.write);
  }

  int report_end() const { return report_.write; }

 private:
  struct Child {
    pid_t pid;
    int control;
  };
  Pipe gate_;
  Pipe report_;
  std::vector<Child> children_;
  std::string pending_;
};

// What the starts reported: each start's role, and the arguments each primary was handed.
struct Outcome {
  std::map<std::string, std::string> roles;
  std::map<std::string, std::set<std::string>> handed;
  std::vector<std::string> other_lines;

  std::vector<std::string> with_role(const std::string& role) const {
    std::vector<std::string> tags;
    for (const auto& [tag, its] : roles) {
      if (its == role) tags.push_back(tag);
    }
    return tags;
  }
};

// Reads reports until `count` starts told their role and every secondary's hand-over reached a primary.
Outcome read_outcome(Starts& starts, size_t count) {
  Outcome outcome;
  auto handed_total = [&] {
    size_t total = 0;
    for (const auto& [tag, args] : outcome.handed) total += args.size();
    return total;
  };
  while (outcome.roles.size() < count || handed_total() < outcome.with_role("secondary").size()) {
    const auto line = starts.next_line();
    if (!line) {
      ADD_FAILURE() << "the starts ended before all had reported";
      break;
    }
    const size_t space = line->find(' ');
    const std::string tag = line->substr(0, space);
    const std::string rest = line->substr(space + 1);
    if (rest.starts_with("got "))
      outcome.handed[tag].insert(rest.substr(4));
    else if (tag.starts_with("start-"))
      outcome.roles[tag] = rest;
    else
      outcome.other_lines.push_back(*line);
  }
  return outcome;
}

// Forks a program that takes every connection on the socket that `listening` makes (in the new process: a listening
// socket, or -1 to end it) and reports on `report` what a connection brings: all of it up to its end (`to_the_end`),
// or its first read. Returns its process id once it listens (`failure` is the test's message when it cannot).
pid_t start_listener(const std::function<int()>& listening, bool to_the_end, int report, const char* failure) {
  Pipe ready = make_pipe();
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int fd : g_harness_fds) {
      if (fd != report && fd != ready.write) ::close(fd);
    }
    const int fd = listening();
    if (fd < 0) ::_exit(1);
    (void)!::write(ready.write, "r", 1);
    for (;;) {
      const int client = ::accept(fd, nullptr, nullptr);
      if (client < 0) continue;
      std::string got;
      char buffer[256];
      ssize_t count;
      while ((count = ::read(client, buffer, sizeof(buffer))) > 0) {
        got.append(buffer, static_cast<size_t>(count));
        if (!to_the_end) break;
      }
      if (!got.empty()) report_line(report, "stranger was handed " + std::to_string(got.size()) + " bytes");
      ::close(client);
    }
  }
  close_end(ready.write);
  char byte = 0;
  EXPECT_EQ(::read(ready.read, &byte, 1), 1) << failure;
  close_end(ready.read);
  return pid;
}

// A program of another user's listening under the guard's socket name (made by root, which then becomes that user): it
// reports on `report` what any connection brings it. Its process id is returned; kill it to end it.
pid_t start_stranger(const fs::path& socket_path, int report) {
  return start_listener(
      [&socket_path] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return -1;
        if (::chown(socket_path.c_str(), kOtherUser, kOtherUser) != 0 || ::setgroups(0, nullptr) != 0 ||
            ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) {
          return -1;
        }
        return ::listen(fd, 16) == 0 ? fd : -1;
      },
      true, report, "the stranger could not listen");
}

// However many starts come at once, and whatever waits at the guard's names before them, exactly one opens and every
// other hands its arguments to it.
TEST_F(SingleInstanceTest, StartsMadeAtOnceOpenExactlyOneInstanceWhateverWaitsAtTheGuardsNames) {
  constexpr size_t kStarts = 8;
  const fs::path elsewhere = runtime_ / "elsewhere";
  testing_support::write_file(elsewhere, "not the guard's");
  const bool root = ::geteuid() == 0;
  const struct Case {
    const char* what;
    std::function<void(const fs::path& socket, const fs::path& lock)> put;  // puts it there
    bool stranger = false;          // a live socket of another user's at the socket's name
    const char* kept_as = nullptr;  // the start of the name it is moved to (nothing of the person's is deleted)
  } cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}},
      {"a socket left by a killed instance",
       [](const fs::path& socket, const fs::path&) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
         ::close(fd);
       }},
      {"a file at the socket's name",
       [](const fs::path& socket, const fs::path&) { testing_support::write_file(socket, "plain"); }},
      {"a folder at the socket's name",
       [](const fs::path& socket, const fs::path&) { fs::create_directories(socket / "inside"); }, false,
       "rv-guard-test.sock.set-aside-"},
      {"another user's listening socket", [](const fs::path&, const fs::path&) {}, true},
      {"a folder at the lock's name",
       [](const fs::path&, const fs::path& lock) { fs::create_directories(lock / "inside"); }, false,
       "rv-guard-test.lock.set-aside-"},
      {"a link at the lock's name", [&](const fs::path&, const fs::path& lock) { fs::create_symlink(elsewhere, lock); },
       false, "rv-guard-test.lock.set-aside-"},
      {"another user's file at the lock's name",
       [root](const fs::path&, const fs::path& lock) {
         testing_support::write_file(lock, "");
         if (root) {
           ASSERT_EQ(::chown(lock.c_str(), kOtherUser, kOtherUser), 0);
         }
         ::chmod(lock.c_str(), 0);
       },
       // Not root, the file is this user's own made unreadable: its mode is put back and it is the lock.
       false, root ? "rv-guard-test.lock.set-aside-" : nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.stranger && !root) {
      // A program of this user's under the guard's name may be handed a start in the moment before the first start
      // renames its own socket over it: only another user's is refused for certain.
      std::cout << "[ NOTE     ] not root: no socket of another user's can be made; that case is not run\n";
      continue;
    }
    use_fresh_runtime_folder();
    c.put(socket_path_, lock_path_);
    Starts starts;
    pid_t stranger = -1;
    if (c.stranger) stranger = start_stranger(socket_path_, starts.report_end());
    for (size_t i = 0; i < kStarts; ++i) starts.start("start-" + std::to_string(i), true);
    starts.open_gate();
    const Outcome outcome = read_outcome(starts, kStarts);
    const auto primaries = outcome.with_role("primary");
    ASSERT_EQ(primaries.size(), 1u) << "roles: " << testing::PrintToString(outcome.roles);
    EXPECT_EQ(outcome.with_role("secondary").size(), kStarts - 1) << testing::PrintToString(outcome.roles);
    const auto secondaries = outcome.with_role("secondary");
    EXPECT_EQ(outcome.handed.at(primaries.front()), std::set<std::string>(secondaries.begin(), secondaries.end()));
    EXPECT_TRUE(outcome.other_lines.empty()) << testing::PrintToString(outcome.other_lines);
    starts.end_all();
    if (stranger > 0) {
      ::kill(stranger, SIGKILL);
      ::waitpid(stranger, nullptr, 0);
    }
    EXPECT_EQ(testing_support::read_file(elsewhere), "not the guard's") << "the link was followed";
    if (c.kept_as != nullptr) {
      size_t kept = 0;
      for (const auto& entry : fs::directory_iterator(folder_)) {
        kept += entry.path().filename().string().starts_with(c.kept_as) ? 1 : 0;
      }
      EXPECT_EQ(kept, 1u) << "what was in the way is not kept beside the guard";
    }
  }
}

// A start made while the running instance quits waits for it to end, then opens; one made after it gave up its socket
// but before its process ended does not open beside it.
TEST_F(SingleInstanceTest, AStartMadeWhileTheRunningInstanceQuitsOpensOnceItHasEnded) {
  Starts starts;
  starts.start("start-0", false);
  auto first = read_outcome(starts, 1);
  ASSERT_EQ(first.roles["start-0"], "primary");
  starts.release(0);
  // Each try of a start opens the lock file and, finding it taken, closes it: seen here as the start's wait.
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(::inotify_add_watch(watch, lock_path_.c_str(), IN_CLOSE), 0);
  starts.start("start-1", false);
  starts.no_more_starts();
  char events[4096];
  ASSERT_GT(::read(watch, events, sizeof(events)), 0);
  ::close(watch);
  starts.end(0);
  const auto second = read_outcome(starts, 1);
  EXPECT_EQ(second.roles, (std::map<std::string, std::string>{{"start-1", "primary"}}));
}

// A client that sends its hand-over a byte at a time (or never finishes it) holds up neither the running instance's
// window nor another start: the other start is answered, and its callback runs on the instance's main loop, while the
// slow one is still sending; the slow one is then taken too. One that never finishes is dropped at its deadline.
TEST_F(SingleInstanceTest, ASlowClientHoldsUpNeitherTheWindowNorAnotherStart) {
  const struct {
    const char* what;
    bool finishes;
  } cases[] = {{"a slow client that finishes", true}, {"a client that never finishes", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    use_fresh_runtime_folder();
    Starts starts;
    // A deadline long enough that only a finished message, or the test's end, ends the slow client here.
    starts.start("start-0", false,
                 {.hand_over_deadline = c.finishes ? std::chrono::minutes(10) : std::chrono::milliseconds(200)});
    starts.no_more_starts();
    ASSERT_EQ(read_outcome(starts, 1).roles["start-0"], "primary");

    const int slow = connect_to(socket_path_);
    ASSERT_EQ(::write(slow, "/", 1), 1);  // the first byte of its working folder
    if (!c.finishes) {
      // Dropped unanswered at its deadline (seen as the end of its connection), while the instance runs on.
      char answer = 0;
      EXPECT_EQ(::read(slow, &answer, 1), 0);
    }
    // Another start, made here, is answered while the slow one holds its connection open.
    auto quick = claim_single_instance(kName, {"quick"}, nullptr);
    ASSERT_TRUE(quick.ok()) << quick.error();
    EXPECT_EQ(*quick, InstanceRole::Secondary);
    auto line = starts.next_line();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, "start-0 got quick");
    if (c.finishes) {
      const std::string rest = std::string("\0slow", 5);
      ASSERT_EQ(::send(slow, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()))
          << "the instance dropped the slow client when another start came";
      ::shutdown(slow, SHUT_WR);
      char answer = 0;
      EXPECT_EQ(::read(slow, &answer, 1), 1);
      EXPECT_EQ(answer, 'k');
      line = starts.next_line();
      ASSERT_TRUE(line.has_value());
      EXPECT_EQ(*line, "start-0 got slow");
    }
    ::close(slow);
    starts.end_all();
  }
}

// Whatever is done to a running instance's files in the guard folder (its lock file made unreadable, removed or
// replaced, its socket removed, or both), and whatever umask it was started under, the starts made after are handed
// to it: never a second instance, and never a start that waits for an instance it cannot reach. (As root, a mode
// keeps nothing from being opened: those rows then show only that nothing else changed.)
TEST_F(SingleInstanceTest, WhateverIsDoneToTheRunningInstancesFilesLaterStartsAreHandedToIt) {
  constexpr size_t kLater = 3;
  const auto remove = [](const fs::path& path) { ASSERT_EQ(::unlink(path.c_str()), 0) << path; };
  const struct Case {
    const char* what;
    std::function<void()> before_first;  // in the running instance's process, before it claims
    std::function<void(const fs::path& socket, const fs::path& lock)> change;
    bool name_held_as_it_starts = false;  // by a start waiting for the lock: it takes the name once that start ends
  } cases[] = {
      {"its lock file made read-only",
       {},
       [](const fs::path&, const fs::path& lock) { ASSERT_EQ(::chmod(lock.c_str(), 0400), 0); }},
      {"its lock file made unreadable",
       {},
       [](const fs::path&, const fs::path& lock) { ASSERT_EQ(::chmod(lock.c_str(), 0), 0); }},
      {"its lock file removed", {}, [&](const fs::path&, const fs::path& lock) { remove(lock); }},
      {"its lock file replaced",
       {},
       [](const fs::path&, const fs::path& lock) {
         testing_support::write_file(lock.parent_path() / "other", "");
         ASSERT_EQ(::rename((lock.parent_path() / "other").c_str(), lock.c_str()), 0);
       }},
      {"its lock file made under umask 0277", [] { ::umask(0277); }, [](const fs::path&, const fs::path&) {}},
      {"its socket removed", {}, [&](const fs::path& socket, const fs::path&) { remove(socket); }},
      {"its lock file and socket removed",
       {},
       [&](const fs::path& socket, const fs::path& lock) {
         remove(socket);
         remove(lock);
       }},
      {"its lock file and socket removed, after it started while a start held the guard's name",
       {},
       [&](const fs::path& socket, const fs::path& lock) {
         remove(socket);
         remove(lock);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    use_fresh_runtime_folder();
    const std::string name = single_instance_guard_name(kName);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    int waiting_start = -1;  // holds the name as a start does while it waits for the lock: bound, taking nothing
    if (c.name_held_as_it_starts) {
      waiting_start = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_EQ(::bind(waiting_start, reinterpret_cast<const sockaddr*>(&address), length), 0);
    }
    Starts starts;
    starts.start("start-0", false, {}, [&] {
      if (waiting_start >= 0) ::close(waiting_start);  // the waiting start's, not this one's
      if (c.before_first) c.before_first();
    });
    ASSERT_EQ(read_outcome(starts, 1).roles["start-0"], "primary");
    if (waiting_start >= 0) {
      ::close(waiting_start);  // that start ends; the running instance takes the name
      EXPECT_TRUE(testing_support::eventually([&] {
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool listens = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), length) == 0;
        ::close(probe);
        return listens;
      })) << "the running instance never took the guard's name";
    }
    c.change(socket_path_, lock_path_);
    for (size_t i = 1; i <= kLater; ++i) starts.start("start-" + std::to_string(i), true);
    starts.open_gate();
    Outcome outcome = read_outcome(starts, kLater);
    EXPECT_EQ(outcome.with_role("secondary").size(), kLater) << testing::PrintToString(outcome.roles);
    EXPECT_EQ(outcome.handed["start-0"], (std::set<std::string>{"start-1", "start-2", "start-3"}));
    starts.end_all();
  }
}

// Makes this process another user's (it runs as root): in a folder of root's, which that user cannot write.
void become_other_user() {
  if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(2);
}

// The guard's name of the other user's starts, as they work it out.
std::string guard_name_of_other_user() {
  Pipe name = make_pipe();
  const pid_t pid = ::fork();
  if (pid == 0) {
    become_other_user();
    report_line(name.write, single_instance_guard_name(kName));
    ::_exit(0);
  }
  close_end(name.write);
  std::string line;
  char byte = 0;
  while (::read(name.read, &byte, 1) == 1 && byte != '\n') line.push_back(byte);
  close_end(name.read);
  ::waitpid(pid, nullptr, 0);
  return line;
}

// A program (of root's) that holds the guard's abstract name `name` and takes every connection; it reports on
// `report` what any connection brings it. Its process id is returned; kill it to end it.
pid_t start_name_holder(const std::string& name, int report) {
  return start_listener(
      [&name] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0) return -1;
        return fd;
      },
      false, report, "the stranger could not take the name");
}

// A guard folder that can hold no lock (one this user cannot write, with or without a folder at the lock's name) still
// lets exactly one of the starts made at once open, and hands it every other. A start that nothing can guard (another
// user's program holds the guard's name as well) does not open: it says why.
TEST_F(SingleInstanceTest, AFolderThatCanHoldNoLockStillLetsExactlyOneStartOpen) {
  constexpr size_t kStarts = 4;
  const bool root = ::geteuid() == 0;
  const struct {
    const char* what;
    bool folder_at_the_lock;
    bool name_held_by_another_user;
  } cases[] = {
      {"an unwritable folder", false, false},
      {"an unwritable folder with a folder at the lock's name", true, false},
      {"an unwritable folder, and the guard's name held by another user's program", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.name_held_by_another_user && !root) {
      std::cout << "[ NOTE     ] not root: no program of another user's can be made; that case is not run\n";
      continue;
    }
    use_fresh_runtime_folder();
    if (c.folder_at_the_lock) fs::create_directories(lock_path_ / "inside");
    // Root may write anywhere: the starts are then another user's, in a folder of root's.
    std::function<void()> as_start;
    if (root) {
      ASSERT_EQ(::chmod(runtime_.path().c_str(), 0711), 0);
      ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
      as_start = become_other_user;
    } else {
      ASSERT_EQ(::chmod(folder_.c_str(), 0500), 0);
    }
    Starts starts;
    pid_t stranger = -1;
    if (c.name_held_by_another_user) stranger = start_name_holder(guard_name_of_other_user(), starts.report_end());
    for (size_t i = 0; i < kStarts; ++i) starts.start("start-" + std::to_string(i), true, {}, as_start);
    starts.open_gate();
    Outcome outcome = read_outcome(starts, kStarts);
    if (c.name_held_by_another_user) {
      for (const auto& [tag, role] : outcome.roles) {
        EXPECT_TRUE(
            role.starts_with("error no single-instance guard can be set up: the guard's name is held by "
                             "another user's program, and "))
            << tag << ": " << role;
      }
    } else {
      const auto primaries = outcome.with_role("primary");
      ASSERT_EQ(primaries.size(), 1u) << "roles: " << testing::PrintToString(outcome.roles);
      const auto secondaries = outcome.with_role("secondary");
      EXPECT_EQ(secondaries.size(), kStarts - 1) << testing::PrintToString(outcome.roles);
      EXPECT_EQ(outcome.handed[primaries.front()], std::set<std::string>(secondaries.begin(), secondaries.end()));
    }
    EXPECT_TRUE(outcome.other_lines.empty()) << testing::PrintToString(outcome.other_lines);
    starts.end_all();
    if (stranger > 0) {
      ::kill(stranger, SIGKILL);
      ::waitpid(stranger, nullptr, 0);
    }
    ASSERT_EQ(::chmod(folder_.c_str(), 0700), 0);
  }
}

// A start whose arguments are more than a hand-over carries is told so at once, rather than waiting for an instance
// that drops them.
TEST_F(SingleInstanceTest, AStartWhoseArgumentsAreTooLongToHandOverIsToldSo) {
  Starts starts;
  starts.start("start-0", false);
  starts.no_more_starts();
  ASSERT_EQ(read_outcome(starts, 1).roles["start-0"], "primary");
  auto role = claim_single_instance(kName, {std::string(size_t{1} << 20, 'x')}, nullptr);
  ASSERT_TRUE(role.ok()) << role.error();
  EXPECT_EQ(*role, InstanceRole::TooLong);
  starts.end_all();
}

// A start handed over while the running instance's window is busy is answered only once its callback has run there.
// An instance that ends without running it (its loop no longer runs) closes that start unanswered, so that the start
// is not lost: it waits for the lock and opens.
TEST_F(SingleInstanceTest, AStartHandedToAnInstanceThatEndsBeforeTakingItIsNotLost) {
  Starts starts;
  starts.start("start-0", false);
  ASSERT_EQ(read_outcome(starts, 1).roles["start-0"], "primary");
  starts.hold(0);
  // A start's hand-over, made by hand, so that the test sees when the instance has read it.
  const int late = connect_to(socket_path_);
  const std::string message("/\0late", 6);
  ASSERT_EQ(::send(late, message.data(), message.size(), MSG_NOSIGNAL), static_cast<ssize_t>(message.size()));
  ::shutdown(late, SHUT_WR);
  EXPECT_TRUE(testing_support::eventually([&] {
    int unread = -1;
    return ::ioctl(late, SIOCOUTQ, &unread) == 0 && unread == 0;
  })) << "the instance did not read the hand-over";
  starts.end(0);  // it releases its guard and ends without running its loop again
  char answer = 0;
  EXPECT_EQ(::read(late, &answer, 1), 0) << "answered '" << answer << "' though the start was never taken";
  ::close(late);
  auto role = claim_single_instance(kName, {"late"}, nullptr);
  ASSERT_TRUE(role.ok()) << role.error();
  EXPECT_EQ(*role, InstanceRole::Primary);
}

}  // namespace
}  // namespace platform
