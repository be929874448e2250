/*
 * Fills buffers with kernel randomness in two stages: getrandom runs until the buffer is full or
 * it gives up, and the device then supplies only the bytes still lacking. The hex text is built on
 * top of that and passes a failure on as text.
 */
#include "base/random_source.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/text.h"

namespace base {
namespace {

// Fills `bytes` through getrandom; how many bytes it filled before it failed or the kernel had nothing.
std::size_t fill_from_getrandom(std::span<std::byte> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // May deliver fewer bytes than asked, so each round continues behind those already filled.
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  return filled;
}

std::error_code fill_from_device(std::span<std::byte> bytes) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {errno, std::generic_category()};
  int failure = 0;
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // An end of file sets no errno; EIO stands in so that a short fill is never reported as
      // success.
      failure = got < 0 ? errno : EIO;
      break;
    }
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return failure == 0 ? std::error_code() : std::error_code(failure, std::generic_category());
}

}  // namespace

std::error_code fill_random(std::span<std::byte> bytes) {
  const std::size_t filled = fill_from_getrandom(bytes);
  if (filled == bytes.size()) return {};
  // If getrandom filled 20 of 32 bytes, the device is read for the last 12 alone.
  return fill_from_device(bytes.subspan(filled));
}

Result<std::string> random_hex(std::size_t byte_count) {
  std::vector<std::byte> bytes(byte_count);
  if (const std::error_code error = fill_random(bytes)) return fail(os_error_text(error));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(byte_count * 2);
  for (const std::byte byte : bytes) {
    const auto value = std::to_integer<unsigned>(byte);
    // High half first, so 0x3F becomes "3f" and a small value keeps its leading zero.
    text.push_back(kDigits[value >> 4]);
    text.push_back(kDigits[value & 0xF]);
  }
  return text;
}

}  // namespace base
