/*
 * Checks base::base64_encode on zero to six bytes, so each padding form occurs, and on bytes
 * holding a zero, whose view needs its explicit length of 4.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64, MatchesTheStandardVectors) {
  const struct {
    std::string_view in;
    const char* out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {std::string_view("\xFF\xFE\x00\x3F", 4), "//4APw=="}};
  for (const auto& c : cases) EXPECT_EQ(base::base64_encode(c.in), c.out) << c.in;
}

}  // namespace
