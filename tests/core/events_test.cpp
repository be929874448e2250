/*
 * Tests the event hub: native listeners registered by name, the single sink that receives events
 * with their target, and the check on event names. Listeners and sink live outside the tests, so
 * each test removes what it installed before its local variables go.
 */
#include "core/events.h"

#include <gtest/gtest.h>

namespace core {
namespace {

struct Delivered {
  std::string target, name;
  model::JsonValue payload;
};

TEST(Events, ReachNativeListenersOfTheirNameAndThenTheSink) {
  std::vector<std::string> order;
  std::vector<Delivered> sunk;
  // The sink and both listeners write to locals by reference. They must be gone before this test
  // returns, or a later emit would write to dead variables.
  set_event_sink([&](const std::string& target, const std::string& name, const model::JsonValue& payload) {
    order.push_back("sink");
    sunk.push_back({target, name, payload});
  });
  const auto a = listen_event("export-progress", [&](const model::JsonValue&) { order.push_back("native"); });
  const auto b = listen_event("other", [&](const model::JsonValue&) { order.push_back("other"); });
  emit_event("export-progress", model::JsonValue(3));
  emit_event_to("main", "reelvane://drag-leave", nullptr);
  unlisten_event(a);
  unlisten_event(b);
  set_event_sink(nullptr);
  emit_event("export-progress", model::JsonValue(4));  // nobody hears it any more, and nothing fails

  // The first event gives native and then sink, the second goes to the sink alone, and the third
  // comes after everything was removed. The listener for the other name adds nothing.
  EXPECT_EQ(order, (std::vector<std::string>{"native", "sink", "sink"}));
  ASSERT_EQ(sunk.size(), 2u);
  // An event sent without a target reaches the sink with an empty target string.
  EXPECT_EQ(sunk[0].target, "");
  EXPECT_EQ(sunk[0].payload, model::JsonValue(3));
  EXPECT_EQ(sunk[1].target, "main");
  EXPECT_EQ(sunk[1].name, "reelvane://drag-leave");
}

TEST(Events, AThrowingListenerDoesNotStopTheOthers) {
  int heard = 0;
  // The throwing listener is registered ahead of the counting one, so a count of 1 shows that
  // delivery went on past the exception.
  const auto a = listen_event("x", [](const model::JsonValue&) { throw std::runtime_error("boom"); });
  const auto b = listen_event("x", [&](const model::JsonValue&) { ++heard; });
  EXPECT_NO_THROW(emit_event("x", nullptr));
  unlisten_event(a);
  unlisten_event(b);
  EXPECT_EQ(heard, 1);
}

TEST(Events, AcceptOnlyNamesOfLettersDigitsAndDashSlashColonUnderscore) {
  for (const char* name : {"menu-event", "reelvane://close-requested", "a_b", "X9"}) {
    EXPECT_TRUE(is_valid_event_name(name)) << name;
  }
  for (const char* name : {"", "with space", "quote\"", "semi;colon", "dot.name"}) {
    EXPECT_FALSE(is_valid_event_name(name)) << name;
  }
}

}  // namespace
}  // namespace core
