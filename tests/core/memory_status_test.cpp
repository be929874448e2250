/*
 * Checks the memory status reply, first by calling memory_status with a chosen source of numbers,
 * then through the command dispatcher with the real system query. The first group writes small
 * meminfo files or passes a counting reader, so totals and shortfalls are known to the byte.
 * Replies are compared as compact JSON text, which makes key order and number format part of the
 * check.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <string>

#include <unistd.h>

#include "app/command_table.h"
#include "core/commands.h"
#include "core/memory_status.h"
#include "model/json_writer.h"
#include "platform/memory_info.h"

namespace core {
namespace {

using model::JsonValue;

// The headroom is given in GB but counted in units of 2^30 bytes, so 8 means 8589934592.
constexpr std::uint64_t kGiB = 1073741824ull;

// An error becomes text as well, so a single comparison covers both outcomes and shows the message
// when it fails.
std::string reply_text(const base::Result<JsonValue>& reply) {
  if (!reply.ok()) return "error: " + reply.error();
  return model::to_json_text(*reply, model::JsonStyle::Compact);
}

std::string expected_reply(std::uint64_t total, std::uint64_t available, std::uint64_t required,
                           std::uint64_t shortfall) {
  // Only the four byte counts vary; the other fields are expected to be the same even when there
  // is a shortfall.
  return "{\"supported\":false,\"pressure\":\"unknown\",\"total_bytes\":" + std::to_string(total) +
         ",\"available_bytes\":" + std::to_string(available) +
         ",\"required_headroom_bytes\":" + std::to_string(required) +
         ",\"shortfall_bytes\":" + std::to_string(shortfall) + ",\"should_warn\":false,\"top_apps\":[]}";
}

class MemoryStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           (std::string("rv-memstatus-") + info->name() + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A meminfo fixture with `available` bytes of 16 GiB.
  std::filesystem::path fixture(std::uint64_t available) {
    auto path = dir_ / ("meminfo-" + std::to_string(available));
    // A kB in meminfo is 1024 bytes, hence the divisions: 16 GiB is written as 16777216 and 6 GiB
    // as 6291456. MemFree differs from MemAvailable, so reading the wrong row would change the
    // reply.
    std::ofstream(path) << "MemTotal:       " << 16 * kGiB / 1024
                        << " kB\nMemFree:          1024 kB\nMemAvailable:   " << available / 1024 << " kB\n";
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(MemoryStatusTest, ComputesHeadroomAndShortfall) {
  struct Case {
    std::optional<double> headroom_gb;
    std::uint64_t available;
    std::uint64_t required;
    std::uint64_t shortfall;
  };
  // The shortfall is required less available and stops at zero: 8 GiB wanted with 6 available
  // lacks 2147483648 bytes, while 10 available lacks none. The values are unsigned, so a plain
  // subtraction would wrap round in that second case. Negative zero counts as zero and is not
  // refused, and both 0 and 64 are within the range.
  const Case cases[] = {
      {std::nullopt, 6 * kGiB, 0, 0},
      {0.0, 6 * kGiB, 0, 0},
      {-0.0, 6 * kGiB, 0, 0},
      {0.5, 6 * kGiB, 536870912, 0},
      {1e-9, 0, 1, 1},  // 1.07 bytes round to 1
      {8.0, 6 * kGiB, 8 * kGiB, 2147483648ull},
      {8.0, 10 * kGiB, 8 * kGiB, 0},
      {6.0, 6 * kGiB, 6 * kGiB, 0},  // equal: no shortfall
      {64.0, 6 * kGiB, 68719476736ull, 68719476736ull - 6 * kGiB},
  };
  for (const auto& c : cases) {
    const auto path = fixture(c.available);
    const auto reply = memory_status(c.headroom_gb, [&] { return platform::read_memory_info(path); });
    EXPECT_EQ(reply_text(reply), expected_reply(16 * kGiB, c.available, c.required, c.shortfall))
        << c.headroom_gb.value_or(-1);
  }
}

TEST_F(MemoryStatusTest, RefusesHeadroomOutsideTheRangeWithoutQuerying) {
  // NaN is false in every ordered comparison, so a check written only as "below 0 or above 64"
  // would let it through.
  for (const double headroom : {-0.5, 64.000001, 65.0, std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), std::nan("")}) {
    int queries = 0;
    const auto reply = memory_status(headroom, [&] {
      ++queries;
      return std::optional<platform::MemoryInfo>();
    });
    EXPECT_EQ(reply_text(reply), "error: Required memory headroom must be between 0 and 64 GB.") << headroom;
    // The range is checked before the reader is called, so a refused request costs no query.
    EXPECT_EQ(queries, 0);
  }
}

TEST_F(MemoryStatusTest, FailedQueryReportsZeroAndTheWholeHeadroomAsShortfall) {
  // A file that cannot be read is not an error for the caller: the reply is still a success, with
  // both sizes at zero and all 2 GiB reported as lacking.
  const auto reply = memory_status(2.0, [&] { return platform::read_memory_info(dir_ / "absent"); });
  EXPECT_EQ(reply_text(reply), expected_reply(0, 0, 2 * kGiB, 2 * kGiB));
}

// Through the dispatcher: the argument kind, integer and fraction alike, and the real system query.
TEST_F(MemoryStatusTest, CommandReadsItsOptionalNumber) {
  // The dispatcher finds a command by its name, so registration has to come before the first call.
  app::register_all_commands();
  const auto run = [](JsonValue args) {
    // The callback shares ownership of the promise, so the promise lives for as long as the
    // handler keeps the callback.
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto future = promise->get_future();
    CommandCall command;
    command.name = "get_memory_status";
    command.args = std::move(args);
    command.caller = CallerKind::AppTopLevelPage;
    command.respond = [promise](CommandAnswer answer) { promise->set_value(std::move(answer)); };
    EXPECT_TRUE(invoke_handler(std::move(command)));
    // Blocks until the handler has answered, whichever thread it answers on.
    return future.get();
  };
  const auto required_of = [](const std::string& text) {
    const auto at = text.find("\"required_headroom_bytes\":");
    // Cuts from the key up to the next comma, which leaves out the sizes that depend on the
    // machine.
    return text.substr(at, text.find(',', at) - at);
  };
  JsonValue none = JsonValue::object();
  JsonValue null_value = JsonValue::object();
  // An explicit null must count the same as a missing argument: no headroom wanted.
  null_value.set("requiredHeadroomGb", nullptr);
  JsonValue eight = JsonValue::object();
  // A whole number and a fraction may be stored as different JSON kinds; both must be read as 8.
  eight.set("requiredHeadroomGb", 8);
  JsonValue eight_point_zero = JsonValue::object();
  eight_point_zero.set("requiredHeadroomGb", 8.0);

  const CommandAnswer empty = run(none);
  ASSERT_TRUE(empty.ok) << empty.text;
  EXPECT_EQ(empty.text.rfind("{\"supported\":false,\"pressure\":\"unknown\",\"total_bytes\":", 0), 0u);
  EXPECT_EQ(empty.text.find("\"total_bytes\":0,"), std::string::npos) << "this machine's memory was not read";
  EXPECT_EQ(required_of(empty.text), "\"required_headroom_bytes\":0");
  EXPECT_EQ(required_of(run(null_value).text), "\"required_headroom_bytes\":0");
  EXPECT_EQ(required_of(run(eight).text), "\"required_headroom_bytes\":8589934592");
  EXPECT_EQ(required_of(run(eight_point_zero).text), "\"required_headroom_bytes\":8589934592");
  JsonValue too_much = JsonValue::object();
  too_much.set("requiredHeadroomGb", 64.5);
  const CommandAnswer refused = run(too_much);
  EXPECT_FALSE(refused.ok);
  // The message arrives bare here; the "error: " in front of it in the earlier test is added by
  // reply_text.
  EXPECT_EQ(refused.text, "Required memory headroom must be between 0 and 64 GB.");
}

}  // namespace
}  // namespace core
