/*
 * Turns JSON text into tokens and values by recursive descent over one byte offset, pos_, which
 * the scanning methods move forward. Callers peek to skip blanks and see the next byte, then call
 * the reader that fits it; arrays and objects are walked by entering, looping on next_element or
 * next_key, and leaving. Errors leave as a thrown JsonFailure whose offset comes from pos_, so
 * where pos_ stands at the moment of failure decides the reported column. Strings without escapes
 * are returned as views of the input, while those with escapes are built in scratch_, which the
 * next such string overwrites.
 */
#include "model/json_cursor.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "base/text.h"
#include "model/json_reader.h"
#include "model/json_writer.h"

namespace model {
namespace {

// 1 for the bytes that end the fast scan of a string: '"', '\\', control characters and non-ASCII.
constexpr auto kStringStop = [] {
  // The array sits in a struct because a lambda cannot return a plain array by value.
  struct Table {
    bool stop[256] = {};
  } table;
  for (int c = 0; c < 0x20; ++c) table.stop[c] = true;
  for (int c = 0x80; c < 0x100; ++c) table.stop[c] = true;
  table.stop[static_cast<unsigned char>('"')] = true;
  table.stop[static_cast<unsigned char>('\\')] = true;
  return table;
}();

constexpr std::string_view kControlInString = "control character (\\u0000-\\u001F) found while parsing a string";

// Gives -1 for a byte that is no hex digit, so the caller can tell it from the digit 0.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Picks one to four bytes by the size of the code: 0xE9 becomes C3 A9, and 0x1F600 becomes F0 9F
// 98 80. Surrogates are not checked here; parse_unicode_escape pairs, replaces, rejects or drops
// them before it calls.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Length of the well-formed UTF-8 sequence at p (lead byte >= 0x80), or 0.
size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
  const base::Utf8Step step = base::utf8_step(p, end);
  return step.valid ? step.length : 0;
}

std::string number_unexpected(const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case JsonNumber::Kind::Signed: return "integer `" + std::to_string(n.i) + "`";
    case JsonNumber::Kind::Float: break;
  }
  return "floating point `" + json_number_text(n.f) + "`";
}

// The kind of value that starts with `c`, a byte as JsonCursor::peek gives it: End at the end of the text, None
// for a byte that starts no value. Inline (constexpr): it is asked once for every value read.
enum class ValueStart { End, Null, Bool, Number, String, Array, Object, None };

// Takes an int so that the -1 for the end of the text stays distinct from the byte 0xFF, which
// peek returns as 255.
constexpr ValueStart value_start(int c) {
  switch (c) {
    case -1: return ValueStart::End;
    case 'n': return ValueStart::Null;
    case 't':
    case 'f': return ValueStart::Bool;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': return ValueStart::Number;
    case '"': return ValueStart::String;
    case '[': return ValueStart::Array;
    case '{': return ValueStart::Object;
    default: return ValueStart::None;
  }
}

}  // namespace

void throw_json_failure(std::string message) { throw JsonFailure{std::move(message), false, 0}; }

void JsonCursor::position_of(std::string_view text, size_t offset, size_t& line, size_t& column) {
  if (offset > text.size()) offset = text.size();
  size_t start_of_line = 0;
  line = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      start_of_line = i + 1;
    }
  }
  column = offset - start_of_line;
}

void JsonCursor::fail_here(std::string message) const { throw JsonFailure{std::move(message), true, pos_}; }

// Counts the peeked byte as read without moving the cursor: for the text "x" the offset is 1, so
// the error names column 1. At the end of the text there is no such byte and the offset stays at
// size_.
void JsonCursor::fail_peek(std::string message) const {
  throw JsonFailure{std::move(message), true, pos_ + 1 < size_ ? pos_ + 1 : size_};
}

void JsonCursor::finish() {
  if (peek() >= 0) fail_peek("trailing characters");
}

