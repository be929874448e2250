#include "projects/open_project_note.h"

#include "projects/project_commands.h"
#include "projects/recovery.h"
#include "support/command_call.h"
#include "test_support.h"

namespace projects {
namespace {

using namespace projects::testing;
using model::JsonValue;
using testing_support::call_command;
using testing_support::json_args;

class OpenProjectNoteTest : public ProjectsTest {
 protected:
  void SetUp() override {
    ProjectsTest::SetUp();
    forget_noted_open_project();
  }
  void TearDown() override {
    forget_noted_open_project();
    ProjectsTest::TearDown();
  }

  // What the interface tells, through the command it calls.
  static void tell(const fs::path& path, bool dirty, bool recovered) {
    const auto told = call_command("note_open_project", json_args({{"path", JsonValue(path.string())},
                                                                   {"dirty", JsonValue(dirty)},
                                                                   {"recovered", JsonValue(recovered)}}));
    ASSERT_TRUE(told.ok) << told.text;
  }
};

// An ending without the interface does what the interface's quit would: a clean project is closed (an untitled
// session discarded, a saved project's session left closed), a changed or recovered one keeps its session marked
// open for the next start, and with nothing open nothing is touched.
TEST_F(OpenProjectNoteTest, AnEndingClosesACleanProjectAndKeepsTheSessionOfOneHoldingWork) {
  enum class Kind { kUntitled, kSaved };
  const struct {
    const char* name;
    Kind kind;
    bool dirty;
    bool recovered;
    EndingClose expected;
  } cases[] = {
      {"clean untitled", Kind::kUntitled, false, false, EndingClose::kClosed},
      {"changed untitled", Kind::kUntitled, true, false, EndingClose::kSessionKept},
      {"recovered untitled", Kind::kUntitled, false, true, EndingClose::kSessionKept},
      {"clean saved", Kind::kSaved, false, false, EndingClose::kClosed},
      {"changed saved", Kind::kSaved, true, false, EndingClose::kSessionKept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto created = create_untitled_project();
    ASSERT_TRUE(created.ok()) << created.error();
    const fs::path session = created->cache_folder;
    fs::path path = created->path;
    if (c.kind == Kind::kSaved) {
      auto saved = save_project_as(session, dir() / (std::string(c.name) + ".reelvane"));
      ASSERT_TRUE(saved.ok()) << saved.error();
      ASSERT_TRUE(open_project(saved->path).ok());
      path = saved->path;
    }
    ASSERT_TRUE(exists_no_follow(session / ".running"));
    tell(path, c.dirty, c.recovered);

    auto ended = close_noted_project_on_ending();
    ASSERT_TRUE(ended.ok()) << ended.error();
    EXPECT_EQ(*ended, c.expected);
    const bool discarded = c.expected == EndingClose::kClosed && c.kind == Kind::kUntitled;
    EXPECT_EQ(exists_no_follow(session), !discarded);
    EXPECT_EQ(exists_no_follow(session / ".running"), c.expected == EndingClose::kSessionKept);
    if (c.kind == Kind::kSaved) {
      EXPECT_TRUE(exists_no_follow(path));
    }
    // What the next start's recovery check finds left open: the kept sessions, and nothing else.
    auto offered = list_recoverable_sessions();
    ASSERT_TRUE(offered.ok()) << offered.error();
    bool found = false;
    for (const auto& entry : *offered) found = found || entry.folder == session;
    EXPECT_EQ(found, c.expected == EndingClose::kSessionKept);
    ASSERT_TRUE(close_project(path, false).ok());
  }
}

TEST_F(OpenProjectNoteTest, AnEndingTouchesNothingWhenNoProjectIsOpenOrNoneWasDescribed) {
  auto created = create_untitled_project();
  ASSERT_TRUE(created.ok()) << created.error();

  // Before the interface told anything (it may be opening this very project), nothing is closed.
  auto ended = close_noted_project_on_ending();
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_EQ(*ended, EndingClose::kNothingOpen);
  EXPECT_TRUE(exists_no_follow(created->path / ".running"));

  // The interface left the project (home screen): the latest word holds.
  tell(created->path, false, false);
  tell("", false, false);
  ended = close_noted_project_on_ending();
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_EQ(*ended, EndingClose::kNothingOpen);
  EXPECT_TRUE(exists_no_follow(created->path / ".running"));

  // A changed project saved since is clean again.
  tell(created->path, true, false);
  tell(created->path, false, false);
  ended = close_noted_project_on_ending();
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_EQ(*ended, EndingClose::kClosed);
  EXPECT_FALSE(exists_no_follow(created->path));
}

TEST_F(OpenProjectNoteTest, TheNoteRefusesARelativePath) {
  const auto told = call_command("note_open_project", json_args({{"path", JsonValue("recovery/abc")},
                                                                 {"dirty", JsonValue(false)},
                                                                 {"recovered", JsonValue(false)}}));
  EXPECT_FALSE(told.ok);
  EXPECT_FALSE(noted_open_project().has_value());
}

}  // namespace
}  // namespace projects
