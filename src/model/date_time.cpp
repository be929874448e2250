/*
 * Converts between UTC seconds plus nanoseconds, the system clock's time points and RFC 3339 text.
 * Calendar work goes through a day number: parse_rfc3339 reads the fields with a Scanner, checks
 * their ranges and hands the date to days_from_civil, while format_rfc3339 splits the seconds into
 * day and time of day and hands the day to civil_from_days. Splits round down to the second or the
 * day, so instants before 1970 keep a nanosecond and time-of-day part that is not negative.
 */
#include "model/date_time.h"

#include <fmt/format.h>

namespace model {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from 1 March, so the leap day is the last day of its year and the month
  // formula needs no leap case; January and February belong to the year before. 1970-01-01 becomes
  // year 1969, day 306, and 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last day of an era, 146096, gives (146096
  // - 100 + 4 - 1) / 365 = 399 and not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool is_leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs m from 1 to 12, as it indexes the table with m - 1; parse_rfc3339 checks the month before
// calling.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooShort = "premature end of input";
constexpr const char* kTooLong = "trailing input";
constexpr const char* kOutOfRange = "input is out of range";

// A cursor over the text. digits and literal answer nullptr on success or one of the messages
// above; peek and advance check nothing, so at_end must be false before them.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // Exactly `count` digits.
  const char* digits(int count, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      if (pos_ >= text_.size()) return kTooShort;
      const char c = text_[pos_];
      if (c < '0' || c > '9') return kInvalid;
      value = value * 10 + (c - '0');
      ++pos_;
    }
    return nullptr;
  }
  const char* literal(char expected) {
    if (pos_ >= text_.size()) return kTooShort;
    if (text_[pos_] != expected) return kInvalid;
    ++pos_;
    return nullptr;
  }
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void advance() { ++pos_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

DateTime DateTime::now() { return from_time_point(std::chrono::system_clock::now()); }

DateTime DateTime::from_time_point(std::chrono::system_clock::time_point when) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  std::int64_t seconds = since_epoch / kNanosPerSecond;
  std::int64_t nanos = since_epoch % kNanosPerSecond;
  // Division truncates towards zero, so one nanosecond before 1970 arrives as 0 and -1 and becomes
  // -1 second and 999,999,999 nanoseconds here.
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  }
  return DateTime{seconds, static_cast<std::uint32_t>(nanos)};
}

std::chrono::system_clock::time_point DateTime::time_point() const {
  const auto since_epoch = std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

std::string format_rfc3339(const DateTime& when) {
  std::int64_t days = when.seconds / kSecondsPerDay;
  std::int64_t rest = when.seconds % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, year, month, day);
  std::string out;
  if (year >= 0 && year <= 9999) {
    out = fmt::format("{:04}", year);
  } else {
    out = fmt::format("{:+05}", year);
  }
  out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", month, day, rest / 3600, rest / 60 % 60, rest % 60);
  const std::uint32_t nanos = when.nanos;
  if (nanos != 0) {
    // Tries the shortest form first: 1,500,000 ns is no whole millisecond but is whole
    // microseconds, so it prints .001500.
    if (nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  out.push_back('Z');
  return out;
}

base::Result<DateTime> parse_rfc3339(std::string_view text) {
  Scanner in(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const char* error = nullptr;
  // Keeps the first error and answers whether parsing may go on, so each || chain stops at the
  // field that failed.
  const auto step = [&](const char* result) {
    if (!error) error = result;
    return error == nullptr;
  };
  if (!step(in.digits(4, year)) || !step(in.literal('-')) || !step(in.digits(2, month)) || !step(in.literal('-')) ||
      !step(in.digits(2, day))) {
    return base::fail(error);
  }
  if (in.at_end()) return base::fail(kTooShort);
  const char separator = in.peek();
  if (separator != 'T' && separator != 't' && separator != ' ') return base::fail(kInvalid);
  in.advance();
  if (!step(in.digits(2, hour)) || !step(in.literal(':')) || !step(in.digits(2, minute)) || !step(in.literal(':')) ||
      !step(in.digits(2, second))) {
    return base::fail(error);
  }
  std::uint32_t nanos = 0;
  if (!in.at_end() && in.peek() == '.') {
    in.advance();
    if (in.at_end()) return base::fail(kTooShort);
    int count = 0;
    while (!in.at_end() && in.peek() >= '0' && in.peek() <= '9') {
      // Digits past the ninth are read but not added, which keeps nanos within 999,999,999; the
      // loop below pads short fractions, so .5 becomes 500,000,000.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(in.peek() - '0');
      ++count;
      in.advance();
    }
    if (count == 0) return base::fail(kInvalid);
    for (; count < 9; ++count) nanos *= 10;
  }
  if (in.at_end()) return base::fail(kTooShort);
  std::int64_t offset_seconds = 0;
  const char zone = in.peek();
  if (zone == 'Z' || zone == 'z') {
    in.advance();
  } else if (zone == '+' || zone == '-') {
    in.advance();
    int offset_hours = 0, offset_minutes = 0;
    if (!step(in.digits(2, offset_hours)) || !step(in.literal(':')) || !step(in.digits(2, offset_minutes))) {
      return base::fail(error);
    }
    if (offset_hours > 23 || offset_minutes > 59) return base::fail(kOutOfRange);
    // The offset is how far local time is ahead of UTC, hence subtracted at the end: 12:00+02:00
    // is 10:00Z.
    offset_seconds = (offset_hours * 3600 + offset_minutes * 60) * (zone == '-' ? -1 : 1);
  } else {
    return base::fail(kInvalid);
  }
  if (!in.at_end()) return base::fail(kTooLong);

  // Date and time ranges are checked after the whole text has been read, so a syntax error or
  // trailing input is reported before a bad month.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return base::fail(kOutOfRange);
  }
  if (static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month))) return base::fail(kOutOfRange);
  const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const std::int64_t local = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return DateTime{local - offset_seconds, nanos};
}

}  // namespace model
