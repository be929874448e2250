// RFC 3339 date-times: offsets converted to UTC, the 3/6/9-digit fraction rule, and the error texts.
#include "model/date_time.h"

#include <gtest/gtest.h>

namespace model {
namespace {

TEST(DateTime, ReadsAnyOffsetAndWritesUtcWithTheShortestFittingFraction) {
  // The offset is subtracted to reach UTC, so 23:00 at -01:30 becomes 00:30 of the next day and
  // here of the next year. A fraction is padded to the nearest of 3, 6 or 9 digits, dropped when
  // zero, and cut rather than rounded after nine digits. A leap second, :60, rolls over into the
  // next minute.
  const std::pair<std::string, std::string> cases[] = {
      {"2025-01-01T10:00:00+02:00", "2025-01-01T08:00:00Z"},
      {"2024-12-31T23:00:00-01:30", "2025-01-01T00:30:00Z"},
      {"2025-03-01T00:30:00+01:00", "2025-02-28T23:30:00Z"},
      {"2024-03-01T00:30:00+01:00", "2024-02-29T23:30:00Z"},
      {"2025-01-01T10:00:00.12Z", "2025-01-01T10:00:00.120Z"},
      {"2025-01-01T10:00:00.000Z", "2025-01-01T10:00:00Z"},
      {"2025-01-01T10:00:00.5Z", "2025-01-01T10:00:00.500Z"},
      {"2025-01-01T10:00:00.123456Z", "2025-01-01T10:00:00.123456Z"},
      {"2025-01-01T10:00:00.1234567Z", "2025-01-01T10:00:00.123456700Z"},
      {"2025-01-01T10:00:00.123456789999Z", "2025-01-01T10:00:00.123456789Z"},
      {"2025-01-01t10:00:00z", "2025-01-01T10:00:00Z"},
      {"2025-01-01 10:00:00Z", "2025-01-01T10:00:00Z"},
      {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},
  };
  for (const auto& [text, written] : cases) {
    const auto parsed = parse_rfc3339(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error();
    EXPECT_EQ(format_rfc3339(*parsed), written) << text;
  }
}

TEST(DateTime, RefusesTextThatIsNotRfc3339) {
  // The text decides between three errors: it stops too early, holds a wrong character, or has
  // well-formed numbers that cannot be. Ending after the dot is premature, but a Z right after it
  // is an invalid character. In +2:00 the colon stands where the second hour digit belongs. 2025
  // is no leap year, so 29 February is out of range.
  const std::pair<std::string, std::string> cases[] = {
      {"", "premature end of input"},
      {"2025-01-01", "premature end of input"},
      {"2025-01-01T10:00:00", "premature end of input"},
      {"2025-01-01T10:00:00.", "premature end of input"},
      {"2025-01-01T10:00:00+02", "premature end of input"},
      {"2025-01-01T10:00:00Zx", "trailing input"},
      {"2025-01-01X10:00:00Z", "input contains invalid characters"},
      {"abc", "input contains invalid characters"},
      {"2025-01-01T10:00:00+2:00", "input contains invalid characters"},
      {"2025-01-01T10:00:00.Z", "input contains invalid characters"},
      {"2025-13-01T00:00:00Z", "input is out of range"},
      {"2025-02-29T00:00:00Z", "input is out of range"},
      {"2025-01-01T24:00:00Z", "input is out of range"},
      {"2025-01-01T10:60:00Z", "input is out of range"},
      {"2025-01-01T10:00:00+24:00", "input is out of range"},
  };
  for (const auto& [text, error] : cases) {
    const auto parsed = parse_rfc3339(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
}

TEST(DateTime, ConvertsToAndFromTheSystemClock) {
  const DateTime now = DateTime::now();
  EXPECT_EQ(DateTime::from_time_point(now.time_point()), now);
  // One millisecond before the epoch must round down to second -1 plus 999 milliseconds; rounding
  // towards zero would give a wrong second or a negative fraction.
  const auto before_epoch =
      DateTime::from_time_point(std::chrono::system_clock::time_point(std::chrono::milliseconds(-1)));
  EXPECT_EQ(format_rfc3339(before_epoch), "1969-12-31T23:59:59.999Z");
}

}  // namespace
}  // namespace model
