#include "base/file_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/bound_socket.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BoundSocket;
using testing_support::TempDir;
using testing_support::write_file;

// A named file is read only when it is a regular file: devices never end and a FIFO never gets a writer, so
// either would hold the read (and grow the application) without end.
TEST(RegularFileRead, ReadsRegularFilesAndRefusesEverythingElseAtOnce) {
  TempDir temp;
  write_file(temp / "project.json", "{\"a\":1}");
  ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
  fs::create_directory(temp / "folder");
  fs::create_symlink("/dev/zero", temp / "zero-link");
  fs::create_symlink(temp / "fifo", temp / "fifo-link");
  // A socket path must fit sun_path: bind it in a short folder of its own.
  std::string short_folder = "/tmp/rv-sock-XXXXXX";
  ASSERT_NE(::mkdtemp(short_folder.data()), nullptr);
  const fs::path socket_path = fs::path(short_folder) / "s";
  BoundSocket socket(socket_path);
  ASSERT_TRUE(socket.bound());

  const struct {
    const char* name;
    fs::path path;
    std::string expected;  // the bytes read, or the error text
    bool ok;
  } cases[] = {
      {"regular file", temp / "project.json", "{\"a\":1}", true},
      {"device", "/dev/zero", "not a regular file (device)", false},
      {"link to a device", temp / "zero-link", "not a regular file (device)", false},
      {"endless random device", "/dev/urandom", "not a regular file (device)", false},
      {"FIFO without a writer", temp / "fifo", "not a regular file (FIFO)", false},
      {"link to a FIFO", temp / "fifo-link", "not a regular file (FIFO)", false},
      {"socket", socket_path, "No such device or address (os error 6)", false},
      {"folder", temp / "folder", "Is a directory (os error 21)", false},
      {"missing", temp / "missing", "No such file or directory (os error 2)", false},
  };
  for (const auto& c : cases) {
    const auto read = base::read_regular_file(c.path, base::kJsonFileSizeLimit);
    ASSERT_EQ(read.ok(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? read.value() : read.error(), c.expected) << c.name;
  }
  std::error_code ignored;
  fs::remove_all(short_folder, ignored);
}

TEST(RegularFileRead, NeverReadsPastTheLimitOfItsKind) {
  TempDir temp;
  write_file(temp / "exact", std::string(4096, 'x'));
  write_file(temp / "over", std::string(4097, 'x'));
  const auto exact = base::read_regular_file(temp / "exact", 4096);
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(exact.value().size(), 4096u);
  const auto over = base::read_regular_file(temp / "over", 4096);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "file too large (4097 bytes; at most 4096 bytes are read)");
}

}  // namespace
