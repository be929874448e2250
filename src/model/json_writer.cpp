/*
 * Turns values into JSON text appended to one growing string. JsonWriter receives tokens: key(),
 * plain_key() and element() go through separate(), which places the comma, line break and
 * indentation before the next item, while has_members_ keeps one flag per open container.
 * write_value walks a JsonValue recursively and feeds the same tokens. Numbers take their shortest
 * digits from std::to_chars and are then laid out again by lay_out.
 */
#include "model/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace model {
namespace {

// Escape form per byte: 0 = as is, 1 = short escape, 2 = \u00xx.
constexpr auto kEscape = [] {
  struct Table {
    unsigned char kind[256] = {};
    char short_form[256] = {};
  } table;
  // Gives every control character the long form first; the short escapes set below then replace
  // five of them.
  for (int c = 0; c < 0x20; ++c) table.kind[c] = 2;
  const auto set_short = [&](char c, char form) {
    table.kind[static_cast<unsigned char>(c)] = 1;
    table.short_form[static_cast<unsigned char>(c)] = form;
  };
  set_short('"', '"');
  set_short('\\', '\\');
  set_short('\b', 'b');
  set_short('\t', 't');
  set_short('\n', 'n');
  set_short('\f', 'f');
  set_short('\r', 'r');
  return table;
}();

// Lays out the shortest digits of a value. `scientific` is the shortest round-trip text in scientific form
// ("-1.5e-07"); the output follows the layout rules in the header. `max_fixed` is the largest decimal
// exponent (+1) written without an exponent, `min_fixed` the smallest.
void lay_out(std::string& out, const char* scientific, size_t length, int max_fixed, int min_fixed) {
  const char* p = scientific;
  const char* end = scientific + length;
  char text[64];
  char* q = text;
  if (*p == '-') {
    *q++ = '-';
    ++p;
  }
  // The shortest form of a double has at most 17 significant digits, so they fit here, and the
  // fixed layouts fit in `text`.
  char digits[24];
  int count = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  int exponent = 0;
  // std::to_chars puts a sign after the 'e' even for a positive exponent, so the digits start two
  // characters on.
  ++p;  // 'e'
  const bool negative_exponent = *p == '-';
  for (++p; p < end; ++p) exponent = exponent * 10 + (*p - '0');
  if (negative_exponent) exponent = -exponent;
  // value = digits x 10^k, with kk = count + k the position of the decimal point.
  const int k = exponent - (count - 1);
  // Example: "-1.5e-07" gives digits "15", exponent -7, k = -8 and kk = -6. With min_fixed -5 that
  // is too small for the fixed form, so the last branch writes "-1.5e-7".
  const int kk = count + k;
  // Whole numbers: 3 has k = 0 and kk = 1 and becomes "3.0". For a double, 1e15 (kk = 16) is still
  // written out, while 1e16 (kk = 17) takes the exponent form.
  if (k >= 0 && kk <= max_fixed) {
    std::memcpy(q, digits, static_cast<size_t>(count));
    q += count;
    std::memset(q, '0', static_cast<size_t>(k));
    q += k;
    *q++ = '.';
    *q++ = '0';
  } else if (kk > 0 && kk <= max_fixed) {
    // The point falls inside the digits: 12.5 has digits "125" and kk = 2.
    std::memcpy(q, digits, static_cast<size_t>(kk));
    q += kk;
    *q++ = '.';
    std::memcpy(q, digits + kk, static_cast<size_t>(count - kk));
    q += count - kk;
  } else if (kk > min_fixed && kk <= 0) {
    *q++ = '0';
    *q++ = '.';
    // Zeros between the point and the first digit: 0.00001 has kk = -4, so four zeros precede the
    // "1".
    std::memset(q, '0', static_cast<size_t>(-kk));
    q += -kk;
    std::memcpy(q, digits, static_cast<size_t>(count));
    q += count;
  } else {
    *q++ = digits[0];
    if (count > 1) {
      *q++ = '.';
      std::memcpy(q, digits + 1, static_cast<size_t>(count - 1));
      q += count - 1;
    }
    *q++ = 'e';
    // Written as a plain integer, the exponent loses the plus sign and padding of the input:
    // "e+16" becomes "e16".
    q = std::to_chars(q, text + sizeof text, kk - 1).ptr;
  }
  out.append(text, static_cast<size_t>(q - text));
}

// Recurses once per level of nesting, so stack use grows with the depth of the value.
void write_value(JsonWriter& writer, const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null: writer.null(); return;
    case JsonValue::Kind::Bool: writer.boolean(value.as_bool()); return;
    case JsonValue::Kind::Unsigned: writer.unsigned_integer(value.as_unsigned()); return;
    case JsonValue::Kind::Signed: writer.signed_integer(value.as_signed()); return;
    case JsonValue::Kind::Float: writer.number(value.as_double()); return;
    case JsonValue::Kind::String: writer.string(value.as_string()); return;
    case JsonValue::Kind::Array:
      writer.begin_array();
      for (const JsonValue& item : value.as_array()) {
        writer.element();
        write_value(writer, item);
      }
      writer.end_array();
      return;
    case JsonValue::Kind::Object:
      writer.begin_object();
      for (const JsonMember& member : value.as_object()) {
        writer.key(member.first);
        write_value(writer, member.second);
      }
      writer.end_object();
      return;
  }
}

}  // namespace

