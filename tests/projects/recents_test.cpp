/*
 * Checks the list of recently opened projects, which lives in one JSON file that the tests also
 * read, backdate and spoil directly. Touching a project puts it at the front and writes the file;
 * loading drops entries whose project file is gone and writes only if it dropped one. Path
 * comparison decides when two spellings are the same entry.
 */
#include "projects/recents.h"

#include "test_support.h"

namespace projects {
namespace {

using namespace projects::testing;

using RecentsTest = ProjectsTest;

fs::path recents_file(const fs::path& dir) { return dir / "base" / "Reelvane" / "recent-projects.json"; }

// Both slash kinds are equal, and repeated or trailing separators and an inner "." are ignored. A
// ".." is not resolved, a leading "./" counts, and "C:" differs from "C:\". Case is ignored only
// for the drive letter: "C:\" matches "c:/", but "Work" does not match "work".
TEST_F(RecentsTest, SamePathIgnoresSeparatorsButNotLetterCase) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"C:\\Work\\a.reelvane", "c:/Work//a.reelvane", true},    {"C:\\Work\\a.reelvane", "C:\\work\\a.reelvane", false},
      {"/home/u/a.reelvane", "/home/u/./a.reelvane", true},     {"/home/u/a.reelvane", "/home/u/a.reelvane/", true},
      {"/home/u/../u/a.reelvane", "/home/u/a.reelvane", false}, {"./a.reelvane", "a.reelvane", false},
      {"/home/u/a.reelvane", "home/u/a.reelvane", false},       {"C:", "C:\\", false},
      {"\\Work\\a.reelvane", "/Work/a.reelvane", true},         {"C:\\", "c:/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(same_project_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST_F(RecentsTest, TouchKeepsTenNewestFirstWithoutDuplicates) {
  EXPECT_TRUE(load_recent_projects().empty());
  EXPECT_FALSE(exists_no_follow(recents_file(dir())));
  // Eleven touches exceed the limit by one, so p0 falls off and p10 to p1 remain.
  for (int i = 0; i < 11; ++i) {
    const fs::path file = dir() / ("p" + std::to_string(i) + ".reelvane");
    // The file has to exist, or loading would drop its entry.
    write_file(file, "{}");
    ASSERT_TRUE(touch_recent_project(file, "p" + std::to_string(i), std::nullopt).ok());
  }
  auto entries = load_recent_projects();
  ASSERT_EQ(entries.size(), 10u);
  EXPECT_EQ(entries.front().name, "p10");
  EXPECT_EQ(entries.back().name, "p1");

  // The extra "." still names p5, so its entry moves to the front with the new name and takes the
  // path as last spelled.
  ASSERT_TRUE(touch_recent_project(dir() / "." / "p5.reelvane", "renamed", std::nullopt).ok());
  entries = load_recent_projects();
  ASSERT_EQ(entries.size(), 10u);
  EXPECT_EQ(entries.front().name, "renamed");
  EXPECT_EQ(entries.front().path, dir() / "." / "p5.reelvane");

  auto reply = recent_projects_json(entries);
  ASSERT_TRUE(reply.ok());
  const auto& first = reply->as_array().front();
  const std::string opened = first.find("last_opened_at")->as_string();
  // The reply writes UTC as "+00:00", six characters, while the stored file ends its times in Z.
  EXPECT_EQ(opened.substr(opened.size() - 6), "+00:00");
  EXPECT_TRUE(first.find("thumbnail_path")->is_null());
  EXPECT_NE(read_file(recents_file(dir())).find("Z\""), std::string::npos);
}

TEST_F(RecentsTest, ListingDropsDeletedFilesAndWritesOnlyThen) {
  write_file(dir() / "a.reelvane", "{}");
  write_file(dir() / "b.reelvane", "{}");
  ASSERT_TRUE(touch_recent_project(dir() / "a.reelvane", "a", std::nullopt).ok());
  ASSERT_TRUE(touch_recent_project(dir() / "b.reelvane", "b", std::nullopt).ok());
  const auto old_time = std::chrono::system_clock::now() - std::chrono::hours(1);
  // The backdated time reveals a write: saving the list again would move it to the present.
  set_last_write(recents_file(dir()), old_time);
  EXPECT_EQ(load_recent_projects().size(), 2u);
  EXPECT_EQ(fs::last_write_time(recents_file(dir())),
            fs::file_time_type::clock::from_sys(std::chrono::time_point_cast<std::chrono::nanoseconds>(old_time)));

  fs::remove(dir() / "a.reelvane");
  auto entries = load_recent_projects();
  ASSERT_EQ(entries.size(), 1u);
  // Reads the file again to show that the shorter list was stored, not just returned.
  EXPECT_EQ(read_recent_projects_file().size(), 1u);
}

TEST_F(RecentsTest, MalformedFileReadsEmptyAndIsReplacedByTheNextWrite) {
  write_file(recents_file(dir()), "{\"projects\": 3}");
  EXPECT_TRUE(load_recent_projects().empty());
  // Loading leaves a file it cannot use untouched; only a write replaces it.
  EXPECT_EQ(read_file(recents_file(dir())), "{\"projects\": 3}");
  // Removing an entry that is not listed succeeds and still writes the file.
  ASSERT_TRUE(remove_recent_entry(dir() / "not-listed.reelvane").ok());
  EXPECT_TRUE(read_recent_projects_file().empty());
  EXPECT_NE(read_file(recents_file(dir())), "{\"projects\": 3}");
}

}  // namespace
}  // namespace projects