// Scalars are really read, which puts pos_ after them for the final fail_here and lets a syntax
// error inside them win over the type error. Arrays and objects are named from their bracket
// alone, so there the position is just before the bracket.
void JsonCursor::fail_invalid_type(std::string_view expected) {
  std::string found;
  switch (value_start(peek())) {
    case ValueStart::End: fail_peek("EOF while parsing a value");
    case ValueStart::Null:
      read_null();
      found = "null";
      break;
    case ValueStart::Bool: found = read_bool() ? "boolean `true`" : "boolean `false`"; break;
    case ValueStart::Number: found = number_unexpected(read_number()); break;
    case ValueStart::String: found = describe_string(read_string()); break;
    case ValueStart::Array: found = "sequence"; break;
    case ValueStart::Object: found = "map"; break;
    case ValueStart::None: fail_peek("expected value");
  }
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expected;
  fail_here(std::move(message));
}

void JsonCursor::fail_invalid_value(const JsonNumber& found, std::string_view expected) const {
  std::string message = "invalid value: " + number_unexpected(found) + ", expected ";
  message += expected;
  fail_here(std::move(message));
}

void JsonCursor::fail_number_type(const JsonNumber& found, std::string_view expected) const {
  std::string message = "invalid type: " + number_unexpected(found) + ", expected ";
  message += expected;
  fail_here(std::move(message));
}

// ---- strings ------------------------------------------------------------------------------------------

size_t JsonCursor::string_character_length() {
  // Expects that the caller has already dealt with the quote, the backslash and plain ASCII. The
  // cursor moves only on the failing paths, to put the bad byte inside the reported column; on
  // success the caller advances by the returned length.
  const auto* bytes = reinterpret_cast<const unsigned char*>(data_);
  if (bytes[pos_] < 0x20) {
    ++pos_;
    fail_here(std::string(kControlInString));
  }
  const size_t length = utf8_sequence_length(bytes + pos_, bytes + size_);
  if (length == 0) {
    ++pos_;
    fail_here("invalid unicode code point");
  }
  return length;
}

// Starts just after the opening quote and ends just after the closing one. As long as no backslash
// turns up, nothing is copied and the result is a view of the input. With `abcdef"` left in the
// text, the inner loop takes "abcd" in one step, the outer loop takes "e" and "f" singly because
// fewer than four bytes remain, and the view holds six bytes.
std::string_view JsonCursor::parse_string_body(bool validate_surrogates) {
  const size_t start = pos_;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data_);
  while (true) {
    // Fast scan over plain ASCII.
    while (pos_ + 4 <= size_ && !kStringStop.stop[bytes[pos_]] && !kStringStop.stop[bytes[pos_ + 1]] &&
           !kStringStop.stop[bytes[pos_ + 2]] && !kStringStop.stop[bytes[pos_ + 3]]) {
      pos_ += 4;
    }
    if (pos_ >= size_) {
      pos_ = size_;
      fail_here("EOF while parsing a string");
    }
    const unsigned char c = bytes[pos_];
    if (!kStringStop.stop[c]) {
      ++pos_;
      continue;
    }
    if (c == '"') {
      // Built before the cursor steps over the quote, which would otherwise be part of the view.
      std::string_view view(data_ + start, pos_ - start);
      ++pos_;
      return view;
    }
    // The cursor still stands on the backslash, so the slow path copies what came before it and
    // decodes the escape itself.
    if (c == '\\') return parse_string_slow(start, validate_surrogates);
    pos_ += string_character_length();
  }
}

