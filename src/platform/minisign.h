// Checks minisign signatures (Ed25519 through libsodium) of files: the public key, the signature and the
// file's bytes, in the formats the minisign tool writes.
//
// Public key: a comment line and a key line, the base64 of "Ed", an 8-byte key id and the 32-byte key. The
// updater's setting carries the whole key file in base64 (one line); the file text itself is read as well.
// Signature: an untrusted comment line, the base64 of the algorithm ("ED": the file's BLAKE2b-512 digest is
// signed; "Ed": the file itself, the older form), the key id and the 64-byte signature; a trusted comment line
// and the base64 of the global signature over the signature and the trusted comment. Like the key, it is read
// as the file text or as its base64.
//
// Pure functions over their inputs (the file is read once, in pieces); any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace platform {

inline constexpr std::string_view kMinisignKeyInvalid = "The updater's public key is not a minisign public key";
inline constexpr std::string_view kMinisignSignatureInvalid = "The update's signature is not a minisign signature";
inline constexpr std::string_view kMinisignWrongKey =
    "The update was signed with another key than the one this application trusts";
inline constexpr std::string_view kMinisignMismatch = "The update's signature does not match the downloaded package";
inline constexpr std::string_view kMinisignCommentMismatch = "The update's signature comment has been altered";

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED": the BLAKE2b-512 digest of the file is signed
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// Error: kMinisignKeyInvalid.
base::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
// Error: kMinisignSignatureInvalid.
base::Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks `file` against `signature` made by `key`. Errors: kMinisignWrongKey (another key id),
// kMinisignMismatch (the bytes are not what was signed), kMinisignCommentMismatch, or "read {path}: {system
// text}" when the file cannot be read.
base::Result<void> verify_minisign_file(const std::filesystem::path& file, const MinisignPublicKey& key,
                                        const MinisignSignature& signature);

}  // namespace platform
