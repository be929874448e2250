// The temporary files of atomic writes: their one name form, and the lock their writer holds while it writes.
#include "base/temp_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using base::temporary_name;
using base::temporary_target;
using testing_support::TempDir;

const std::string kDigits = "0123456789abcdef0123456789abcdef";

TEST(TemporaryNames, OnlyTheWritersExactFormNamesATarget) {
  const std::string name = temporary_name("Talk.reelvane");
  EXPECT_EQ(temporary_target(name), "Talk.reelvane") << name;
  EXPECT_NE(temporary_name("Talk.reelvane"), name);

  const struct {
    std::string name;
    std::optional<std::string> target;
  } cases[] = {
      {".Talk.reelvane.reelvane-" + kDigits + ".tmp", "Talk.reelvane"},
      {"..hidden.reelvane-" + kDigits + ".tmp", ".hidden"},
      {"Talk.reelvane.2024-05.tmp", std::nullopt},     // a person's file
      {"Talk.reelvane.2024-05-17.tmp", std::nullopt},  // the names of earlier versions
      {"Talk.reelvane.tmp", std::nullopt},
      {"Talk.reelvane.reelvane-" + kDigits + ".tmp", std::nullopt},          // not hidden
      {".Talk.reelvane.reelvane-" + kDigits.substr(1) + ".tmp", std::nullopt},  // a digit short
      {".Talk.reelvane.reelvane-" + kDigits + "0.tmp", std::nullopt},           // a digit over
      {".Talk.reelvane.reelvane-0123456789ABCDEF0123456789abcdef.tmp", std::nullopt},
      {".Talk.reelvane.reelvane-0123456789abcdeg0123456789abcdef.tmp", std::nullopt},
      {".Talk.reelvane.other-" + kDigits + ".tmp", std::nullopt},
      {".Talk.reelvane.reelvane-" + kDigits + ".tmp.bak", std::nullopt},
      {"..reelvane-" + kDigits + ".tmp", std::nullopt},  // no target
      {".reelvane-" + kDigits + ".tmp", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(temporary_target(c.name), c.target) << c.name;
}

// Whether another process finds the lock of the file at `path` free (it tries it without waiting).
bool free_for_another_process(const fs::path& path) {
  platform::SpawnOptions options;
  options.program = "/usr/bin/python3";
  options.args = {"-c",
                  "import fcntl, os, sys\n"
                  "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                  "try:\n"
                  "    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                  "except BlockingIOError:\n"
                  "    sys.exit(3)\n",
                  path.string()};
  auto child = platform::spawn_process(options);
  EXPECT_TRUE(child.ok()) << child.error();
  const auto status = (*child)->wait();
  EXPECT_TRUE(status.code == 0 || status.code == 3) << status.code.value_or(-1);
  return status.code == 0;
}

TEST(TemporaryFiles, TheWriterHoldsItsLockUntilItLetsGo) {
  TempDir dir;
  const mode_t mask = ::umask(022);
  auto created = base::TemporaryFile::create(dir / "project.json", 0644);
  ::umask(mask);
  ASSERT_TRUE(created.ok()) << created.error();
  std::optional<base::TemporaryFile> file(std::move(created).value());
  EXPECT_EQ(file->path().parent_path(), dir.path());
  EXPECT_EQ(temporary_target(file->path().filename().native()), "project.json");
  struct stat info {};
  ASSERT_EQ(::lstat(file->path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  ASSERT_EQ(::write(file->fd(), "{}", 2), 2);

  // Held against another descriptor of this process and against another process, also once the writing
  // descriptor is closed (the writer renames after that).
  const int other = ::open(file->path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_FALSE(base::try_lock_temporary(other));
  EXPECT_FALSE(free_for_another_process(file->path()));
  EXPECT_EQ(file->close_file(), 0);
  EXPECT_EQ(file->fd(), -1);
  EXPECT_FALSE(base::try_lock_temporary(other));
  EXPECT_FALSE(free_for_another_process(file->path()));

  const fs::path path = file->path();
  file.reset();
  EXPECT_TRUE(fs::exists(path));  // letting go leaves the file
  EXPECT_TRUE(free_for_another_process(path));
  EXPECT_TRUE(base::try_lock_temporary(other));
  ::close(other);

  // A folder that cannot be written into gives the system's text.
  EXPECT_EQ(base::TemporaryFile::create(dir / "missing" / "project.json", 0600).error(),
            "No such file or directory (os error 2)");
}

}  // namespace