// Continues a string from its first backslash, with `start` marking where its content began. The
// assign drops what scratch_ held, so a view of an earlier escaped string dies here; this happens
// for skipped strings too.
std::string_view JsonCursor::parse_string_slow(size_t start, bool validate_surrogates) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data_);
  scratch_.assign(data_ + start, pos_ - start);
  while (true) {
    if (pos_ >= size_) fail_here("EOF while parsing a string");
    const unsigned char c = bytes[pos_];
    if (!kStringStop.stop[c]) {
      // Plain bytes are appended as one run up to the next stop byte, not one at a time.
      const size_t run_start = pos_;
      while (pos_ < size_ && !kStringStop.stop[bytes[pos_]]) ++pos_;
      scratch_.append(data_ + run_start, pos_ - run_start);
      continue;
    }
    if (c == '"') {
      ++pos_;
      return scratch_;
    }
    if (c == '\\') {
      ++pos_;
      if (pos_ >= size_) fail_here("EOF while parsing a string");
      // The letter is consumed before it is judged, so "invalid escape" is reported after it.
      const char escape = data_[pos_++];
      switch (escape) {
        case '"': scratch_.push_back('"'); break;
        case '\\': scratch_.push_back('\\'); break;
        case '/': scratch_.push_back('/'); break;
        case 'b': scratch_.push_back('\b'); break;
        case 'f': scratch_.push_back('\f'); break;
        case 'n': scratch_.push_back('\n'); break;
        case 'r': scratch_.push_back('\r'); break;
        case 't': scratch_.push_back('\t'); break;
        case 'u': parse_unicode_escape(validate_surrogates); break;
        default: fail_here("invalid escape");
      }
      continue;
    }
    const size_t length = string_character_length();
    scratch_.append(data_ + pos_, length);
    pos_ += length;
  }
}

unsigned JsonCursor::decode_hex_escape() {
  if (size_ - pos_ < 4) {
    pos_ = size_;
    fail_here("EOF while parsing a string");
  }
  unsigned value = 0;
  bool valid = true;
  for (int k = 0; k < 4; ++k) {
    const int digit = hex_value(static_cast<unsigned char>(data_[pos_ + k]));
    if (digit < 0) valid = false;
    value = (value << 4) | static_cast<unsigned>(digit < 0 ? 0 : digit);
  }
  pos_ += 4;
  if (!valid) fail_here("invalid escape");
  return value;
}

void JsonCursor::parse_unicode_escape(bool validate_surrogates) {
  constexpr unsigned kReplacement = 0xFFFD;
  const unsigned first = decode_hex_escape();
  if (first >= 0xDC00 && first <= 0xDFFF) {
    if (validate_surrogates && lossy_surrogates_)
      append_utf8(scratch_, kReplacement);
    else if (validate_surrogates)
      fail_here("lone leading surrogate in hex escape");
    return;  // skipped values keep nothing
  }
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(scratch_, first);
    return;
  }
  // A trailing surrogate that follows is then met as an escape of its own and dropped by the range
  // check above.
  if (!validate_surrogates) return;  // skipped: the escape alone is consumed
  if (lossy_surrogates_) {
    // Paired only with a trailing surrogate's escape right after it; anything else stays for the next step.
    unsigned second = 0;
    if (pos_ + 6 <= size_ && data_[pos_] == '\\' && data_[pos_ + 1] == 'u') {
      const size_t saved = pos_;
      pos_ += 2;
      second = decode_hex_escape();
      if (second < 0xDC00 || second > 0xDFFF) pos_ = saved;
    }
    if (second >= 0xDC00 && second <= 0xDFFF) {
      // Each half carries ten bits. For D83D and DE00 that is 0x3D << 10 = 0xF400, joined with
      // 0x200 to 0xF600, plus 0x10000 = 0x1F600.
      append_utf8(scratch_, (((first - 0xD800) << 10) | (second - 0xDC00)) + 0x10000);
    } else {
      append_utf8(scratch_, kReplacement);
    }
    return;
  }
  // In strict mode the backslash and the "u" are checked one by one, so that the error falls right
  // after the byte that broke the pair.
  if (pos_ >= size_) fail_here("EOF while parsing a string");
  if (data_[pos_] != '\\') {
    ++pos_;
    fail_here("unexpected end of hex escape");
  }
  ++pos_;
  if (pos_ >= size_) fail_here("EOF while parsing a string");
  if (data_[pos_] != 'u') {
    ++pos_;
    fail_here("unexpected end of hex escape");
  }
  ++pos_;
  const unsigned second = decode_hex_escape();
  if (second < 0xDC00 || second > 0xDFFF) fail_here("lone leading surrogate in hex escape");
  append_utf8(scratch_, (((first - 0xD800) << 10) | (second - 0xDC00)) + 0x10000);
}

