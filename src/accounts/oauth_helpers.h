// The building blocks every OAuth flow of this subsystem shares: percent-encoding, query and form encoding,
// PKCE pairs, random states, the encoded state that carries the loopback port through the maker's redirect
// pages, opening the browser, and the current time in Unix seconds with saturating expiry arithmetic.
// Any thread; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace accounts {

using QueryPair = std::pair<std::string, std::string>;
using QueryPairs = std::vector<QueryPair>;

// Unreserved ASCII bytes (letters, digits, "-", ".", "_", "~") are copied, every other byte is "%XX" (upper case).
std::string percent_encode(std::string_view text);
// "k1=v1&k2=v2" in the given order, both sides percent-encoded; "" for no pairs.
std::string encode_query_pairs(const QueryPairs& pairs);

// Unpadded base64url (RFC 4648, "-" and "_", no "=").
std::string base64url_encode(std::string_view bytes);
// Decodes unpadded (or padded) base64url; fails on any other character.
base::Result<std::string> base64url_decode(std::string_view text);

// `count` bytes from the system's cryptographically strong generator; every call draws fresh bytes.
std::string random_bytes(std::size_t count);

struct PkcePair {
  std::string verifier;   // 86 characters: base64url of 64 random bytes
  std::string challenge;  // 43 characters: base64url of SHA-256 of the verifier's text; method "S256"
};
PkcePair make_pkce_pair();
// The S256 challenge of a verifier.
std::string pkce_challenge(std::string_view verifier);

// 22 characters: base64url of 16 random bytes.
std::string make_random_state();

// The state of the flows whose redirect passes through the maker's pages: base64url of {"port":P,"nonce":"N"}.
struct OAuthState {
  std::uint16_t port = 0;
  std::string nonce;
};
std::string make_oauth_state(std::uint16_t port);
std::string encode_oauth_state(const OAuthState& state);

// Opens `url` in the default browser and returns at once (xdg-open, argument vector, never waited for).
// Tests replace the opener with `set_browser_opener` (an empty function restores the desktop's).
base::Result<void> open_in_browser(const std::string& url);
void set_browser_opener(std::function<base::Result<void>(const std::string&)> opener);

// Whole seconds since 1970 by the system clock; 0 for a clock set before 1970. Tests replace the clock with
// `set_unix_clock` (an empty function restores the system's).
std::uint64_t unix_now_secs();
void set_unix_clock(std::function<std::uint64_t()> clock);

// `now + seconds` as a signed 64-bit `expires_at`, saturating at the type's limits instead of overflowing.
std::int64_t expires_at_after(std::uint64_t now, std::int64_t seconds);
// Seconds left until `expires_at` (may be negative), saturating.
std::int64_t seconds_left(std::int64_t expires_at, std::uint64_t now);

}  // namespace accounts
