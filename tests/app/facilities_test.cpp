/*
 * Calls facility operations by name with JSON arguments and compares the text of each refusal word
 * for word. The run helper turns the callback of run_facility into a plain Answer, and the tests
 * check it in the same order: that an answer came, that it was a failure, and what it said. One
 * test covers arguments that cannot be read or used, the other covers operations that pass the
 * permission check and still have nothing behind them.
 */
#include "app/facilities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/permissions.h"
#include "model/json_reader.h"

namespace app {
namespace {

// The answered flag is kept apart from ok, so that a call whose callback never ran is not mistaken
// for one that answered with a failure.
struct Answer {
  bool answered = false;
  bool ok = false;
  std::string text;
};

// The callback holds a reference to the local answer, so this suits only operations that call it
// before run_facility returns. The arguments have to be valid JSON, because the parse result is
// unwrapped without a check.
Answer run(std::string_view operation, std::string_view args_json) {
  Answer answer;
  run_facility(operation, model::parse_json(args_json).value(), [&answer](bool ok, std::string text) {
    answer = {true, ok, std::move(text)};
  });
  return answer;
}

// Facility arguments are read like command arguments: the same texts, and whole numbers within their range
// (a negative or too large count never reaches the operation).
TEST(Facilities, ArgumentsAreReadWithTheCommandTextsAndRanges) {
  struct Case {
    const char* operation;
    const char* args;
    const char* text;
  };
  // The upper limits are tried one past the end: 4294967296 is 2^32, where u32 stops at
  // 4294967295, and 2147483648 is 2^31, where i32 stops at 2147483647. The rid of 3 is in range,
  // so it gets past the reading and the answer is about the id itself.
  const Case cases[] = {
      {"resources.close", R"({"rid": -1})",
       "invalid args `rid` for command `shell:resources.close`: invalid value: integer `-1`, expected u32"},
      {"resources.close", R"({"rid": 4294967296})",
       "invalid args `rid` for command `shell:resources.close`: invalid value: integer `4294967296`, expected u32"},
      {"resources.close", R"({"rid": 1.5})",
       "invalid args `rid` for command `shell:resources.close`: invalid type: floating point `1.5`, expected u32"},
      {"resources.close", R"({"rid": 3})", "Invalid resource id 3"},
      {"event.unlisten", R"({"event": "x", "id": -7})",
       "invalid args `id` for command `shell:event.unlisten`: invalid value: integer `-7`, expected u32"},
      {"event.listen", R"({"event": "x"})",
       "invalid args `handler` for command `shell:event.listen`: command shell:event.listen missing required key "
       "handler"},
      {"event.listen", R"({"handler": -1, "event": "x"})",
       "invalid args `handler` for command `shell:event.listen`: invalid value: integer `-1`, expected u32"},
      {"process.exit", R"({"code": 2147483648})",
       "invalid args `code` for command `shell:process.exit`: invalid value: integer `2147483648`, expected i32"},
      {"window.set_title", R"({"title": 5})",
       "invalid args `title` for command `shell:window.set_title`: invalid type: integer `5`, expected a string"},
      {"dialog.open", R"({"filters": "video"})",
       "invalid args `filters` for command `shell:dialog.open`: invalid type: string \"video\", expected a sequence"},
      {"dialog.ask", R"({"title": "t"})",
       "invalid args `message` for command `shell:dialog.ask`: command shell:dialog.ask missing required key "
       "message"},
      {"event.emit", R"({"event": "bad name!"})",
       "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."},
      {"window.no_such", R"({})", "window.no_such is not available"},
  };
  for (const auto& c : cases) {
    const Answer answer = run(c.operation, c.args);
    EXPECT_TRUE(answer.answered) << c.operation << " " << c.args;
    EXPECT_FALSE(answer.ok) << c.operation << " " << c.args;
    EXPECT_EQ(answer.text, c.text);
  }
}

// Permitted operations that neither the interface nor a test calls are not provided: the call is allowed and then
// answered as unavailable, like every permitted operation this build never had (menus, images, trays, paths).
TEST(Facilities, OperationsNoPageCallsAreNotProvided) {
  for (const char* operation :
       {"app.name", "app.identifier", "app.bundle_type", "event.emit_to", "dialog.confirm", "dialog.message",
        "fs.exists", "fs.read_dir", "opener.reveal_item_in_dir", "webview.get_all_webviews", "window.inner_size",
        "window.is_maximized", "window.is_focused", "window.toggle_maximize", "window.set_focus", "window.unminimize",
        "menu.new", "path.join"}) {
    // A refused permission would say nothing about whether the operation is provided, so the test
    // stops at the first name that is not allowed.
    ASSERT_TRUE(facility_call_allowed(operation, "main", true)) << operation;
    // The same arguments go to each operation; the exact text expected below also rules out an
    // answer that complains about an argument.
    const Answer answer = run(operation, R"({"event": "x", "path": "/tmp", "message": "m", "target": "main"})");
    EXPECT_TRUE(answer.answered) << operation;
    EXPECT_FALSE(answer.ok) << operation;
    EXPECT_EQ(answer.text, std::string(operation) + " is not available");
  }
}

}  // namespace
}  // namespace app