// ---- literals -----------------------------------------------------------------------------------------

void JsonCursor::expect_ident(const char* rest) {
  // Stops at the first wrong byte, which is already consumed. What follows the word is left for
  // the next token: a text of "nullx" passes here and fails in finish.
  for (const char* p = rest; *p; ++p) {
    if (pos_ >= size_) fail_here("EOF while parsing a value");
    if (data_[pos_++] != *p) fail_here("expected ident");
  }
}

bool JsonCursor::read_bool() {
  if (data_[pos_++] == 't') {
    expect_ident("rue");
    return true;
  }
  expect_ident("alse");
  return false;
}

void JsonCursor::read_null() {
  ++pos_;
  expect_ident("ull");
}

// ---- numbers ------------------------------------------------------------------------------------------

JsonNumber JsonCursor::read_number() {
  // The sign is consumed here, so parse_number and its digit checks start at the first digit.
  if (data_[pos_] == '-') {
    ++pos_;
    return parse_number(false);
  }
  return parse_number(true);
}

// Shared by parse_number and scan_number, so that kept and skipped numbers obey the same grammar.
// It sets is_float but does not clear it, which preserves the true that parse_number passes in for
// an integer too large for 64 bits.
void JsonCursor::scan_fraction_and_exponent(bool& is_float) {
  if (pos_ < size_ && data_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= size_) fail_peek("EOF while parsing a value");
    if (data_[pos_] < '0' || data_[pos_] > '9') fail_peek("invalid number");
    while (pos_ < size_ && data_[pos_] >= '0' && data_[pos_] <= '9') ++pos_;
  }
  if (pos_ < size_ && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < size_ && (data_[pos_] == '+' || data_[pos_] == '-')) ++pos_;
    if (pos_ >= size_) fail_here("EOF while parsing a value");
    // Unlike the fraction's first digit, this byte is consumed before the test, hence fail_here
    // and not fail_peek; both report the column after the bad byte.
    const char c = data_[pos_++];
    if (c < '0' || c > '9') fail_here("invalid number");
    while (pos_ < size_ && data_[pos_] >= '0' && data_[pos_] <= '9') ++pos_;
  }
}

