// Records: how a C++ struct is declared once and then read and written as JSON by the engine.
//
// A record is a struct with a name and a list of fields:
//
//   struct ClipTrim {
//     double start_offset = 0.0;
//     double end_offset = 0.0;
//
//     static constexpr std::string_view kRecordName = "ClipTrim";  // "struct ClipTrim" in type errors
//     static constexpr auto json_fields() {
//       return std::tuple{field("start_offset", &ClipTrim::start_offset),
//                         field("end_offset", &ClipTrim::end_offset)};
//     }
//   };
//
// The kind of each field follows from its C++ type: std::string (text, "a string"), bool (flag, "a boolean"),
// double ("f64") and float ("f32") numbers, which take any JSON number; unsigned and signed integers ("u16",
// "u32", "u64", "i32", "i64"), which take only JSON integers (no fraction, no exponent) within their range;
// DateTime (RFC 3339 text); std::filesystem::path ("path string"); std::vector<T> (list, "a sequence");
// std::map<std::string, T> (map, "a map": a later repeated name replaces the earlier one); another record
// (an object); JsonValue (any JSON value, kept as it is); an enum with JsonEnumNames (its text).
//
// The sort of a field: field() of a std::optional<T> member is optional (absent and null both mean no
// value; written as null), of any other member required (absent is "missing field `{}`"); defaulted_field()
// keeps the member's default when the key is absent (null is a type error); omitted_when_none() is an
// optional field whose key is left out when it has no value.
//
// Reading: the keys may come in any order; keys that are not fields are skipped (their values must still be
// well formed); a field's key given twice is "duplicate field `{}`"; the first required field missing, in
// declared order, is "missing field `{}`". Writing emits every field in declared order.
//
// Operations (any thread; records are plain values owned by the caller):
//   read_json<T>(text)        whole JSON text -> T; errors end in " at line {} column {}"
//   read_json_value<T>(value) an already parsed value -> T; errors carry no position
//   write_json(value, style)  T -> JSON text, pretty or compact
//   to_json_value(value)      T -> JsonValue (what command bodies reply with)
// T may be a record, a list of records, or any kind above. Writing fails only for a path that is not valid
// UTF-8: "path contains invalid UTF-8 characters".
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "model/date_time.h"
#include "model/json.h"
#include "model/json_cursor.h"
#include "model/json_reader.h"
#include "model/json_writer.h"

namespace model {

// ---- declaring fields -----------------------------------------------------------------------------------

enum class FieldSort : std::uint8_t { Required, Optional, Defaulted };

template <class Record, class T>
struct Field {
  std::string_view key;
  T Record::*member;
  FieldSort sort;
  bool omitted_when_none;  // optional fields only: no key at all when there is no value
};

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class Record, class T>
constexpr Field<Record, T> field(std::string_view key, T Record::*member) {
  return {key, member, kIsOptional<T> ? FieldSort::Optional : FieldSort::Required, false};
}

template <class Record, class T>
constexpr Field<Record, T> defaulted_field(std::string_view key, T Record::*member) {
  static_assert(!kIsOptional<T>, "an optional field already has a value when absent");
  return {key, member, FieldSort::Defaulted, false};
}

template <class Record, class T>
constexpr Field<Record, std::optional<T>> omitted_when_none(std::string_view key, std::optional<T> Record::*member) {
  return {key, member, FieldSort::Optional, true};
}

template <class T>
concept JsonRecord = requires {
  { T::kRecordName } -> std::convertible_to<std::string_view>;
  T::json_fields();
};

// Names of an enumeration's values in declaration order: specialise with
//   template <> struct JsonEnumNames<VideoPlatform> { static constexpr std::array kNames{...}; };
template <class E>
struct JsonEnumNames;

// ---- kinds ----------------------------------------------------------------------------------------------

// JsonKind<T> reads and writes one kind: read (from text), read_value (from a value), write, to_value.
template <class T, class Enable = void>
struct JsonKind;

namespace detail {

[[noreturn]] void throw_invalid_utf8_path();
// Shared failures of value reading (no position).
[[noreturn]] void throw_value_type(const JsonValue& found, std::string_view expected);

inline JsonNumber read_number_or_fail(JsonCursor& cursor, std::string_view expected) {
  const int c = cursor.peek();
  if (c != '-' && (c < '0' || c > '9')) cursor.fail_invalid_type(expected);
  return cursor.read_number();
}

inline std::string_view read_string_or_fail(JsonCursor& cursor, std::string_view expected) {
  if (cursor.peek() != '"') cursor.fail_invalid_type(expected);
  return cursor.read_string();
}

inline const std::string& value_string_or_fail(const JsonValue& value, std::string_view expected) {
  if (!value.is_string()) throw_value_type(value, expected);
  return value.as_string();
}

inline double number_to_double(const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned: return static_cast<double>(n.u);
    case JsonNumber::Kind::Signed: return static_cast<double>(n.i);
    case JsonNumber::Kind::Float: break;
  }
  return n.f;
}

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else
    return "i64";
}

}  // namespace detail

