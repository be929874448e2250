/*
 * Checks that parse_reply explains an unreadable body without repeating its string values, which
 * may be tokens. Each case feeds a 200 reply through parse_reply and compares the full error text;
 * redact_string_values, the masking step, is then called directly.
 */
#include "accounts/remote_reply.h"

#include <gtest/gtest.h>

namespace accounts {
namespace {

// Its kRecordName appears in the expected error texts.
struct TokenReply {
  std::string access_token;
  std::int64_t expires_in = 0;

  static constexpr std::string_view kRecordName = "TokenReply";
  static constexpr auto json_fields() {
    return std::tuple{model::field("access_token", &TokenReply::access_token),
                      model::field("expires_in", &TokenReply::expires_in)};
  }
};

TEST(RemoteReply, AnUnreadableSuccessBodyNeverRepeatsAStringValue) {
  const struct {
    std::string body;
    // Columns count characters of the body: "ya29.SECRET" with its two quotes ends at column 13.
    std::string text;
  } cases[] = {
      {R"("ya29.SECRET")", "parse: invalid type: string \"\u2026\", expected struct TokenReply at line 1 column 13"},
      {R"({"access_token":"ya29.SECRET","expires_in":"3599-SECRET"})",
       "parse: invalid type: string \"\u2026\", expected i64 at line 1 column 56"},
      {R"({"access_token":"ya\"29.SECRET\\","expires_in":"x"})",
       "parse: invalid type: string \"\u2026\", expected i64 at line 1 column 50"},
      {R"({"access_token":"ya29.SECRET"})", "parse: missing field `expires_in` at line 1 column 30"},
      {R"({"access_token":5,"expires_in":1})",
       "parse: invalid type: integer `5`, expected a string at line 1 column 17"},
  };
  for (const auto& c : cases) {
    HttpReply reply;
    reply.status = 200;
    reply.body = c.body;
    const auto parsed = parse_reply<TokenReply>(reply, "parse: ");
    ASSERT_FALSE(parsed) << c.body;
    EXPECT_EQ(parsed.error().find("SECRET"), std::string::npos) << parsed.error();
    EXPECT_EQ(parsed.error(), c.text) << c.body;
  }
  // The second string ends in an escaped backslash, so the quote after it closes the string and "
  // end" survives.
  EXPECT_EQ(redact_string_values("string \"a\" and string \"b\\\\\" end"),
            "string \"\u2026\" and string \"\u2026\" end");
  // A string without a closing quote is masked to the end of the text.
  EXPECT_EQ(redact_string_values("string \"cut"), "string \"\u2026\"");
  HttpReply cut;
  cut.status = 200;
  // A transfer error is reported in place of a parse error for the empty body.
  cut.body_error = "Transferred a partial file";
  EXPECT_EQ(parse_reply<TokenReply>(cut, "parse: ").error(), "parse: Transferred a partial file");
}

}  // namespace
}  // namespace accounts
