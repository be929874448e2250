/*
 * Parses minisign keys and signatures into fixed-size arrays and checks a file against them with
 * libsodium. Both parsers reduce their input to plain text, split it into lines and check the
 * decoded sizes before copying fields out. Verification then compares key ids, checks the
 * signature over the file's digest or bytes, and last the global signature over signature and
 * trusted comment. The first failing step decides the error.
 */
#include "platform/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "base/text.h"

namespace platform {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

void init_sodium_once() {
  // The static local makes the call run once, even when several threads arrive together.
  static const int initialised = sodium_init();
  (void)initialised;  // 1 (already done) is fine as well; -1 leaves the functions below failing closed
}

std::optional<std::string> decode_base64(std::string_view text) {
  text = base::trim_ascii_whitespace(text);
  // Base64 decodes to fewer bytes than it has characters, so the text's own size is always room
  // enough; the string is cut to the real length afterwards.
  std::string bytes(text.size(), '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, libsodium reports success even when it stops at a foreign
  // character. Comparing the pointer with the end of the text is what rejects trailing garbage.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// The lines of a key or signature file; a final line feed adds no line, a carriage return before it is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. Empty lines in between count,
  // so "a\n\nb\n" gives three lines and fails a check for two.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::string_view line = base::first_line(text);
    lines.push_back(line);
    const size_t feed = text.find('\n');
    text = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
  }
  return lines;
}

// The file's text: as given when it starts with its comment line, else decoded from base64.
std::optional<std::string> file_text(std::string_view text) {
  text = base::trim_ascii_whitespace(text);
  if (text.starts_with(kUntrustedPrefix)) return std::string(text);
  auto decoded = decode_base64(text);
  if (!decoded || !std::string_view(*decoded).starts_with(kUntrustedPrefix)) return std::nullopt;
  return decoded;
}

// Copies exactly N bytes without looking at the size of `from`; callers must have checked the
// decoded length first.
template <size_t N>
void copy_bytes(std::array<unsigned char, N>& to, std::string_view from) {
  std::memcpy(to.data(), from.data(), N);
}

std::optional<MinisignPublicKey> key_from_line(std::string_view line) {
  const auto bytes = decode_base64(line);
  // 42 is 2 bytes of "Ed", 8 of key id and 32 of key, which the offsets 2 and 10 below follow.
  if (!bytes || bytes->size() != 42 || !bytes->starts_with("Ed")) return std::nullopt;
  MinisignPublicKey key;
  copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

// `signature` must point to 64 bytes, the length of a detached Ed25519 signature; it is not passed
// along, so nothing checks it here.
bool verified(const unsigned char* signature, const unsigned char* message, size_t length,
              const MinisignPublicKey& key) {
  init_sodium_once();
  return crypto_sign_verify_detached(signature, message, length, key.key.data()) == 0;
}

// Owns one descriptor from construction to destruction. A failed open is remembered and reported
// by the first read, so the constructor needs no error path. Copying is deleted because two owners
// would close the same descriptor twice.
class FileReader {
 public:
  explicit FileReader(const std::filesystem::path& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) error_ = errno;
  }
  ~FileReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Calls `take` with each piece of the file; the error text when opening or reading failed.
  template <class Take>
  base::Result<void> each_piece(Take take) {
    std::vector<unsigned char> buffer(1 << 16);
    // Skipped when opening failed, which leads straight to the error return with the errno saved
    // by the constructor. Reading moves the file position on, so a second call after a complete
    // one would deliver no pieces and still succeed.
    while (fd_ >= 0) {
      const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error_ = errno;
        break;
      }
      if (got == 0) return base::ok();
      // Pieces can be shorter than the buffer, and some may already have been taken when a later
      // read fails; callers must drop what they gathered on an error.
      take(buffer.data(), static_cast<size_t>(got));
    }
    return base::fail("read " + path_.string() + ": " + base::os_error_text(error_));
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace

base::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  // The key line alone (what the minisign tool takes with -P) is read as well.
  if (auto bare = key_from_line(text)) return *bare;
  const auto whole = file_text(text);
  if (!whole) return base::fail(std::string(kMinisignKeyInvalid));
  // `lines` views the string inside `whole`, so `whole` has to stay alive until the key is
  // decoded.
  const auto lines = lines_of(*whole);
  if (lines.size() != 2) return base::fail(std::string(kMinisignKeyInvalid));
  auto key = key_from_line(lines[1]);
  if (!key) return base::fail(std::string(kMinisignKeyInvalid));
  return *key;
}

base::Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const auto whole = file_text(text);
  if (!whole) return base::fail(std::string(kMinisignSignatureInvalid));
  const auto lines = lines_of(*whole);
  if (lines.size() != 4 || !lines[2].starts_with(kTrustedPrefix)) {
    return base::fail(std::string(kMinisignSignatureInvalid));
  }
  const auto signature = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  // 74 is 2 bytes of algorithm, 8 of key id and 64 of signature. The global signature has no
  // header, hence 64.
  if (!signature || signature->size() != 74 || !global || global->size() != 64) {
    return base::fail(std::string(kMinisignSignatureInvalid));
  }
  MinisignSignature read;
  // The two names differ only in the case of the second letter, so the comparison must stay
  // case-sensitive.
  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  if (algorithm == "ED") {
    read.prehashed = true;
  } else if (algorithm == "Ed") {
    read.prehashed = false;
  } else {
    return base::fail(std::string(kMinisignSignatureInvalid));
  }
  copy_bytes(read.key_id, std::string_view(*signature).substr(2, 8));
  copy_bytes(read.signature, std::string_view(*signature).substr(10, 64));
  // Kept byte for byte after the prefix, since the global signature covers exactly these bytes;
  // trimming or normalising them would make verification fail.
  read.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_bytes(read.global_signature, *global);
  return read;
}

base::Result<void> verify_minisign_file(const std::filesystem::path& file, const MinisignPublicKey& key,
                                        const MinisignSignature& signature) {
  // Compared before the file is opened, so a signature by another key gets its own message instead
  // of a mismatch after reading the whole package.
  if (signature.key_id != key.key_id) return base::fail(std::string(kMinisignWrongKey));
  init_sodium_once();
  FileReader reader(file);
  bool matches = false;
  if (signature.prehashed) {
    crypto_generichash_state state;
    // No key and the maximum output of 64 bytes make this plain BLAKE2b-512; other parameters
    // would give a digest that no "ED" signature matches.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    auto read = reader.each_piece(
        [&](const unsigned char* piece, size_t size) { crypto_generichash_update(&state, piece, size); });
    if (!read) return read;
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    matches = verified(signature.signature.data(), digest.data(), digest.size(), key);
  } else {
    // The older form signs the bytes themselves, so they are checked as a whole.
    std::vector<unsigned char> bytes;
    auto read = reader.each_piece(
        [&](const unsigned char* piece, size_t size) { bytes.insert(bytes.end(), piece, piece + size); });
    if (!read) return read;
    matches = verified(signature.signature.data(), bytes.data(), bytes.size(), key);
  }
  if (!matches) return base::fail(std::string(kMinisignMismatch));

  // The signed message is the 64 signature bytes followed directly by the comment text. This ties
  // the comment to this signature, so one taken from another release does not verify here.
  std::vector<unsigned char> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!verified(signature.global_signature.data(), signed_comment.data(), signed_comment.size(), key)) {
    return base::fail(std::string(kMinisignCommentMismatch));
  }
  return base::ok();
}

}  // namespace platform
