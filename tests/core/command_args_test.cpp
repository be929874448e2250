/*
 * Checks how a command's JSON arguments become typed records and what the ArgumentError says when
 * they cannot. Each test fills a JSON object, wraps it in CommandArgs with the command's name, and
 * calls as<T>(), which walks the fields that T lists in json_fields(). The error texts are
 * compared in full, so the command name, the key and the cause are all part of what is fixed here.
 */
#include "core/command_args.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/records_caption.h"

namespace core {
namespace {

using model::field;
using model::JsonValue;

// A record with the single field "n", so that a value of any T is read through the same path as a
// real command's arguments.
template <class T>
struct One {
  T n{};
  static constexpr std::string_view kRecordName = "One";
  static constexpr auto json_fields() { return std::tuple{field("n", &One::n)}; }
};

// The cause part of the ArgumentError that reading `value` under "n" as a T throws, or "ok".
template <class T>
std::string cause_of(const JsonValue& value) {
  JsonValue args = JsonValue::object();
  args.set("n", value);
  // The false says that the payload was JSON and not raw bytes.
  const CommandArgs command_args("cmd", args, false, nullptr);
  try {
    (void)command_args.as<One<T>>();
    return "ok";
  } catch (const ArgumentError& error) {
    // The key and the command are constant here, so the prefix can be cut off and the table needs
    // only causes. Any other text comes back marked "unexpected: " and fails the comparison with
    // its full wording.
    const std::string prefix = "invalid args `n` for command `cmd`: ";
    const std::string& text = error.text();
    return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : "unexpected: " + text;
  }
}

TEST(CommandArgsTest, WholeNumbersKeepTheirKindAndRange) {
  struct Case {
    // Holds one instantiation of cause_of, which lets a single table mix target types.
    std::function<std::string(const JsonValue&)> read;
    JsonValue value;
    std::string cause;
  };
  // The C++ type of each literal picks the JSON kind: 3.0 stays floating point and is refused for
  // u64 although it is whole. The large numbers sit on the limits: 4294967295 is the last u32,
  // 9223372036854775808 is one past the greatest i64, and -2147483649 is one below the least i32.
  // For an optional or a list, the cause names the inner type.
  const std::vector<Case> cases = {
      {cause_of<std::uint64_t>, 3, "ok"},
      {cause_of<std::uint64_t>, 0, "ok"},
      {cause_of<std::uint64_t>, 3.0, "invalid type: floating point `3.0`, expected u64"},
      {cause_of<std::uint64_t>, -1, "invalid value: integer `-1`, expected u64"},
      {cause_of<std::uint64_t>, "3", "invalid type: string \"3\", expected u64"},
      {cause_of<std::uint64_t>, nullptr, "invalid type: null, expected u64"},
      {cause_of<std::uint32_t>, std::uint64_t{4294967295u}, "ok"},
      {cause_of<std::uint32_t>, std::uint64_t{4294967296u}, "invalid value: integer `4294967296`, expected u32"},
      {cause_of<std::uint32_t>, -1, "invalid value: integer `-1`, expected u32"},
      {cause_of<std::int64_t>, -5, "ok"},
      {cause_of<std::int64_t>, std::uint64_t{9223372036854775808u},
       "invalid value: integer `9223372036854775808`, expected i64"},
      {cause_of<std::int32_t>, std::int64_t{-2147483649}, "invalid value: integer `-2147483649`, expected i32"},
      {cause_of<std::int32_t>, 1.5, "invalid type: floating point `1.5`, expected i32"},
      {cause_of<double>, "8", "invalid type: string \"8\", expected f64"},
      {cause_of<bool>, nullptr, "invalid type: null, expected a boolean"},
      {cause_of<std::optional<std::string>>, true, "invalid type: boolean `true`, expected a string"},
      {cause_of<std::vector<std::string>>, JsonValue(model::JsonArray{"a", 2}),
       "invalid type: integer `2`, expected a string"},
      {cause_of<model::ClipTrim>, nullptr, "invalid type: null, expected struct ClipTrim"},
      {cause_of<model::ClipTrim>, JsonValue::object(), "missing field `start_offset`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.value), c.cause) << c.cause;
}

struct PostArgs {
  std::vector<std::string> tags;
  std::optional<std::uint32_t> count;
  std::optional<std::uint32_t> gone;
  std::optional<bool> absent;
  // Not zero, so a kept default can be told from a value-initialised field.
  std::uint32_t defaulted = 9;

  static constexpr std::string_view kRecordName = "PostArgs";
  // The order of this tuple decides which field is reported when several are bad.
  static constexpr auto json_fields() {
    return std::tuple{field("tags", &PostArgs::tags), field("count", &PostArgs::count), field("gone", &PostArgs::gone),
                      field("absent", &PostArgs::absent), model::defaulted_field("defaulted", &PostArgs::defaulted)};
  }
};

TEST(CommandArgsTest, RecordsReadOptionalDefaultedAndListFields) {
  JsonValue args = JsonValue::object();
  args.set("tags", JsonValue(model::JsonArray{"a", "b"}));
  args.set("gone", nullptr);
  args.set("count", 7);
  args.set("unknown", "ignored");
  const CommandArgs a("post_to_youtube", args, false, nullptr);
  const auto read = a.as<PostArgs>();
  EXPECT_EQ(read.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(read.count, 7u);
  EXPECT_FALSE(read.gone.has_value());
  EXPECT_FALSE(read.absent.has_value());
  EXPECT_EQ(read.defaulted, 9u);
  // optional() treats a JSON null like a missing key, while raw() hands back the null itself, so
  // only raw() tells "gone" from "absent".
  EXPECT_EQ(a.optional("gone"), nullptr);
  ASSERT_NE(a.raw("gone"), nullptr);
  EXPECT_TRUE(a.raw("gone")->is_null());
  EXPECT_EQ(a.raw("absent"), nullptr);
}

TEST(CommandArgsTest, TheFirstUnreadableFieldInDeclaredOrderIsReported) {
  // Both values are bad and "count" is set first, yet the error must name "tags", which PostArgs
  // declares first.
  JsonValue args = JsonValue::object();
  args.set("count", -3);
  args.set("tags", 1);
  const CommandArgs a("post_to_youtube", args, false, nullptr);
  // EXPECT_THROW has to see the exception leave the block, so the inner handler checks the text
  // and then rethrows.
  EXPECT_THROW(
      {
        try {
          (void)a.as<PostArgs>();
        } catch (const ArgumentError& error) {
          EXPECT_STREQ(error.what(),
                       "invalid args `tags` for command `post_to_youtube`: invalid type: integer `1`, expected a "
                       "sequence");
          throw;
        }
      },
      ArgumentError);
  // A list that is not optional is required: a missing key is an error, not an empty list.
  const CommandArgs without_tags("post_to_youtube", JsonValue::object(), false, nullptr);
  try {
    (void)without_tags.as<PostArgs>();
    // Without this line a call that throws nothing would pass unnoticed.
    ADD_FAILURE() << "no error for a missing key";
  } catch (const ArgumentError& error) {
    EXPECT_EQ(error.text(),
              "invalid args `tags` for command `post_to_youtube`: command post_to_youtube missing required key tags");
  }
}

struct ReasonArgs {
  std::optional<std::string> reason;
  static constexpr std::string_view kRecordName = "ReasonArgs";
  static constexpr auto json_fields() { return std::tuple{field("reason", &ReasonArgs::reason)}; }
};

TEST(CommandArgsTest, ABytesPayloadFailsEvenForOptionalFieldsButNotForNoArgs) {
  // The true marks a bytes payload. With a JSON payload the empty object would simply leave the
  // optional reason unset.
  const CommandArgs raw("stop_llm_server", JsonValue::object(), true, nullptr);
  try {
    (void)raw.as<ReasonArgs>();
    ADD_FAILURE() << "no error for a bytes payload";
  } catch (const ArgumentError& error) {
    EXPECT_EQ(error.text(),
              "invalid args `reason` for command `stop_llm_server`: command stop_llm_server expected a value for key "
              "reason but the IPC call used a bytes payload");
  }
  // NoArgs asks for no key, so there is nothing the bytes payload could fail to supply.
  EXPECT_NO_THROW((void)raw.as<NoArgs>());
}

}  // namespace
}  // namespace core
