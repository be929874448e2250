/*
 * Implements the ZIP reader on libzip. ZipReader::open turns a path into an archive handle kept in
 * State, and the other methods query that handle by entry index. open_entry wraps one entry in an
 * EntryStream, whose reads go through the same archive, so a stream should be finished with before
 * its reader is destroyed.
 */
#include "platform/zip_reader.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include "base/text.h"

namespace platform {

struct ZipReader::State {
  zip_t* archive = nullptr;
  ~State() {
    // Discarding closes the archive without writing anything back.
    if (archive) zip_discard(archive);
  }
};

namespace {

class EntryStream final : public ZipEntryStream {
 public:
  explicit EntryStream(zip_file_t* file) : file_(file) {}
  ~EntryStream() override { zip_fclose(file_); }
  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    const zip_int64_t got = zip_fread(file_, buffer, size);
    // The error text is copied into a std::string, as libzip keeps ownership of the original.
    if (got < 0) return base::fail(std::string(zip_error_strerror(zip_file_get_error(file_))));
    return static_cast<std::size_t>(got);
  }

 private:
  zip_file_t* file_;
};

}  // namespace

ZipReader::ZipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
ZipReader::~ZipReader() = default;

std::unique_ptr<ZipReader> ZipReader::open(const std::filesystem::path& path, OpenFailure& failure) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    failure = {OpenStep::File, base::os_error_text(errno)};
    return nullptr;
  }
  int code = 0;
  // On success the archive owns the descriptor and closes it. ZIP_CHECKCONS adds consistency
  // checks, so an archive that fails them is refused at this point.
  zip_t* archive = zip_fdopen(fd, ZIP_CHECKCONS, &code);
  if (archive == nullptr) {
    ::close(fd);  // not taken over on failure
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text must be copied into `failure` before zip_error_fini, which may free it.
    failure = {OpenStep::Directory, zip_error_strerror(&error)};
    zip_error_fini(&error);
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->archive = archive;
  return std::unique_ptr<ZipReader>(new ZipReader(std::move(state)));
}

std::uint64_t ZipReader::entry_count() const {
  const zip_int64_t count = zip_get_num_entries(state_->archive, 0);
  // libzip reports -1 when there is no archive; that becomes 0, so a loop over the entries simply
  // does not run.
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::string ZipReader::entry_name(std::uint64_t index) const {
  const char* name = zip_get_name(state_->archive, index, ZIP_FL_ENC_GUESS);
  // A name that cannot be read, for instance at an index out of range, comes back as an empty
  // string.
  return name ? std::string(name) : std::string();
}

base::Result<std::unique_ptr<ZipEntryStream>> ZipReader::open_entry(std::uint64_t index) {
  zip_file_t* file = zip_fopen_index(state_->archive, index, 0);
  if (file == nullptr) return base::fail(std::string(zip_error_strerror(zip_get_error(state_->archive))));
  return std::unique_ptr<ZipEntryStream>(new EntryStream(file));
}

}  // namespace platform
