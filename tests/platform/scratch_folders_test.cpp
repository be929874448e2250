// Scratch folders of a piece of work, and the sweep of those whose maker is gone, on real folders and with real
// processes that hold or have let go of a folder's lock.
#include "platform/scratch_folders.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

constexpr std::string_view kPrefix = "reelvane-export-";
const std::string kDigits = "0123456789abcdef0123456789abcdef";

bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 07777) : 0;
}

// Another process that makes a scratch folder in `parent` (with a file in it), tells its path and then waits until
// it is killed: an application that ends while its work runs, its folder never removed.
class Maker {
 public:
  explicit Maker(const fs::path& parent) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pipe_fds[0]);
      auto made = ScratchFolder::create(parent, kPrefix);
      if (!made) ::_exit(1);
      write_file(made->path() / "frames" / "frame_000001.png", "frame");
      const std::string path = made->path().string() + "\n";
      if (::write(pipe_fds[1], path.data(), path.size()) != static_cast<ssize_t>(path.size())) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(got));
      if (text.ends_with('\n')) break;
    }
    ::close(pipe_fds[0]);
    if (!text.empty()) path_ = text.substr(0, text.size() - 1);
  }
  ~Maker() { kill(); }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  const fs::path& path() const { return path_; }

 private:
  pid_t pid_ = -1;
  fs::path path_;
};

