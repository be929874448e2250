// The JSON value shared by the whole program: what the reader produces, the writer consumes, records are read
// from and commands receive as arguments. Numbers keep how they were written: a non-negative integer, a
// negative integer or a floating-point value. Objects keep their members in order; the reader keeps each key
// once (a repeated key keeps its first place and takes the later value), and set() keeps it so.
// A plain value type: copy it freely; not synchronised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace model {

class JsonValue;
using JsonArray = std::vector<JsonValue>;
using JsonMember = std::pair<std::string, JsonValue>;
using JsonObject = std::vector<JsonMember>;

class JsonValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}                                             // NOLINT(implicit)
  JsonValue(bool value) : data_(value) {}                                  // NOLINT(implicit)
  JsonValue(int value) : JsonValue(static_cast<std::int64_t>(value)) {}    // NOLINT(implicit)
  JsonValue(unsigned value) : data_(static_cast<std::uint64_t>(value)) {}  // NOLINT(implicit)
  JsonValue(std::int64_t value) {                                          // NOLINT(implicit)
    if (value >= 0)
      data_ = static_cast<std::uint64_t>(value);
    else
      data_ = value;
  }
  JsonValue(std::uint64_t value) : data_(value) {}                  // NOLINT(implicit)
  JsonValue(double value) : data_(value) {}                         // NOLINT(implicit)
  JsonValue(std::string value) : data_(std::move(value)) {}         // NOLINT(implicit)
  JsonValue(std::string_view value) : data_(std::string(value)) {}  // NOLINT(implicit)
  JsonValue(const char* value) : data_(std::string(value)) {}       // NOLINT(implicit)
  JsonValue(JsonArray value) : data_(std::move(value)) {}           // NOLINT(implicit)
  JsonValue(JsonObject value) : data_(std::move(value)) {}          // NOLINT(implicit)

  static JsonValue array() { return JsonValue(JsonArray{}); }
  static JsonValue object() { return JsonValue(JsonObject{}); }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Unsigned || kind() == Kind::Signed || kind() == Kind::Float; }
  bool is_integer() const { return kind() == Kind::Unsigned || kind() == Kind::Signed; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors; calling one on the wrong kind throws std::bad_variant_access.
  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_signed() const {
    return kind() == Kind::Unsigned ? static_cast<std::int64_t>(std::get<std::uint64_t>(data_))
                                    : std::get<std::int64_t>(data_);
  }
  // Any number as a double (integers converted).
  double as_double() const {
    switch (kind()) {
      case Kind::Unsigned: return static_cast<double>(std::get<std::uint64_t>(data_));
      case Kind::Signed: return static_cast<double>(std::get<std::int64_t>(data_));
      default: return std::get<double>(data_);
    }
  }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const JsonArray& as_array() const { return std::get<JsonArray>(data_); }
  JsonArray& as_array() { return std::get<JsonArray>(data_); }
  const JsonObject& as_object() const { return std::get<JsonObject>(data_); }
  JsonObject& as_object() { return std::get<JsonObject>(data_); }

  // The member named `key` of an object, or nullptr (also for a value that is not an object).
  const JsonValue* find(std::string_view key) const {
    if (!is_object()) return nullptr;
    for (const auto& member : as_object()) {
      if (member.first == key) return &member.second;
    }
    return nullptr;
  }
  JsonValue* find(std::string_view key) {
    return const_cast<JsonValue*>(static_cast<const JsonValue*>(this)->find(key));
  }
  // The member `key` when it is a string, else `fallback` (also for a value that is not an object).
  std::string text_of(std::string_view key, std::string_view fallback = {}) const {
    const JsonValue* member = find(key);
    return member != nullptr && member->is_string() ? member->as_string() : std::string(fallback);
  }
  // Sets the member `key` of an object (replacing it in place, or appending it). A null value becomes an object.
  // Finds the key by looking at every member: for objects of a few keys; build large ones with
  // JsonObjectBuilder.
  JsonValue& set(std::string_view key, JsonValue value) {
    if (is_null()) data_ = JsonObject{};
    if (JsonValue* existing = find(key)) {
      *existing = std::move(value);
      return *existing;
    }
    auto& members = as_object();
    members.emplace_back(std::string(key), std::move(value));
    return members.back().second;
  }
  // Appends to an array. A null value becomes an array.
  JsonValue& push_back(JsonValue value) {
    if (is_null()) data_ = JsonArray{};
    auto& items = as_array();
    items.push_back(std::move(value));
    return items.back();
  }

  friend bool operator==(const JsonValue& a, const JsonValue& b) { return a.data_ == b.data_; }

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, JsonArray, JsonObject> data_;
};

// Builds an object member by member in time linear in its size, whatever the number of keys: a key given again
// keeps its first place and takes the later value (as the reader and JsonValue::set do). Keys are compared
// directly while the object is small and found through an index from kIndexFrom members on.
class JsonObjectBuilder {
 public:
  static constexpr std::size_t kIndexFrom = 16;

  void set(std::string key, JsonValue value) {
    const std::size_t at = position_of(key);
    if (at < members_.size()) {
      members_[at].second = std::move(value);
      return;
    }
    if (!index_.empty()) index_.emplace(key, members_.size());
    members_.emplace_back(std::move(key), std::move(value));
  }
  std::size_t size() const { return members_.size(); }
  // The object built; the builder is left empty.
  JsonValue take() {
    index_.clear();
    return JsonValue(std::exchange(members_, JsonObject{}));
  }

 private:
  std::size_t position_of(const std::string& key) {
    if (members_.size() < kIndexFrom) {
      for (std::size_t k = 0; k < members_.size(); ++k) {
        if (members_[k].first == key) return k;
      }
      return members_.size();
    }
    if (index_.empty()) {
      for (std::size_t k = 0; k < members_.size(); ++k) index_.emplace(members_[k].first, k);
    }
    const auto found = index_.find(key);
    return found != index_.end() ? found->second : members_.size();
  }

  JsonObject members_;
  std::unordered_map<std::string, std::size_t> index_;  // key -> member position; filled from kIndexFrom members
};

}  // namespace model
