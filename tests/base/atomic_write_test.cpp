// Whole-file writes: what the target holds after each outcome, the failure's step and text, and that no temporary
// file stays behind.
#include "base/atomic_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "support/file_size_cap.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using base::AtomicWriteFailure;
using base::AtomicWriteOptions;
using base::AtomicWriteStep;
using testing_support::FileSizeCap;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Runs `work` on a thread of its own that permission bits stop as they stop any user: a root thread gives up the
// capabilities that pass over them (the tests run as root). Capabilities belong to a thread, so the rest of the
// process keeps its own.
void run_where_permissions_hold(const std::function<void()>& work) {
  std::thread thread([&work] {
    // Process id 0 means the calling thread. Version 3 of the interface spreads the capability
    // bits over two 32-bit structures, hence the array of two below.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    // A failed assertion returns from this lambda only: `work` is then not run, and the caller
    // goes on after the join with whatever its variables held.
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      // The quotient picks the structure and the remainder the bit: CAP_FOWNER is 3, so bit 3 of
      // data[0] is cleared. The other capabilities stay as they were read.
      data[capability / 32].effective &= ~(1u << (capability % 32));
    }
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
    work();
  });
  // `work` writes to the caller's variables by reference, so they may be read only once the thread
  // has ended.
  thread.join();
}

// Sets the umask for a scope and puts the earlier one back at its end. The mask belongs to the
// whole process, so it also holds on the thread that does the write. A copy would restore it a
// second time, so there is none.
class Umask {
 public:
  explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
  ~Umask() { ::umask(previous_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t previous_;
};

// Hidden names are listed too, so a temporary file left behind shows up. The sort is needed
// because a directory iterator promises no order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicWrite, TheTargetHoldsTheWholeNewFileOrWhatItHeldBefore) {
  const std::string kNew = "{\"new\": true}";
  const std::string kOld = "what the file held before";
  enum class Before { Absent, OldFile, FolderWithEntries, NoFolder, ReadOnlyFolder };
  struct Case {
    const char* name;
    Before before;
    AtomicWriteOptions options;
    base::WriteContents contents;  // none: the new text
    // Empty leaves file sizes uncapped; otherwise the bytes a file may hold while the write runs.
    std::optional<rlim_t> size_cap;
    // Empty means that the write must succeed.
    std::optional<AtomicWriteFailure> failure;
    unsigned written_mode = 0;  // of the target after a write that succeeded
  };
  // A non-zero errno from `before_rename` stops the write while the old file still stands; the
  // failure is reported under the step Write, not Rename.
  const auto cancelled = [] { return ECANCELED; };
  const auto refusing_writer = [](int) -> base::Result<void> { return base::fail("the source went away"); };
  // Default options give mode 0600. The cap of 4 bytes lies below the 13 bytes of the new text, so
  // that write cannot complete.
  const Case cases[] = {
      {"a new file", Before::Absent, {}, {}, {}, {}, 0600},
      {"over an older file, its own mode", Before::OldFile, {.mode = 0644}, {}, {}, {}, 0644},
      {"the mode less the umask", Before::Absent, {.mode = 0666}, {}, {}, {}, 0644},
      {"unflushed", Before::OldFile, {.flush_to_disk = false}, {}, {}, {}, 0600},
      {"no folder",
       Before::NoFolder,
       {},
       {},
       {},
       AtomicWriteFailure{AtomicWriteStep::Create, "No such file or directory (os error 2)"}},
      {"a read-only folder",
       Before::ReadOnlyFolder,
       {},
       {},
       {},
       AtomicWriteFailure{AtomicWriteStep::Create, "Permission denied (os error 13)"}},
      {"larger than the disk takes",
       Before::OldFile,
       {},
       {},
       4,
       AtomicWriteFailure{AtomicWriteStep::Write, "File too large (os error 27)"}},
      {"the contents writer fails",
       Before::OldFile,
       {},
       refusing_writer,
       {},
       AtomicWriteFailure{AtomicWriteStep::Write, "the source went away"}},
      {"stopped at the last look",
       Before::OldFile,
       {.before_rename = cancelled},
       {},
       {},
       AtomicWriteFailure{AtomicWriteStep::Write, "Operation canceled (os error 125)"}},
      {"the target is a folder with entries",
       Before::FolderWithEntries,
       {},
       {},
       {},
       AtomicWriteFailure{AtomicWriteStep::Rename, "Is a directory (os error 21)"}},
  };
  // A fixed mask makes the expected modes independent of how the tests were started: 0666 less 022
  // is 0644, and 0644 stays 0644.
  const Umask umask(022);
  for (const Case& c : cases) {
    TempDir dir;
    fs::path folder = dir / "data";
    fs::create_directory(folder);
    // "data" exists in this case as well, so restoring its permissions after the write works for
    // each case.
    if (c.before == Before::NoFolder) folder = dir / "missing";
    const fs::path target = folder / "project.json";
    const bool held_a_file = c.before == Before::OldFile || c.before == Before::ReadOnlyFolder;
    if (held_a_file) write_file(target, kOld);
    if (c.before == Before::FolderWithEntries) write_file(target / "inside", kOld);
    // Comes after the old file is written, since without the write bit the folder takes no new
    // entries from a thread bound by permissions.
    if (c.before == Before::ReadOnlyFolder) fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);

    std::optional<AtomicWriteFailure> failure;
    run_where_permissions_hold([&] {
      std::optional<FileSizeCap> cap;
      // The cap is built only for a case that asks for one, and ends with this lambda, before the
      // results are read.
      if (c.size_cap) cap.emplace(*c.size_cap);
      base::WriteContents contents = c.contents;
      if (!contents) contents = [&](int fd) { return base::write_all(fd, kNew); };
      failure = base::atomic_write(target, contents, c.options);
    });
    // Gives the owner full rights again, so that the folder can be listed and cleaned up.
    fs::permissions(dir.path() / "data", fs::perms::owner_all);

    // Once both sides agree on whether there is a failure, `c.failure` can be dereferenced below
    // whenever `failure` is set.
    ASSERT_EQ(failure.has_value(), c.failure.has_value()) << c.name << ": " << (failure ? failure->text : "");
    if (failure) {
      EXPECT_EQ(failure->step, c.failure->step) << c.name;
      EXPECT_EQ(failure->text, c.failure->text) << c.name;
    }
    // Nothing but the target (or what stood there) is left in the folder: a temporary file goes with a failure.
    if (c.before == Before::NoFolder) {
      // The write must not create a missing folder, and there is then nothing further to list.
      EXPECT_FALSE(fs::exists(folder)) << c.name;
      continue;
    }
    const std::vector<std::string> expected_names =
        c.before == Before::Absent && c.failure ? std::vector<std::string>{} : std::vector<std::string>{"project.json"};
    EXPECT_EQ(names_in(folder), expected_names) << c.name;
    if (c.before == Before::FolderWithEntries) {
      EXPECT_EQ(read_file(target / "inside"), kOld) << c.name;
    } else if (c.failure && held_a_file) {
      EXPECT_EQ(read_file(target), kOld) << c.name;
    } else if (!c.failure) {
      EXPECT_EQ(read_file(target), kNew) << c.name;
      // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644
      // becomes 0644.
      struct stat info {};
      ASSERT_EQ(::stat(target.c_str(), &info), 0) << c.name;
      EXPECT_EQ(info.st_mode & 07777, c.written_mode) << c.name;
    }
  }
}

