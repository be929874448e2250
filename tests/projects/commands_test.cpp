#include "command_call.h"
#include "test_support.h"

namespace projects {
namespace {

using namespace projects::testing;
using model::JsonValue;

using ProjectCommandsTest = ProjectsTest;

JsonValue args(std::initializer_list<std::pair<const char*, JsonValue>> members) {
  JsonValue value = JsonValue::object();
  for (const auto& [key, member] : members) value.set(key, member);
  return value;
}

TEST_F(ProjectCommandsTest, FileAndFolderCommandsAnswerThroughTheDispatcher) {
  auto temp = call("get_temp_dir");
  ASSERT_TRUE(temp.ok) << temp.text;
  EXPECT_EQ(temp.text, "\"" + fallback_cache().string() + "\"");

  write_text(dir() / "a.txt", "abc");
  auto copied = call("copy_file", args({{"from", (dir() / "a.txt").string()}, {"to", (dir() / "b.txt").string()}}));
  ASSERT_TRUE(copied.ok) << copied.text;
  EXPECT_EQ(copied.text, "null");
  EXPECT_EQ(read_text(dir() / "b.txt"), "abc");

  auto missing = call("copy_file", args({{"from", (dir() / "a.txt").string()}}));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "invalid args `to` for command `copy_file`: command copy_file missing required key to");

  write_text(dir() / "outside" / "keep.txt", "keep");
  auto refused = call("discard_recovery_session", args({{"folder", (dir() / "outside").string()}}));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(read_text(dir() / "outside" / "keep.txt"), "keep");

  write_text(recovery() / "0b9f3c1e-5a4d-4c2b-9e8f-1a2b3c4d5e6f" / "project.json", "{}");
  auto purged = call("purge_all_recovery_sessions");
  ASSERT_TRUE(purged.ok) << purged.text;
  EXPECT_FALSE(exists_no_follow(recovery()));
}

}  // namespace
}  // namespace projects
