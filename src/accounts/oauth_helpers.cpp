/*
 * Builds the strings an OAuth flow sends out and does its time arithmetic. Random bytes, the PKCE
 * digest and the JSON state all become text through base64url_encode, whose alphabet needs no
 * escaping in a URL. The only shared state is a pair of replaceable hooks, the browser opener and
 * the clock, both guarded by hooks_mutex. Expiry sums clamp at the 64-bit limits, so a huge
 * lifetime or clock value can't wrap round to the wrong sign.
 */
#include "accounts/oauth_helpers.h"

#include <openssl/sha.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <span>
#include <stdexcept>

#include "base/random_source.h"
#include "platform/opener.h"

namespace accounts {
namespace {

constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::mutex hooks_mutex;
// A function-local static is built on first use, so static initialisation order doesn't matter.
// The returned reference may be used only while the lock is held.
std::function<base::Result<void>(const std::string&)>& opener_hook() {  // guarded by hooks_mutex
  static std::function<base::Result<void>(const std::string&)> hook;
  return hook;
}
std::function<std::uint64_t()>& clock_hook() {  // guarded by hooks_mutex
  static std::function<std::uint64_t()> hook;
  return hook;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char raw : text) {
    // Without the unsigned cast a byte above 0x7F could be negative and index outside kHex. UTF-8
    // goes byte by byte: C3 A9 gives "%C3%A9", and a space gives "%20", not "+".
    const auto c = static_cast<unsigned char>(raw);
    if (is_unreserved(c)) {
      out.push_back(raw);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// Separators inside a key or value are encoded, so the pairs stay unambiguous: {"a", "x&y"} gives
// "a=x%26y".
std::string encode_query_pairs(const QueryPairs& pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out.push_back('&');
    out += percent_encode(pairs[i].first);
    out.push_back('=');
    out += percent_encode(pairs[i].second);
  }
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  // This is 4n/3 rounded up, the exact unpadded length: 64 bytes give 86 characters, 32 give 43,
  // 16 give 22.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kBase64Url[(n >> 18) & 63]);
    out.push_back(kBase64Url[(n >> 12) & 63]);
    out.push_back(kBase64Url[(n >> 6) & 63]);
    out.push_back(kBase64Url[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  // One left-over byte needs two characters and two bytes need three, with the unused low bits
  // zero: "A" (0x41) gives "QQ".
  if (rest == 1) {
    const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    out.push_back(kBase64Url[(n >> 18) & 63]);
    out.push_back(kBase64Url[(n >> 12) & 63]);
  } else if (rest == 2) {
    const std::uint32_t n =
        (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out.push_back(kBase64Url[(n >> 18) & 63]);
    out.push_back(kBase64Url[(n >> 12) & 63]);
    out.push_back(kBase64Url[(n >> 6) & 63]);
  }
  return out;
}

base::Result<std::string> base64url_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  // Old bits fall off the top as it shifts, which is harmless because at most the low 12 are still
  // pending.
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= 'a' && c <= 'z')
      value = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      value = c - '0' + 52;
    else if (c == '-')
      value = 62;
    else if (c == '_')
      value = 63;
    else
      return base::fail("invalid base64url character");
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // Six bits left over mean the last group had a single character, too few for a byte. Two or four
  // left-over bits are the normal tail and are dropped.
  if (bits >= 6) return base::fail("invalid base64url length");
  return out;
}

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  // A true result means the fill failed; throwing keeps the zero-filled string from being used as
  // random data.
  if (base::fill_random(std::as_writable_bytes(std::span(out.data(), out.size())))) {
    throw std::runtime_error("no cryptographically strong random source");
  }
  return out;
}

std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

PkcePair make_pkce_pair() {
  PkcePair pair;
  // The challenge hashes these 86 characters, not the 64 raw bytes, because the server repeats the
  // hash on the verifier text it receives.
  pair.verifier = base64url_encode(random_bytes(64));
  pair.challenge = pkce_challenge(pair.verifier);
  return pair;
}

std::string make_random_state() { return base64url_encode(random_bytes(16)); }

std::string encode_oauth_state(const OAuthState& state) {
  // The nonce's alphabet (base64url) needs no JSON escaping.
  const std::string json = "{\"port\":" + std::to_string(state.port) + ",\"nonce\":\"" + state.nonce + "\"}";
  return base64url_encode(json);
}

// The nonce isn't kept here, so the caller must hold on to the returned string: wait_for_callback
// compares the whole of it.
std::string make_oauth_state(std::uint16_t port) { return encode_oauth_state({port, make_random_state()}); }

base::Result<void> open_in_browser(const std::string& url) {
  std::function<base::Result<void>(const std::string&)> hook;
  {
    std::lock_guard lock(hooks_mutex);
    // Copied so that the call below runs without the lock; an opener may then take its time or
    // call set_browser_opener itself.
    hook = opener_hook();
  }
  if (hook) return hook(url);
  return platform::open_url(url);
}

void set_browser_opener(std::function<base::Result<void>(const std::string&)> opener) {
  std::lock_guard lock(hooks_mutex);
  opener_hook() = std::move(opener);
}

std::uint64_t unix_now_secs() {
  {
    std::lock_guard lock(hooks_mutex);
    // The clock runs with hooks_mutex held, so it must not call back into the functions here that
    // take that lock.
    if (clock_hook()) return clock_hook()();
  }
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

void set_unix_clock(std::function<std::uint64_t()> clock) {
  std::lock_guard lock(hooks_mutex);
  clock_hook() = std::move(clock);
}

std::int64_t expires_at_after(std::uint64_t now, std::int64_t seconds) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Clamped first, because converting a larger unsigned value would give a negative start.
  const std::int64_t start = now > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(now);
  std::int64_t sum;
  if (__builtin_add_overflow(start, seconds, &sum))
    return seconds > 0 ? kMax : std::numeric_limits<std::int64_t>::min();
  return sum;
}

std::int64_t seconds_left(std::int64_t expires_at, std::uint64_t now) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t start = now > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(now);
  std::int64_t left;
  // With start at least 0 the difference can overflow only downwards, hence the minimum. An expiry
  // of 1000 at time 1600 gives -600.
  if (__builtin_sub_overflow(expires_at, start, &left)) return std::numeric_limits<std::int64_t>::min();
  return left;
}

}  // namespace accounts