// Checks the grammar and gathers the integer in one pass. The digits are converted a second time,
// by from_chars, if there is a fraction or exponent or the integer overflowed.
JsonNumber JsonCursor::parse_number(bool positive) {
  const size_t start = positive ? pos_ : pos_ - 1;
  if (pos_ >= size_) fail_here("EOF while parsing a value");
  const char first = data_[pos_++];
  std::uint64_t significand = 0;
  bool overflow = false;
  if (first == '0') {
    if (pos_ < size_ && data_[pos_] >= '0' && data_[pos_] <= '9') fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (pos_ < size_ && data_[pos_] >= '0' && data_[pos_] <= '9') {
      const auto digit = static_cast<std::uint64_t>(data_[pos_] - '0');
      if (!overflow) {
        // Tests before multiplying, so the sum cannot wrap. After 1844674407370955161 the digit 5
        // still fits and gives the 64-bit maximum, while 6 sets overflow. Later digits are still
        // stepped over, because from_chars needs the whole number.
        if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          overflow = true;
        } else {
          significand = significand * 10 + digit;
        }
      }
      ++pos_;
    }
  } else {
    fail_here("invalid number");
  }
  bool is_float = overflow;
  scan_fraction_and_exponent(is_float);

  JsonNumber number;
  if (!is_float) {
    if (positive) {
      number.kind = JsonNumber::Kind::Unsigned;
      number.u = significand;
      return number;
    }
    // The unsigned subtraction wraps, and the sign of the result shows whether the value fits:
    // 9223372036854775808 turns into the lowest int64, but 9223372036854775809 wraps to a positive
    // number and goes on to the double branch.
    const auto negated = static_cast<std::int64_t>(0 - significand);
    if (significand != 0 && negated < 0) {  // fits; -0 and anything below i64 become floating point
      number.kind = JsonNumber::Kind::Signed;
      number.i = negated;
      return number;
    }
    number.kind = JsonNumber::Kind::Float;
    number.f = -static_cast<double>(significand);
    return number;
  }

  number.kind = JsonNumber::Kind::Float;
  // Points past the minus sign, so the conversion and the exponent count below see digits first;
  // the sign is put back at the end.
  const char* begin = data_ + start + (positive ? 0 : 1);
  const char* end = data_ + pos_;
  double value = 0.0;
  const auto result = std::from_chars(begin, end, value);
  // from_chars reports too large and too small with the same code and leaves `value` untouched, so
  // the two must be told apart from the text.
  if (result.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: decide by the decimal exponent of the leading significant digit.
    const char* p = begin;
    long long exponent10 = 0;
    bool seen_digit = false;
    long long integer_digits = 0;
    long long leading_fraction_zeros = 0;
    for (; p < end && *p != 'e' && *p != 'E'; ++p) {
      if (*p == '.') {
        for (++p; p < end && *p != 'e' && *p != 'E'; ++p) {
          if (!seen_digit && *p == '0') {
            ++leading_fraction_zeros;
          } else {
            seen_digit = true;
          }
        }
        break;
      }
      if (seen_digit || *p != '0') {
        seen_digit = true;
        ++integer_digits;
      }
    }
    long long exponent = 0;
    if (p < end) {
      ++p;
      bool negative = false;
      if (*p == '+' || *p == '-') negative = (*p++ == '-');
      for (; p < end; ++p) {
        // The cap keeps a very long exponent from overflowing: the value stays below ten thousand
        // million.
        if (exponent < 1000000000LL) exponent = exponent * 10 + (*p - '0');
      }
      if (negative) exponent = -exponent;
    }
    // "123e400" has three integer digits and gives 400 + 3 - 1 = 402, which is refused.
    // "0.001e-400" has none and two zeros after the point, giving -400 - 2 - 1 = -403, which is
    // read as zero.
    exponent10 = integer_digits > 0 ? exponent + integer_digits - 1 : exponent - leading_fraction_zeros - 1;
    if (exponent10 > 0) fail_here("number out of range");
    value = 0.0;
  } else if (result.ec != std::errc()) {
    fail_here("invalid number");
  }
  number.f = positive ? value : -value;
  if (!positive && value == 0.0) number.f = -0.0;
  return number;
}

// Accepts the same grammar as parse_number but computes nothing, so a skipped 1e400 passes where
// reading it fails with "number out of range". A change to the grammar must be made in both. The
// caller has already consumed a minus sign.
void JsonCursor::scan_number(bool positive) {
  (void)positive;
  if (pos_ >= size_) fail_here("EOF while parsing a value");
  const char first = data_[pos_++];
  if (first == '0') {
    if (pos_ < size_ && data_[pos_] >= '0' && data_[pos_] <= '9') fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    while (pos_ < size_ && data_[pos_] >= '0' && data_[pos_] <= '9') ++pos_;
  } else {
    fail_here("invalid number");
  }
  bool is_float = false;
  scan_fraction_and_exponent(is_float);
}

// ---- containers ---------------------------------------------------------------------------------------