template <>
struct JsonKind<std::string> {
  static constexpr std::string_view kExpected = "a string";
  static void read(JsonCursor& c, std::string& out) { out.assign(detail::read_string_or_fail(c, kExpected)); }
  static void read_value(const JsonValue& v, std::string& out) { out = detail::value_string_or_fail(v, kExpected); }
  static void write(JsonWriter& w, const std::string& v) { w.string(v); }
  static JsonValue to_value(const std::string& v) { return JsonValue(v); }
};

template <>
struct JsonKind<bool> {
  static constexpr std::string_view kExpected = "a boolean";
  static void read(JsonCursor& c, bool& out) {
    const int ch = c.peek();
    if (ch != 't' && ch != 'f') c.fail_invalid_type(kExpected);
    out = c.read_bool();
  }
  static void read_value(const JsonValue& v, bool& out) {
    if (!v.is_bool()) detail::throw_value_type(v, kExpected);
    out = v.as_bool();
  }
  static void write(JsonWriter& w, bool v) { w.boolean(v); }
  static JsonValue to_value(bool v) { return JsonValue(v); }
};

template <class T>
struct JsonKind<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static constexpr std::string_view kExpected = std::is_same_v<T, float> ? "f32" : "f64";
  static void read(JsonCursor& c, T& out) {
    out = static_cast<T>(detail::number_to_double(detail::read_number_or_fail(c, kExpected)));
  }
  static void read_value(const JsonValue& v, T& out) {
    if (!v.is_number()) detail::throw_value_type(v, kExpected);
    out = static_cast<T>(v.as_double());
  }
  static void write(JsonWriter& w, T v) { w.number(v); }
  static JsonValue to_value(T v) {
    if constexpr (std::is_same_v<T, float>) {
      // Through the shortest text of the 32-bit value, so that the double writes the same digits.
      std::string text;
      append_json_number(text, v);
      const auto parsed = parse_json(text);
      return parsed.ok() ? parsed.value() : JsonValue();
    } else {
      return JsonValue(v);
    }
  }
};

template <class T>
struct JsonKind<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static constexpr std::string_view kExpected = detail::integer_name<T>();
  static constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  static constexpr auto kMin = static_cast<std::int64_t>(std::numeric_limits<T>::min());

  static void read(JsonCursor& c, T& out) {
    const JsonNumber n = detail::read_number_or_fail(c, kExpected);
    switch (n.kind) {
      case JsonNumber::Kind::Unsigned:
        if (n.u > kMax) c.fail_invalid_value(n, kExpected);
        out = static_cast<T>(n.u);
        return;
      case JsonNumber::Kind::Signed:
        if (n.i < kMin) c.fail_invalid_value(n, kExpected);
        out = static_cast<T>(n.i);
        return;
      case JsonNumber::Kind::Float: c.fail_number_type(n, kExpected);
    }
  }
  static void read_value(const JsonValue& v, T& out) {
    if (v.kind() == JsonValue::Kind::Unsigned) {
      if (v.as_unsigned() > kMax) throw_json_failure(invalid_value_text(v, kExpected));
      out = static_cast<T>(v.as_unsigned());
    } else if (v.kind() == JsonValue::Kind::Signed) {
      if (v.as_signed() < kMin) throw_json_failure(invalid_value_text(v, kExpected));
      out = static_cast<T>(v.as_signed());
    } else {
      detail::throw_value_type(v, kExpected);
    }
  }
  static void write(JsonWriter& w, T v) {
    if constexpr (std::is_signed_v<T>) {
      w.signed_integer(v);
    } else {
      w.unsigned_integer(v);
    }
  }
  static JsonValue to_value(T v) {
    if constexpr (std::is_signed_v<T>) {
      return JsonValue(static_cast<std::int64_t>(v));
    } else {
      return JsonValue(static_cast<std::uint64_t>(v));
    }
  }
};

