// The JSON engine's reading core: a cursor over one JSON text that the record readers and the value parser
// drive token by token. It knows the grammar, the error texts and where each error is reported; the record
// templates (model/record.h) decide what each position must hold.
//
// Not a public interface: use read_json<T> (model/record.h) or parse_json (model/json_reader.h). A cursor reads
// one text on one thread; it borrows the text, which must outlive it.
//
// Errors are thrown as JsonFailure and caught by the public functions, which turn them into one text:
// "{message} at line {line} column {column}" when read from text, "{message}" when read from a value. Lines
// count from 1; the column is the number of bytes before the reported byte offset on its line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/json.h"

namespace model {

struct JsonFailure {
  std::string message;
  bool has_offset = false;
  size_t offset = 0;  // byte offset into the text the position is computed from (has_offset only)
};

// Throws a failure without a position (reading from a value).
[[noreturn]] void throw_json_failure(std::string message);
// The failure as its one text, with " at line {} column {}" when it carries a position in `text`.
std::string json_failure_text(std::string_view text, const JsonFailure& failure);

// A number as the text wrote it: a non-negative integer, a negative integer or anything else as a double.
struct JsonNumber {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float } kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

// Depth of nested arrays and objects that a text may hold; one more is "recursion limit exceeded".
inline constexpr int kMaxJsonDepth = 127;

class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text) : text_(text), data_(text.data()), size_(text.size()) {}

  // Reads an escaped surrogate that has no partner as U+FFFD instead of failing (texts written by a web
  // page's JSON.stringify, which escapes the lone surrogates that a page's strings may hold).
  void replace_lone_surrogates() { lossy_surrogates_ = true; }

  // Skips blanks, tabs, line feeds and carriage returns; the next byte, or -1 at the end of the text.
  int peek() {
    while (pos_ < size_) {
      const unsigned char c = static_cast<unsigned char>(data_[pos_]);
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++pos_;
        continue;
      }
      return c;
    }
    return -1;
  }
  void advance() { ++pos_; }
  size_t offset() const { return pos_; }

  // After the top-level value: only blanks may follow ("trailing characters").
  void finish();

  // Failures at the current offset (after the last byte consumed) and at the peeked byte.
  [[noreturn]] void fail_here(std::string message) const;
  [[noreturn]] void fail_peek(std::string message) const;
  // The value at the cursor is not of the kind `expected` names: reads it to describe it, then fails with
  // "invalid type: {found}, expected {expected}" (or the syntax error met while reading it).
  [[noreturn]] void fail_invalid_type(std::string_view expected);
  // "invalid value: {found}, expected {expected}" for a number just read; position after it.
  [[noreturn]] void fail_invalid_value(const JsonNumber& found, std::string_view expected) const;
  [[noreturn]] void fail_number_type(const JsonNumber& found, std::string_view expected) const;

  // Values whose first byte the caller has peeked and found to fit.
  // String: the peeked byte is '"'. The view points into the text or into the cursor's scratch buffer and
  // stays valid until the next string is read.
  std::string_view read_string() {
    ++pos_;
    return parse_string_body(true);
  }
  // Number: the peeked byte is '-' or a digit.
  JsonNumber read_number();
  // Literals: the peeked byte is 't', 'f' or 'n'.
  bool read_bool();  // true/false
  void read_null();

  // Containers. enter_* consumes the peeked '[' or '{' after the depth check; the loops below stop at the
  // closing bracket without consuming it; leave_* consumes it.
  void enter_container() {
    if (--remaining_depth_ == 0) fail_peek("recursion limit exceeded");
    ++pos_;
  }
  void leave_container() {
    ++remaining_depth_;
    ++pos_;
  }
  // Before each array element: true when one follows, false at ']'.
  bool next_element(bool& first);
  // Before each object member: true with its key when one follows, false at '}'. The colon comes after.
  bool next_key(std::string_view& key, bool& first);
  void expect_colon();

  // Reads any value and keeps nothing of it.
  void skip_value();
  // Reads any value into the shared value type.
  JsonValue parse_value();

  // Byte offset to line and column.
  static void position_of(std::string_view text, size_t offset, size_t& line, size_t& column);

 private:
  std::string_view parse_string_body(bool validate_surrogates);
  std::string_view parse_string_slow(size_t start, bool validate_surrogates);
  // The length of the character at the cursor inside a string, whose first byte is a control character or not
  // ASCII: fails past that byte on a control character or a malformed UTF-8 sequence.
  size_t string_character_length();
  void parse_unicode_escape(bool validate_surrogates);
  unsigned decode_hex_escape();
  void expect_ident(const char* rest);
  JsonNumber parse_number(bool positive);
  void scan_number(bool positive);
  void scan_fraction_and_exponent(bool& is_float);

  std::string_view text_;
  const char* data_;
  size_t size_;
  size_t pos_ = 0;
  int remaining_depth_ = kMaxJsonDepth + 1;
  std::string scratch_;
  bool lossy_surrogates_ = false;
};

}  // namespace model