bool JsonCursor::next_element(bool& first) {
  // The caller sets `first` to true before the loop and reads exactly one value after each true.
  // The comma is consumed here, and the cursor is left on the element's first byte. A comma
  // straight after '[' is let through and fails in the value reader as "expected value".
  int c = peek();
  if (c < 0) fail_peek("EOF while parsing a list");
  if (c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') fail_peek("expected `,` or `]`");
  ++pos_;
  c = peek();
  if (c == ']') fail_peek("trailing comma");
  if (c < 0) fail_peek("EOF while parsing a value");
  return true;
}

bool JsonCursor::next_key(std::string_view& key, bool& first) {
  // `key` may view scratch_, so a caller that needs it after reading the value must copy it first.
  int c = peek();
  if (c == '}') return false;
  if (c < 0) fail_peek("EOF while parsing an object");
  if (c == ',' && !first) {
    ++pos_;
    // Replaces `c` with the byte after the comma, so the checks below serve the first member and
    // later ones alike. For a first member `c` is untouched, and a comma there ends as "key must
    // be a string".
    c = peek();
  } else if (first) {
    first = false;
  } else {
    fail_peek("expected `,` or `}`");
  }
  if (c == '"') {
    key = read_string();
    return true;
  }
  if (c == '}') fail_peek("trailing comma");
  if (c < 0) fail_peek("EOF while parsing a value");
  fail_peek("key must be a string");
}

void JsonCursor::expect_colon() {
  const int c = peek();
  if (c == ':') {
    ++pos_;
    return;
  }
  if (c < 0) fail_peek("EOF while parsing an object");
  fail_peek("expected `:`");
}

// Walks the value with the same token methods as parse_value, so brackets, commas and the depth
// limit are still checked. The recursion is bounded by enter_container.
void JsonCursor::skip_value() {
  const int c = peek();
  switch (value_start(c)) {
    case ValueStart::End: fail_peek("EOF while parsing a value");
    case ValueStart::Null: read_null(); return;
    case ValueStart::Bool: read_bool(); return;
    case ValueStart::Number:
      if (c == '-') {
        ++pos_;
        scan_number(false);
      } else {
        scan_number(true);
      }
      return;
    case ValueStart::String:
      ++pos_;
      // With false, surrogate escapes are not paired; control characters, bad UTF-8 and unknown
      // escapes still fail.
      parse_string_body(false);
      return;
    case ValueStart::Array: {
      enter_container();
      bool first = true;
      while (next_element(first)) skip_value();
      leave_container();
      return;
    }
    case ValueStart::Object: {
      enter_container();
      bool first = true;
      std::string_view key;
      while (next_key(key, first)) {
        expect_colon();
        skip_value();
      }
      leave_container();
      return;
    }
    case ValueStart::None: fail_peek("expected value");
  }
}

// Builds the value depth first, one call for each nested value. A failure unwinds by exception and
// discards the parts built so far, leaving remaining_depth_ lowered, so the cursor is not to be
// used again after one.
JsonValue JsonCursor::parse_value() {
  switch (value_start(peek())) {
    case ValueStart::End: fail_peek("EOF while parsing a value");
    case ValueStart::Null: read_null(); return JsonValue();
    case ValueStart::Bool: return JsonValue(read_bool());
    case ValueStart::Number: {
      const JsonNumber number = read_number();
      switch (number.kind) {
        case JsonNumber::Kind::Unsigned: return JsonValue(number.u);
        case JsonNumber::Kind::Signed: return JsonValue(number.i);
        case JsonNumber::Kind::Float: break;
      }
      return JsonValue(number.f);
    }
    case ValueStart::String: return JsonValue(std::string(read_string()));
    case ValueStart::Array: {
      enter_container();
      JsonArray items;
      bool first = true;
      while (next_element(first)) items.push_back(parse_value());
      leave_container();
      return JsonValue(std::move(items));
    }
    case ValueStart::Object: {
      enter_container();
      JsonObjectBuilder members;
      bool first = true;
      std::string_view key;
      while (next_key(key, first)) {
        // Copied before the value is parsed, since any escaped string inside it would overwrite
        // the buffer that the key may point into.
        std::string owned_key(key);
        expect_colon();
        members.set(std::move(owned_key), parse_value());
      }
      leave_container();
      return members.take();
    }
    case ValueStart::None: break;
  }
  fail_peek("expected value");
}

}  // namespace model