template <>
struct JsonKind<DateTime> {
  static constexpr std::string_view kExpected = "an RFC 3339 formatted date and time string";
  static void read(JsonCursor& c, DateTime& out) {
    auto parsed = parse_rfc3339(detail::read_string_or_fail(c, kExpected));
    if (!parsed.ok()) c.fail_here(parsed.error());
    out = parsed.value();
  }
  static void read_value(const JsonValue& v, DateTime& out) {
    auto parsed = parse_rfc3339(detail::value_string_or_fail(v, kExpected));
    if (!parsed.ok()) throw_json_failure(parsed.error());
    out = parsed.value();
  }
  static void write(JsonWriter& w, const DateTime& v) { w.string(format_rfc3339(v)); }
  static JsonValue to_value(const DateTime& v) { return JsonValue(format_rfc3339(v)); }
};

template <>
struct JsonKind<std::filesystem::path> {
  static constexpr std::string_view kExpected = "path string";
  static void read(JsonCursor& c, std::filesystem::path& out) { out = detail::read_string_or_fail(c, kExpected); }
  static void read_value(const JsonValue& v, std::filesystem::path& out) {
    out = detail::value_string_or_fail(v, kExpected);
  }
  static const std::string& checked(const std::filesystem::path& v);
  static void write(JsonWriter& w, const std::filesystem::path& v) { w.string(checked(v)); }
  static JsonValue to_value(const std::filesystem::path& v) { return JsonValue(checked(v)); }
};

template <>
struct JsonKind<JsonValue> {
  static void read(JsonCursor& c, JsonValue& out) { out = c.parse_value(); }
  static void read_value(const JsonValue& v, JsonValue& out) { out = v; }
  static void write(JsonWriter& w, const JsonValue& v) { w.value(v); }
  static JsonValue to_value(const JsonValue& v) { return v; }
};

template <class T>
struct JsonKind<std::optional<T>> {
  static void read(JsonCursor& c, std::optional<T>& out) {
    if (c.peek() == 'n') {
      c.read_null();
      out.reset();
      return;
    }
    JsonKind<T>::read(c, out.emplace());
  }
  static void read_value(const JsonValue& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    JsonKind<T>::read_value(v, out.emplace());
  }
  static void write(JsonWriter& w, const std::optional<T>& v) {
    if (v) {
      JsonKind<T>::write(w, *v);
    } else {
      w.null();
    }
  }
  static JsonValue to_value(const std::optional<T>& v) { return v ? JsonKind<T>::to_value(*v) : JsonValue(); }
};

template <class T>
struct JsonKind<std::vector<T>> {
  static constexpr std::string_view kExpected = "a sequence";
  static void read(JsonCursor& c, std::vector<T>& out) {
    if (c.peek() != '[') c.fail_invalid_type(kExpected);
    c.enter_container();
    out.clear();
    bool first = true;
    while (c.next_element(first)) JsonKind<T>::read(c, out.emplace_back());
    c.leave_container();
  }
  static void read_value(const JsonValue& v, std::vector<T>& out) {
    if (!v.is_array()) detail::throw_value_type(v, kExpected);
    out.clear();
    out.reserve(v.as_array().size());
    for (const JsonValue& item : v.as_array()) JsonKind<T>::read_value(item, out.emplace_back());
  }
  static void write(JsonWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& item : v) {
      w.element();
      JsonKind<T>::write(w, item);
    }
    w.end_array();
  }
  static JsonValue to_value(const std::vector<T>& v) {
    JsonArray items;
    items.reserve(v.size());
    for (const T& item : v) items.push_back(JsonKind<T>::to_value(item));
    return JsonValue(std::move(items));
  }
};

