// The reader against the public JSON parser conformance suite: every y_ file is accepted (and survives a
// write and a second read unchanged), every n_ file is rejected, i_ files are read without crashing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/json_reader.h"
#include "model/json_writer.h"
#include "support/checkout.h"
#include "support/temp_dir.h"

namespace model {
namespace {

namespace fs = std::filesystem;

// The public suite's parsing cases, kept with the tests (tests/model/fixtures/json-suite, MIT licensed).
fs::path suite_folder() {
  return fs::path(testing_support::source_dir()) / "tests" / "model" / "fixtures" / "json-suite" / "test_parsing";
}

TEST(JsonConformance, AcceptsEveryValidAndRejectsEveryInvalidFile) {
  const fs::path folder = suite_folder();
  ASSERT_TRUE(fs::is_directory(folder)) << folder << " is missing";
  size_t accepted = 0, rejected = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const std::string text = testing_support::read_file(entry.path());
    const auto parsed = parse_json(text);
    if (name.rfind("y_", 0) == 0) {
      ASSERT_TRUE(parsed.ok()) << name << ": " << parsed.error();
      for (const JsonStyle style : {JsonStyle::Compact, JsonStyle::Pretty}) {
        const auto again = parse_json(to_json_text(*parsed, style));
        ASSERT_TRUE(again.ok()) << name;
        EXPECT_EQ(to_json_text(*again), to_json_text(*parsed)) << name;
      }
      ++accepted;
    } else if (name.rfind("n_", 0) == 0) {
      EXPECT_FALSE(parsed.ok()) << name << " was accepted";
      if (!parsed.ok()) {
        EXPECT_NE(parsed.error().find(" at line "), std::string::npos) << name;
      }
      ++rejected;
    }
  }
  EXPECT_GT(accepted, 90u);
  EXPECT_GT(rejected, 180u);
}

}  // namespace
}  // namespace model