TEST(AtomicWrite, TheWholeTextFormGivesTheFailuresTextAlone) {
  TempDir dir;
  const fs::path target = dir / "version";
  ASSERT_TRUE(base::write_file_atomically(target, "1.2.3\n", {.mode = 0644}).ok());
  EXPECT_EQ(read_file(target), "1.2.3\n");
  const auto failed = base::write_file_atomically(dir / "missing" / "version", "1.2.3\n");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
  // The failed write neither created the missing folder nor left a temporary file beside the first
  // target.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"version"});
}

// The two forms of a whole write on a descriptor, on each outcome: every byte, a file that stops taking bytes
// part-way (as a full disk does), and a descriptor open only for reading.
TEST(AtomicWrite, AWholeWriteGivesEveryByteOrTheFailingWritesError) {
  TempDir dir;
  const std::string bytes(100'000, 'x');
  const struct {
    const char* name;
    std::optional<rlim_t> size_cap;
    int open_flags;
    int error;  // 0: every byte written
    // How many leading bytes of the text the file holds afterwards: with the cap, 4096 of the
    // 100,000 stay although the write reports an error.
    std::size_t kept;
  } cases[] = {
      {"every byte", std::nullopt, O_WRONLY, 0, bytes.size()},
      {"a file that stops taking bytes", 4096, O_WRONLY, EFBIG, 4096},
      {"a descriptor open for reading", std::nullopt, O_RDONLY, EBADF, 0},
  };
  for (const auto& c : cases) {
    for (const bool with_errno : {false, true}) {
      const fs::path file = dir / "out";
      // Empties the file again, so bytes kept from the round before cannot pass for this one's.
      write_file(file, "");
      const int fd = ::open(file.c_str(), c.open_flags | O_CLOEXEC);
      ASSERT_GE(fd, 0) << c.name;
      int error = 0;
      std::string text;
      {
        // This scope lifts the cap before the file is read back and written anew for the next
        // round.
        std::optional<FileSizeCap> cap;
        if (c.size_cap) cap.emplace(*c.size_cap);
        if (with_errno) {
          error = base::write_all_or_errno(fd, bytes);
        } else if (auto written = base::write_all(fd, bytes); !written) {
          text = written.error();
        }
      }
      ::close(fd);
      if (with_errno) {
        EXPECT_EQ(error, c.error) << c.name;
      } else {
        // The text stays empty on success; otherwise it must be the system's text for the same
        // errno the other form returns.
        EXPECT_EQ(text, c.error == 0 ? "" : base::os_error_text(c.error)) << c.name;
      }
      EXPECT_EQ(read_file(file), bytes.substr(0, c.kept)) << c.name << (with_errno ? ", with its errno" : "");
    }
  }
}

}  // namespace