template <class T>
struct JsonKind<std::map<std::string, T>> {
  static constexpr std::string_view kExpected = "a map";
  static void read(JsonCursor& c, std::map<std::string, T>& out) {
    if (c.peek() != '{') c.fail_invalid_type(kExpected);
    c.enter_container();
    out.clear();
    bool first = true;
    std::string_view key;
    while (c.next_key(key, first)) {
      std::string name(key);
      c.expect_colon();
      T value{};
      JsonKind<T>::read(c, value);
      out.insert_or_assign(std::move(name), std::move(value));
    }
    c.leave_container();
  }
  static void read_value(const JsonValue& v, std::map<std::string, T>& out) {
    if (!v.is_object()) detail::throw_value_type(v, kExpected);
    out.clear();
    for (const JsonMember& member : v.as_object()) {
      T value{};
      JsonKind<T>::read_value(member.second, value);
      out.insert_or_assign(member.first, std::move(value));
    }
  }
  static void write(JsonWriter& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [name, item] : v) {
      w.key(name);
      JsonKind<T>::write(w, item);
    }
    w.end_object();
  }
  static JsonValue to_value(const std::map<std::string, T>& v) {
    JsonValue object = JsonValue::object();
    for (const auto& [name, item] : v) object.as_object().emplace_back(name, JsonKind<T>::to_value(item));
    return object;
  }
};

template <class E>
concept JsonEnum = std::is_enum_v<E> && requires {
  JsonEnumNames<E>::kNames;
};

template <JsonEnum E>
struct JsonKind<E, void> {
  static constexpr auto& kNames = JsonEnumNames<E>::kNames;
  static std::string unknown(std::string_view found) {
    std::string text = "unknown variant `" + std::string(found) + "`, expected one of ";
    for (size_t k = 0; k < kNames.size(); ++k) {
      if (k) text += ", ";
      text += "`" + std::string(kNames[k]) + "`";
    }
    return text;
  }
  static bool lookup(std::string_view found, E& out) {
    for (size_t k = 0; k < kNames.size(); ++k) {
      if (kNames[k] == found) {
        out = static_cast<E>(k);
        return true;
      }
    }
    return false;
  }
  static void read(JsonCursor& c, E& out) {
    const std::string_view found = detail::read_string_or_fail(c, "a string");
    if (!lookup(found, out)) c.fail_here(unknown(found));
  }
  static void read_value(const JsonValue& v, E& out) {
    const std::string& found = detail::value_string_or_fail(v, "a string");
    if (!lookup(found, out)) throw_json_failure(unknown(found));
  }
  static std::string_view name(E v) { return kNames[static_cast<size_t>(v)]; }
  static void write(JsonWriter& w, E v) { w.string(name(v)); }
  static JsonValue to_value(E v) { return JsonValue(name(v)); }
};

// ---- records ------------------------------------------------------------------------------------------

namespace detail {

template <class R>
inline constexpr auto kFields = R::json_fields();

template <class R>
inline constexpr size_t kFieldCount = std::tuple_size_v<std::remove_const_t<decltype(kFields<R>)>>;

template <class R>
std::string record_expected() {
  return "struct " + std::string(R::kRecordName);
}

template <class R, size_t... I>
void read_record_members(JsonCursor& c, R& out, std::index_sequence<I...>) {
  static_assert(sizeof...(I) <= 64, "a record has at most 64 fields");
  std::uint64_t seen = 0;
  bool first = true;
  std::string_view key;
  while (c.next_key(key, first)) {
    const bool matched =
        ((key == std::get<I>(kFields<R>).key ? (
                                                   [&] {
                                                     constexpr auto& f = std::get<I>(kFields<R>);
                                                     if (seen & (std::uint64_t{1} << I)) {
                                                       c.peek();
                                                       c.fail_here("duplicate field `" + std::string(f.key) + "`");
                                                     }
                                                     seen |= std::uint64_t{1} << I;
                                                     c.expect_colon();
                                                     using T = std::remove_reference_t<decltype(out.*(f.member))>;
                                                     JsonKind<T>::read(c, out.*(f.member));
                                                   }(),
                                                   true)
                                             : false) ||
         ...);
    if (!matched) {
      c.expect_colon();
      c.skip_value();
    }
  }
  c.leave_container();
  (void)((std::get<I>(kFields<R>).sort == FieldSort::Required && !(seen & (std::uint64_t{1} << I))
              ? (c.fail_here("missing field `" + std::string(std::get<I>(kFields<R>).key) + "`"), true)
              : false) ||
         ...);
}

template <class R, size_t... I>
void read_record_value_members(const JsonValue& v, R& out, std::index_sequence<I...>) {
  std::uint64_t seen = 0;
  for (const JsonMember& member : v.as_object()) {
    const std::string_view key = member.first;
    (void)((key == std::get<I>(kFields<R>).key
                ? (
                      [&] {
                        constexpr auto& f = std::get<I>(kFields<R>);
                        if (seen & (std::uint64_t{1} << I)) {
                          throw_json_failure("duplicate field `" + std::string(f.key) + "`");
                        }
                        seen |= std::uint64_t{1} << I;
                        using T = std::remove_reference_t<decltype(out.*(f.member))>;
                        JsonKind<T>::read_value(member.second, out.*(f.member));
                      }(),
                      true)
                : false) ||
           ...);
  }
  (void)((std::get<I>(kFields<R>).sort == FieldSort::Required && !(seen & (std::uint64_t{1} << I))
              ? (throw_json_failure("missing field `" + std::string(std::get<I>(kFields<R>).key) + "`"), true)
              : false) ||
         ...);
}

template <class R, size_t... I>
void write_record_members(JsonWriter& w, const R& v, std::index_sequence<I...>) {
  (
      [&] {
        constexpr auto& f = std::get<I>(kFields<R>);
        using T = std::remove_cvref_t<decltype(v.*(f.member))>;
        if constexpr (kIsOptional<T>) {
          if (f.omitted_when_none && !(v.*(f.member)).has_value()) return;
        }
        w.plain_key(f.key);
        JsonKind<T>::write(w, v.*(f.member));
      }(),
      ...);
}

template <class R, size_t... I>
void record_members_to_value(JsonObject& members, const R& v, std::index_sequence<I...>) {
  (
      [&] {
        constexpr auto& f = std::get<I>(kFields<R>);
        using T = std::remove_cvref_t<decltype(v.*(f.member))>;
        if constexpr (kIsOptional<T>) {
          if (f.omitted_when_none && !(v.*(f.member)).has_value()) return;
        }
        members.emplace_back(std::string(f.key), JsonKind<T>::to_value(v.*(f.member)));
      }(),
      ...);
}

}  // namespace detail