void append_json_number(std::string& out, double value) {
  // Must come before lay_out, which expects digits and an exponent and would misread "inf" or
  // "nan".
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[40];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  lay_out(out, buffer, static_cast<size_t>(result.ptr - buffer), 16, -5);
}

void append_json_number(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[40];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  // The fixed range differs from that of a double: 1e12 is written out and 1e13 is not, while
  // 0.000001 stays fixed where a double gives "1e-6".
  lay_out(out, buffer, static_cast<size_t>(result.ptr - buffer), 13, -6);
}

std::string json_number_text(double value) {
  std::string out;
  append_json_number(out, value);
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);  // grows once for a text without escapes
  out.push_back('"');
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t run_start = 0;
  for (size_t i = 0; i < size; ++i) {
    const unsigned char kind = kEscape.kind[bytes[i]];
    if (kind == 0) continue;
    // Copies the unescaped bytes since the last escape in one piece; run_start then moves past the
    // escaped byte.
    out.append(text.data() + run_start, i - run_start);
    out.push_back('\\');
    if (kind == 1) {
      out.push_back(kEscape.short_form[bytes[i]]);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "u00";
      out.push_back(kHex[bytes[i] >> 4]);
      out.push_back(kHex[bytes[i] & 0xF]);
    }
    run_start = i + 1;
  }
  out.append(text.data() + run_start, size - run_start);
  out.push_back('"');
}

std::string to_json_text(const JsonValue& value, JsonStyle style) {
  JsonWriter writer(style);
  write_value(writer, value);
  return writer.take();
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  // Room for the 20 digits of the largest 64-bit value.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void JsonWriter::signed_integer(std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void JsonWriter::value(const JsonValue& value) { write_value(*this, value); }

// Depth is the number of open containers, so the result depends on whether has_members_ was pushed
// or popped before the call.
void JsonWriter::indent() { out_.append(has_members_.size() * 2, ' '); }

void JsonWriter::open(char bracket) {
  out_.push_back(bracket);
  has_members_.push_back(false);
}

void JsonWriter::separate() {
  if (has_members_.empty()) return;  // the top-level value
  if (has_members_.back()) out_.push_back(',');
  has_members_.back() = true;
  if (pretty_) {
    out_.push_back('\n');
    indent();
  }
}

void JsonWriter::close(char bracket) {
  const bool had_members = has_members_.back();
  // Popped before indent() so that the closing bracket lands one level further out than the
  // members.
  has_members_.pop_back();
  if (pretty_ && had_members) {
    out_.push_back('\n');
    indent();
  }
  out_.push_back(bracket);
}

void JsonWriter::key(std::string_view key) {
  separate();
  append_json_string(out_, key);
  out_ += pretty_ ? ": " : ":";
}

void JsonWriter::plain_key(std::string_view key) {
  separate();
  const size_t at = out_.size();
  // Two quotes and a colon make three extra bytes; the blank of the pretty layout makes four. The
  // key is copied without an escape check, so a quote or control character in it would break the
  // JSON.
  out_.resize(at + key.size() + (pretty_ ? 4 : 3));
  char* p = out_.data() + at;
  *p++ = '"';
  std::memcpy(p, key.data(), key.size());
  p += key.size();
  *p++ = '"';
  *p++ = ':';
  // In the compact layout `p` already stands past the last byte, so nothing may be written here.
  if (pretty_) *p = ' ';
}

void JsonWriter::element() { separate(); }

}  // namespace model
