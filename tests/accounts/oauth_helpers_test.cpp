/*
 * Checks the building blocks of the OAuth flows: query encoding, PKCE pairs, random states,
 * base64url, expiry arithmetic and the replaceable clock. Most tests call pure functions with
 * fixed inputs. The random values are checked by length, alphabet and uniqueness, and the clock
 * test alone changes global state, which it puts back.
 */
#include "accounts/oauth_helpers.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "model/json_reader.h"

namespace accounts {
namespace {

// Padding with '=' fails this test, but an empty string passes, so callers also check lengths or
// contents.
bool only_base64url(const std::string& text) {
  return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string::npos;
}

TEST(OAuthHelpers, PercentEncodesEveryByteButTheUnreservedOnes) {
  // The last row gives its length explicitly, because a plain literal would end at the zero byte.
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"a b+c/~", "a%20b%2Bc%2F~"},
      {"openid email profile", "openid%20email%20profile"},
      {"\xC3\xA9", "%C3%A9"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"http://localhost:8080", "http%3A%2F%2Flocalhost%3A8080"},
      {std::string("\0\xff", 2), "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

TEST(OAuthHelpers, EncodesPairsInTheCallersOrderKeepingRepeatedKeys) {
  EXPECT_EQ(encode_query_pairs({}), "");
  EXPECT_EQ(encode_query_pairs({{"a", "1"}, {"b", "x y"}}), "a=1&b=x%20y");
  // Repeated keys stay in the given order rather than sorted, and an empty value keeps its equals
  // sign.
  EXPECT_EQ(encode_query_pairs({{"k", "2"}, {"k", "1"}, {"a b", ""}}), "k=2&k=1&a%20b=");
}

TEST(OAuthHelpers, PkceChallengeMatchesTheRfc7636Vector) {
  // A published vector checks the hash and the encoding together without relying on this code's
  // own output.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(OAuthHelpers, PkcePairsAndStatesHaveTheirLengthsAlphabetAndFreshness) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const PkcePair pair = make_pkce_pair();
    // 64 bytes take 86 unpadded base64url characters. The challenge is a SHA-256 hash, and its 32
    // bytes take 43.
    EXPECT_EQ(pair.verifier.size(), 86u);
    EXPECT_EQ(pair.challenge.size(), 43u);
    EXPECT_TRUE(only_base64url(pair.verifier) && only_base64url(pair.challenge));
    EXPECT_EQ(pair.challenge, pkce_challenge(pair.verifier));
    const std::string state = make_random_state();
    EXPECT_EQ(state.size(), 22u);
    EXPECT_TRUE(only_base64url(state));
    // insert reports false for a value seen before, so all 40 verifiers and states must differ.
    EXPECT_TRUE(seen.insert(pair.verifier).second && seen.insert(state).second);
  }
}

TEST(OAuthHelpers, OAuthStateRoundTripsThroughBase64urlAndJson) {
  const std::string one = make_oauth_state(1);
  const std::string two = make_oauth_state(1);
  // The port is the same in both, so the nonce alone makes them differ.
  EXPECT_NE(one, two);
  EXPECT_TRUE(only_base64url(one));
  auto json = base64url_decode(one);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(json->rfind("{\"port\":1,\"nonce\":\"", 0), 0u) << *json;
  auto value = model::parse_json(*json);
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value->find("port")->as_unsigned(), 1u);
  EXPECT_EQ(value->find("nonce")->as_string().size(), 22u);
  // With a fixed nonce the whole text can be compared, here at the highest port number.
  EXPECT_EQ(*base64url_decode(encode_oauth_state({65535, "abc"})), "{\"port\":65535,\"nonce\":\"abc\"}");
}

TEST(OAuthHelpers, Base64urlCoversEveryTailLength) {
  const struct {
    std::string bytes, text;
  } cases[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64url_encode(c.bytes), c.text);
    EXPECT_EQ(*base64url_decode(c.text), c.bytes);
  }
  EXPECT_FALSE(base64url_decode("ab+/").ok());
}

// Results stop at the int64 limits instead of wrapping. A clock value beyond int64 counts as kMax,
// so 0 minus it is -kMax, one above kMin.
TEST(OAuthHelpers, ExpiryArithmeticSaturates) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(expires_at_after(1000, 3600), 4600);
  EXPECT_EQ(expires_at_after(1000, kMax), kMax);
  EXPECT_EQ(expires_at_after(std::numeric_limits<std::uint64_t>::max(), 10), kMax);
  EXPECT_EQ(expires_at_after(0, kMin), kMin);
  EXPECT_EQ(seconds_left(4600, 1000), 3600);
  EXPECT_EQ(seconds_left(kMin, 10), kMin);
  EXPECT_EQ(seconds_left(0, std::numeric_limits<std::uint64_t>::max()), -kMax);
}

TEST(OAuthHelpers, UnixClockCanBeInjected) {
  const std::uint64_t real = unix_now_secs();
  EXPECT_GT(real, 1700000000u);
  set_unix_clock([] { return std::uint64_t{42}; });
  EXPECT_EQ(unix_now_secs(), 42u);
  set_unix_clock(nullptr);
  // Would fail if the injected 42 were still in use, so it shows that nullptr brings the real
  // clock back.
  EXPECT_GE(unix_now_secs(), real);
}

}  // namespace
}  // namespace accounts
