#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/commands.h"

namespace core {
namespace {

using model::JsonValue;

// The cause part of the ArgumentError that `read` throws, or "ok".
std::string cause_of(const std::function<void(const CommandArgs&)>& read, const JsonValue& value) {
  JsonValue args = JsonValue::object();
  args.set("n", value);
  const CommandArgs command_args("cmd", args, false, nullptr);
  try {
    read(command_args);
    return "ok";
  } catch (const ArgumentError& error) {
    const std::string prefix = "invalid args `n` for command `cmd`: ";
    const std::string text = error.text();
    return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : "unexpected: " + text;
  }
}

TEST(CommandArgsTest, WholeNumbersKeepTheirKindAndRange) {
  const auto count = [](std::string_view kind) {
    return [kind](const CommandArgs& a) { (void)a.count("n", kind); };
  };
  const auto integer = [](std::string_view kind) {
    return [kind](const CommandArgs& a) { (void)a.integer("n", kind); };
  };
  struct Case {
    std::function<void(const CommandArgs&)> read;
    JsonValue value;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {count("usize"), 3, "ok"},
      {count("usize"), 0, "ok"},
      {count("usize"), 3.0, "invalid type: floating point `3.0`, expected usize"},
      {count("usize"), -1, "invalid value: integer `-1`, expected usize"},
      {count("usize"), "3", "invalid type: string \"3\", expected usize"},
      {count("usize"), nullptr, "invalid type: null, expected usize"},
      {count("u32"), std::uint64_t{4294967295u}, "ok"},
      {count("u32"), std::uint64_t{4294967296u}, "invalid value: integer `4294967296`, expected u32"},
      {integer("i64"), -5, "ok"},
      {integer("i64"), std::uint64_t{9223372036854775808u},
       "invalid value: integer `9223372036854775808`, expected i64"},
      {integer("i32"), std::int64_t{-2147483649}, "invalid value: integer `-2147483649`, expected i32"},
      {integer("i32"), 1.5, "invalid type: floating point `1.5`, expected i32"},
  };
  for (const auto& c : cases) EXPECT_EQ(cause_of(c.read, c.value), c.cause) << c.cause;
}

TEST(CommandArgsTest, OptionalKindsAndListsReadTheirValues) {
  JsonValue args = JsonValue::object();
  args.set("tags", JsonValue(model::JsonArray{"a", "b"}));
  args.set("gone", nullptr);
  args.set("count", 7);
  args.set("bad_tags", JsonValue(model::JsonArray{"a", 2}));
  const CommandArgs a("post_to_youtube", args, false, nullptr);
  EXPECT_EQ(a.text_list("tags"), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(a.optional_count("gone").has_value());
  EXPECT_FALSE(a.optional_count("absent").has_value());
  EXPECT_EQ(a.optional_count("count", "u32"), 7u);
  EXPECT_FALSE(a.optional_flag("gone").has_value());
  EXPECT_EQ(a.optional(("gone")), nullptr);
  ASSERT_NE(a.raw("gone"), nullptr);
  EXPECT_TRUE(a.raw("gone")->is_null());
  EXPECT_EQ(a.raw("absent"), nullptr);
  EXPECT_THROW(
      {
        try {
          (void)a.text_list("bad_tags");
        } catch (const ArgumentError& error) {
          EXPECT_STREQ(error.what(),
                       "invalid args `bad_tags` for command `post_to_youtube`: invalid type: integer `2`, expected a "
                       "string");
          throw;
        }
      },
      ArgumentError);
  // Optional readers also report a bytes payload, since they cannot tell what the call meant.
  const CommandArgs raw("stop_llm_server", JsonValue::object(), true, nullptr);
  EXPECT_THROW((void)raw.optional_text("reason"), ArgumentError);
}

}  // namespace
}  // namespace core
