// The temporary files of atomic writes: their one name form, and the lock their writer holds while it writes.
#include "base/temp_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using base::is_temporary_name;
using base::is_temporary_name_of;
using base::temporary_name;
using testing_support::TempDir;

const std::string kDigits = "0123456789abcdef0123456789abcdef";
const std::string kLong = std::string(230, 'L') + ".reelvane";

// The first 16 hex digits of the SHA-256 of kLong, as a shell would give them.
std::string long_digest() {
  static const std::string digest = [] {
    std::string digits;
    unsigned char bytes[EVP_MAX_MD_SIZE] = {};
    unsigned int size = 0;
    EVP_Digest(kLong.data(), kLong.size(), bytes, &size, EVP_sha256(), nullptr);
    for (unsigned int i = 0; i < 8; ++i) digits += fmt::format("{:02x}", bytes[i]);
    return digits;
  }();
  return digest;
}

TEST(TemporaryNames, OnlyTheWritersExactFormNamesATarget) {
  const std::string name = temporary_name("Talk.reelvane");
  EXPECT_TRUE(is_temporary_name_of(name, "Talk.reelvane")) << name;
  EXPECT_EQ(name.size(), std::string("Talk.reelvane").size() + 47);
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
      {"Talk.reelvane.reelvane-" + kDigits + ".tmp", std::nullopt},             // not hidden
      {".Talk.reelvane.reelvane-" + kDigits.substr(1) + ".tmp", std::nullopt},  // a digit short
      {".Talk.reelvane.reelvane-" + kDigits + "0.tmp", std::nullopt},           // a digit over
      {".Talk.reelvane.reelvane-0123456789ABCDEF0123456789abcdef.tmp", std::nullopt},
      {".Talk.reelvane.reelvane-0123456789abcdeg0123456789abcdef.tmp", std::nullopt},
      {".Talk.reelvane.other-" + kDigits + ".tmp", std::nullopt},
      {".Talk.reelvane.reelvane-" + kDigits + ".tmp.bak", std::nullopt},
      {"..reelvane-" + kDigits + ".tmp", std::nullopt},  // no target
      {".reelvane-" + kDigits + ".tmp", std::nullopt},
      // The cut form of a long name: its start, then the digest of the whole name.
      {"." + kLong.substr(0, 100) + ".reelvane-" + long_digest() + "-" + kDigits + ".tmp", kLong},
      {"." + kLong.substr(0, 100) + ".reelvane-" + long_digest().substr(1) + "-" + kDigits + ".tmp", std::nullopt},
      {"." + kLong.substr(0, 100) + ".reelvane-" + long_digest() + "0-" + kDigits + ".tmp", std::nullopt},
      {"." + kLong.substr(0, 100) + ".reelvane-" + long_digest() + kDigits + ".tmp", std::nullopt},
      {"." + kLong.substr(0, 100) + ".reelvane-" + long_digest() + "." + kDigits + ".tmp", std::nullopt},
      {kLong.substr(0, 100) + ".reelvane-" + long_digest() + "-" + kDigits + ".tmp", std::nullopt},  // not hidden
      {".reelvane-" + long_digest() + "-" + kDigits + ".tmp", std::nullopt},                         // no target
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_temporary_name(c.name), c.target.has_value()) << c.name;
    if (c.target) {
      EXPECT_TRUE(is_temporary_name_of(c.name, *c.target)) << c.name;
    }
    for (const std::string& other : {std::string("Talk.reelvane"), std::string(".hidden"), kLong}) {
      if (other != c.target) {
        EXPECT_FALSE(is_temporary_name_of(c.name, other)) << c.name << " of " << other;
      }
    }
  }
  // A cut form names only the long name whose digest it carries, not another that starts alike.
  const std::string cut = "." + kLong.substr(0, 100) + ".reelvane-" + long_digest() + "-" + kDigits + ".tmp";
  EXPECT_FALSE(is_temporary_name_of(cut, kLong + "x"));
  EXPECT_FALSE(is_temporary_name_of(cut, kLong.substr(0, 100)));
  EXPECT_FALSE(is_temporary_name_of(".Talk.reelvane.reelvane-" + kDigits + ".tmp", "Talk"));
}

// A target name of exactly `bytes` bytes, of `piece` repeated and filled up with ASCII letters.
std::string name_of(size_t bytes, std::string_view piece) {
  std::string name;
  while (name.size() + piece.size() <= bytes) name += piece;
  while (name.size() < bytes) name += 'n';
  return name;
}

bool ends_inside_a_character(std::string_view whole, size_t at) {
  return at < whole.size() && (static_cast<unsigned char>(whole[at]) & 0xC0) == 0x80;
}

// Every name the folder takes gets a temporary name it takes too (none longer than 255 bytes, the target's
// start cut only between characters), that names it and no other, and its write leaves only the target.
TEST(TemporaryFiles, EveryNameTheFolderTakesCanBeWritten) {
  TempDir dir;
  for (const std::string_view piece : {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xac"}) {
    for (const size_t bytes : {1, 208, 209, 240, 254, 255}) {
      const std::string target = name_of(bytes, piece);
      SCOPED_TRACE(fmt::format("{} bytes of {}-byte characters", bytes, piece.size()));
      ASSERT_EQ(target.size(), bytes);
      auto created = base::TemporaryFile::create(dir / target, 0600);
      ASSERT_TRUE(created.ok()) << created.error();
      const std::string name = created->path().filename().native();
      EXPECT_LE(name.size(), 255u) << name;
      EXPECT_TRUE(is_temporary_name_of(name, target)) << name;
      EXPECT_FALSE(is_temporary_name_of(name, target + "x")) << name;
      EXPECT_FALSE(is_temporary_name_of(name, "x" + target)) << name;
      if (bytes + 47 <= 255) {
        EXPECT_EQ(name, "." + target + name.substr(1 + bytes));  // the whole name, as before
      } else {
        const size_t cut = name.find(".reelvane-", 1) - 1;
        EXPECT_EQ(name.substr(1, cut), target.substr(0, cut)) << name;
        EXPECT_GT(cut, 185u);
        EXPECT_FALSE(ends_inside_a_character(target, cut)) << name;
      }
      ASSERT_EQ(::write(created->fd(), "{}", 2), 2);
      ASSERT_EQ(::rename(created->path().c_str(), (dir / target).c_str()), 0) << std::strerror(errno);
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().native());
      EXPECT_EQ(left, std::vector<std::string>{target});
      fs::remove(dir / target);
    }
  }
  // A name longer than the folder takes fails as the system says, and leaves nothing.
  EXPECT_EQ(base::TemporaryFile::create(dir / std::string(256, 'a'), 0600).error(), "File name too long (os error 36)");
  EXPECT_TRUE(fs::is_empty(dir.path()));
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
  EXPECT_TRUE(is_temporary_name_of(file->path().filename().native(), "project.json"));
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