TEST(ScratchFolders, APrivateFolderOfItsOwnRemovedWithEverythingInItNeverFollowingALink) {
  TempDir dir;
  write_file(dir / "outside" / "keep.txt", "a person's");
  fs::path path;
  {
    auto made = ScratchFolder::create(dir.path(), kPrefix);
    ASSERT_TRUE(made) << made.error();
    auto other = ScratchFolder::create(dir.path(), kPrefix);
    ASSERT_TRUE(other) << other.error();
    path = made->path();
    EXPECT_NE(path, other->path());
    EXPECT_EQ(path.parent_path(), dir.path());
    EXPECT_TRUE(is_scratch_folder_name(path.filename().string(), kPrefix)) << path;
    EXPECT_EQ(mode_of(path), 0700u);
    EXPECT_TRUE(fs::is_regular_file(path / kScratchLockName));
    write_file(path / "puppeteer_dev_chrome_profile-Ab12Cd" / "Default" / "Preferences", "{}");
    fs::create_directories(path / "reelvane_captions_x" / "deep");
    fs::create_symlink(dir / "outside", path / "reelvane_captions_x" / "deep" / "link");
    // Once the work's tree is gone, the folder goes at once; the other one is still in use.
    EXPECT_FALSE(made->remove());
    EXPECT_FALSE(exists_no_follow(path));
    EXPECT_TRUE(fs::is_directory(other->path()));
    path = other->path();
  }
  EXPECT_FALSE(exists_no_follow(path)) << "removed as it goes away";
  EXPECT_EQ(read_file(dir / "outside" / "keep.txt"), "a person's");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The sweep takes exactly the folders whose maker has ended: the right name, a real private folder of this user,
// and a lock file whose lock is free. A folder in use, in this process or another, and anything that merely looks
// alike stay as they are.
TEST(ScratchFolders, TheSweepRemovesOnlyFoldersWhoseMakerHasEnded) {
  TempDir dir;
  write_file(dir / "elsewhere" / ".lock", "");
  write_file(dir / "elsewhere" / "keep.txt", "a person's");
  Maker killed(dir.path());
  ASSERT_FALSE(killed.path().empty());
  killed.kill();
  Maker running(dir.path());
  ASSERT_FALSE(running.path().empty());
  auto here = ScratchFolder::create(dir.path(), kPrefix);
  ASSERT_TRUE(here) << here.error();

  // A folder of the exact form, 0700, with its lock file, holding `content`.
  const auto scratch = [&](const std::string& name) {
    fs::path folder = dir / name;
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    write_file(folder / ".lock", "");
    write_file(folder / "frame_000001.png", "frame");
    return folder;
  };
  struct Case {
    const char* what;
    fs::path path;
    bool removed;
  };
  std::vector<Case> cases = {
      {"left by a maker that was killed", killed.path(), true},
      {"left with its lock file free", scratch(std::string(kPrefix) + kDigits), true},
      {"in use by another process", running.path(), false},
      {"in use by this process", here->path(), false},
      {"the worker's own name of earlier versions", scratch(std::string(kPrefix) + "x1Y2z3W4"), false},
      {"capital digits", scratch(std::string(kPrefix) + "0123456789ABCDEF0123456789ABCDEF"), false},
      {"one digit short", scratch(std::string(kPrefix) + kDigits.substr(1)), false},
      {"another prefix", scratch("reelvane_captions_" + kDigits), false},
  };
  // Without a lock file: left by a maker killed as it removed it, and a process still writing put something back.
  // Only a private folder of the exact form, mode 0700, of this user is taken so.
  const auto lockless = [&](const std::string& name, fs::perms mode) {
    fs::path folder = dir / name;
    write_file(folder / "reelvane_captions_home_Ab12Cd" / "frame", "frame");
    fs::permissions(folder, mode);
    return folder;
  };
  cases.push_back(
      {"without a lock file", lockless(std::string(kPrefix) + "1" + kDigits.substr(1), fs::perms::owner_all), true});
  cases.push_back(
      {"without a lock file, not writable",
       lockless(std::string(kPrefix) + "7" + kDigits.substr(1), fs::perms::owner_read | fs::perms::owner_exec), false});
  cases.push_back(
      {"without a lock file, not private",
       lockless(std::string(kPrefix) + "8" + kDigits.substr(1), fs::perms::owner_all | fs::perms::group_all), false});
  cases.push_back(
      {"without a lock file, another prefix", lockless("reelvane-exports-" + kDigits, fs::perms::owner_all), false});
  cases.push_back({"without a lock file, one digit short",
                   lockless(std::string(kPrefix) + kDigits.substr(2) + "9", fs::perms::owner_all), false});
  {
    const fs::path link = dir / (std::string(kPrefix) + "9" + kDigits.substr(1));
    fs::create_directory_symlink(lockless("a-persons-folder", fs::perms::owner_all), link);
    cases.push_back({"a link to a private folder without a lock file", link, false});
  }
  {
    const fs::path folder = scratch(std::string(kPrefix) + "2" + kDigits.substr(1));
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    cases.push_back({"not private", folder, false});
  }
  {
    const fs::path folder = dir / (std::string(kPrefix) + "3" + kDigits.substr(1));
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    fs::create_symlink(dir / "elsewhere" / ".lock", folder / ".lock");
    cases.push_back({"its lock file a link", folder, false});
  }
  {
    const fs::path folder = dir / (std::string(kPrefix) + "4" + kDigits.substr(1));
    fs::create_directories(folder / ".lock");
    fs::permissions(folder, fs::perms::owner_all);
    cases.push_back({"its lock file a folder", folder, false});
  }
  {
    const fs::path link = dir / (std::string(kPrefix) + "5" + kDigits.substr(1));
    fs::create_directory_symlink(dir / "elsewhere", link);
    cases.push_back({"a link to a folder with a free lock file", link, false});
  }
  {
    const fs::path file = dir / (std::string(kPrefix) + "6" + kDigits.substr(1));
    write_file(file, "a person's");
    cases.push_back({"a file", file, false});
  }

  const ScratchSweep sweep = sweep_stale_scratch_folders(dir.path(), kPrefix);
  for (const auto& c : cases) EXPECT_EQ(!exists_no_follow(c.path), c.removed) << c.what;
  EXPECT_EQ(sweep.folders_removed, 3u);
  EXPECT_EQ(sweep.bytes_freed, 15u);  // "frame" in each
  EXPECT_EQ(read_file(running.path() / "frames" / "frame_000001.png"), "frame");
  EXPECT_EQ(read_file(dir / "elsewhere" / "keep.txt"), "a person's");
  for (const auto& c : cases) {
    if (c.removed || !std::string_view(c.what).starts_with("without a lock file")) continue;
    EXPECT_FALSE(exists_no_follow(c.path / kScratchLockName)) << c.what << ": a lock file was made in a look-alike";
  }
  EXPECT_FALSE(exists_no_follow(dir / "a-persons-folder" / kScratchLockName));

  // Once its maker has ended, a folder that was in use is a leftover like any other.
  running.kill();
  const fs::path ended = running.path();
  const ScratchSweep later = sweep_stale_scratch_folders(dir.path(), kPrefix);
  EXPECT_EQ(later.folders_removed, 1u);
  EXPECT_FALSE(exists_no_follow(ended));
  EXPECT_TRUE(fs::is_directory(here->path()));
  for (const auto& c : cases) {
    if (!c.removed && !fs::is_symlink(c.path) && fs::is_directory(c.path)) {
      fs::permissions(c.path, fs::perms::owner_all);  // so that the test's folder can go
    }
  }
}

}  // namespace
}  // namespace platform