template <JsonRecord R>
struct JsonKind<R, void> {
  static void read(JsonCursor& c, R& out) {
    if (c.peek() != '{') c.fail_invalid_type(detail::record_expected<R>());
    c.enter_container();
    detail::read_record_members(c, out, std::make_index_sequence<detail::kFieldCount<R>>{});
  }
  static void read_value(const JsonValue& v, R& out) {
    if (!v.is_object()) detail::throw_value_type(v, detail::record_expected<R>());
    detail::read_record_value_members(v, out, std::make_index_sequence<detail::kFieldCount<R>>{});
  }
  static void write(JsonWriter& w, const R& v) {
    w.begin_object();
    detail::write_record_members(w, v, std::make_index_sequence<detail::kFieldCount<R>>{});
    w.end_object();
  }
  static JsonValue to_value(const R& v) {
    JsonValue object = JsonValue::object();
    object.as_object().reserve(detail::kFieldCount<R>);
    detail::record_members_to_value(object.as_object(), v, std::make_index_sequence<detail::kFieldCount<R>>{});
    return object;
  }
};

// Calls `visit(field)` for each declared field of R in declared order; a field has `key`, `member` and `sort`.
template <JsonRecord R, class Visit>
constexpr void for_each_field(Visit&& visit) {
  std::apply([&](const auto&... fields) { (visit(fields), ...); }, detail::kFields<R>);
}

// ---- operations ---------------------------------------------------------------------------------------

template <class T>
base::Result<T> read_json(std::string_view text) {
  try {
    JsonCursor cursor(text);
    T out{};
    JsonKind<T>::read(cursor, out);
    cursor.finish();
    return out;
  } catch (const JsonFailure& failure) {
    return base::fail(json_failure_text(text, failure));
  }
}

template <class T>
base::Result<T> read_json_value(const JsonValue& value) {
  try {
    T out{};
    JsonKind<T>::read_value(value, out);
    return out;
  } catch (const JsonFailure& failure) {
    return base::fail(failure.message);
  }
}

template <class T>
base::Result<std::string> write_json(const T& value, JsonStyle style = JsonStyle::Compact) {
  try {
    JsonWriter writer(style);
    JsonKind<T>::write(writer, value);
    return writer.take();
  } catch (const JsonFailure& failure) {
    return base::fail(failure.message);
  }
}

template <class T>
base::Result<JsonValue> to_json_value(const T& value) {
  try {
    return JsonKind<T>::to_value(value);
  } catch (const JsonFailure& failure) {
    return base::fail(failure.message);
  }
}

}  // namespace model
