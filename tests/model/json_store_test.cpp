// The atomic JSON store: whole-file writes through temporary files of their own, reads with the reader's
// texts, failures that leave the target as it was, and the per-path lock.
#include "model/json_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "model/records_caption.h"
#include "model/records_copy.h"
#include "model/records_project.h"
#include "model/records_recent.h"
#include "support/temp_dir.h"

namespace model {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Lists files and folders alike. A directory is walked in no fixed order, so the names are sorted
// before they are compared with a fixed list.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Neither `a` nor `b` exists at first, so the write has to create both. Listing the folder
// afterwards shows the target alone, which also proves that the temporary file is gone.
TEST(JsonStore, WritesPrettyTextCreatingFoldersAndLeavingNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir / "a" / "b" / "project.json";
  const Project project = new_project();
  ASSERT_TRUE(write_json_atomic(target, project).ok());
  EXPECT_EQ(names_in(dir / "a" / "b"), std::vector<std::string>{"project.json"});
  const std::string text = read_file(target);
  // The file holds exactly what the pretty writer gives, with no line break after the closing
  // brace.
  EXPECT_EQ(text, write_json(project, JsonStyle::Pretty).value());
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(read_json_file<Project>(target).value(), project);

  Project changed = project;
  changed.untitled = false;
  changed.source_video_path = fs::path("C:\\videos\\talk.mp4");
  // This call takes the folder and adds the name project.json itself, so it replaces the file
  // written above.
  ASSERT_TRUE(write_project_json(dir / "a" / "b", changed).ok());
  EXPECT_NE(read_file(target).find(R"("source_video_path": "C:\\videos\\talk.mp4")"), std::string::npos);
  EXPECT_EQ(read_json_file<Project>(target).value(), changed);
  EXPECT_EQ(names_in(dir / "a" / "b"), std::vector<std::string>{"project.json"});
}

// Compares records, not text, so a field that is lost or rounded on the way shows up. The values
// are picked for that: a quote and a non-ASCII letter in a word, a line break in a caption, the
// tiny time 1e-7, and one thumbnail set beside one absent.
TEST(JsonStore, EveryStoredRecordReadsBackUnchanged) {
  TempDir dir;
  const auto round_trip = [&](const auto& record, const char* name) {
    using T = std::decay_t<decltype(record)>;
    // An assertion in a lambda leaves only the lambda, so one failing record does not keep the
    // next ones from being tried.
    ASSERT_TRUE(write_json_atomic(dir / name, record).ok()) << name;
    const auto back = read_json_file<T>(dir / name);
    ASSERT_TRUE(back.ok()) << name << ": " << back.error();
    EXPECT_EQ(back.value(), record) << name;
  };
  round_trip(new_project(), "project.json");
  round_trip(ClipTrim{1.25, 0.0}, "trim.json");
  round_trip(ClipCaptions{{{"héllo \"x\"", 0.0, 0.4}, {"world", 0.4, 1e-7}}, "custom:my-style", 4}, "captions.json");
  round_trip(ClipCopy{"hook", "caption\nwith lines", {{"bold", "H", "P"}}}, "copy.json");
  round_trip(default_clip_headline(), "headline.json");
  round_trip(RecentsList{{{"/p/a.reelvane", "A", DateTime{1735689600, 5000}, fs::path("/t.jpg")},
                          {"/p/b.reelvane", "B", DateTime{1735689601, 0}, std::nullopt}}},
             "recent-projects.json");
}

TEST(JsonStore, ReportsFailuresWithTheirOwnTexts) {
  TempDir dir;
  const auto failed_read = [](const fs::path& path) { return read_json_file<ClipTrim>(path).error(); };
  EXPECT_EQ(failed_read(dir / "missing.json"), "No such file or directory (os error 2)");
  write_file(dir / "empty.json", "");
  EXPECT_EQ(failed_read(dir / "empty.json"), "EOF while parsing a value at line 1 column 0");
  write_file(dir / "spaces.json", "{\"start_offset\":1,\"end_offset\":2}  \n\t\r\n");
  EXPECT_TRUE(read_json_file<ClipTrim>(dir / "spaces.json").ok());
  write_file(dir / "trailing.json", "{\"start_offset\":1,\"end_offset\":2}\n  x");
  EXPECT_EQ(failed_read(dir / "trailing.json"), "trailing characters at line 2 column 3");
  // E9 followed by a quote is not valid UTF-8. The store refuses it with a text that has no
  // position, unlike the reader, which names line and column.
  write_file(dir / "latin1.json", "{\"start_offset\":1,\"end_offset\":2,\"n\":\"\xE9\"}");
  EXPECT_EQ(failed_read(dir / "latin1.json"), "stream did not contain valid UTF-8");
  EXPECT_EQ(failed_read(dir.path()), "Is a directory (os error 21)");

  const fs::path dotdot = dir / "x" / "..";
  EXPECT_EQ(write_json_atomic(dotdot, ClipTrim{}).error(), "path has no file name: " + dotdot.string());

  // A record that cannot be written touches nothing on disk.
  RecentsList bad{{{fs::path("/p/\xff.reelvane"), "A", DateTime{}, std::nullopt}}};
  EXPECT_EQ(write_json_atomic(dir / "new" / "recent-projects.json", bad).error(),
            "path contains invalid UTF-8 characters");
  // The record is turned into text before any folder is made, so a path that cannot be written
  // leaves no empty folder behind.
  EXPECT_FALSE(fs::exists(dir / "new"));
}

// The target is a folder with content, which a file cannot replace, so the write fails at its last
// step. By then the temporary file may exist and has to be removed. Only the start of the system
// error is checked, not its number.
TEST(JsonStore, FailedRenameLeavesTheTargetAndNoTemporaryFile) {
  TempDir dir;
  fs::create_directories(dir / "clip_1.json" / "inside");
  const auto written = write_json_atomic(dir / "clip_1.json", ClipTrim{1.0, 2.0});
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().find("(os error "), std::string::npos) << written.error();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"clip_1.json"});
  EXPECT_TRUE(fs::is_directory(dir / "clip_1.json" / "inside"));
}

// A file with a plain `.tmp` name, as an interrupted run could leave, must neither block the write
// nor get into its result.
TEST(JsonStore, LeftoverTemporaryFileDoesNotDisturbTheNextWrite) {
  TempDir dir;
  write_file(dir / "project.json.tmp", "garbage");
  ASSERT_TRUE(write_json_atomic(dir / "project.json", ClipTrim{3.0, 4.0}).ok());
  EXPECT_EQ(read_json_file<ClipTrim>(dir / "project.json").value(), (ClipTrim{3.0, 4.0}));
}

// Two writers replace one file 40 times each while a reader keeps loading it. A read must give one
// of the two records in full. The file is written once before the threads start, so the reader
// cannot meet a missing target and count that as a failure.
TEST(JsonStore, ConcurrentWritersOfOneTargetNeverCorruptIt) {
  TempDir dir;
  const fs::path target = dir / "captions" / "clip_3.json";
  // Two large, different records so that a mixed or partial file could not parse as either.
  ClipCaptions first{{}, "first", 1}, second{{}, "second", 2};
  for (int i = 0; i < 2000; ++i) {
    first.words.push_back({"alpha" + std::to_string(i), i * 0.5, i * 0.5 + 0.25});
    second.words.push_back({"beta", i * 1.0, i * 1.0 + 0.5});
  }
  ASSERT_TRUE(write_json_atomic(target, first).ok());
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  // Failures are counted in an atomic shared by all three threads and checked once after they have
  // ended.
  const auto writer = [&](const ClipCaptions& record) {
    for (int i = 0; i < 40; ++i) {
      if (!write_json_atomic(target, record).ok()) ++failures;
    }
  };
  std::thread reader([&] {
    while (!stop.load()) {
      const auto read = read_json_file<ClipCaptions>(target);
      if (!read.ok() || (read.value() != first && read.value() != second)) ++failures;
    }
  });
  std::thread a(writer, std::cref(first)), b(writer, std::cref(second));
  a.join();
  b.join();
  // Set only after both writers have ended, so the reader is at work during the whole of the
  // writing.
  stop = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  const auto last = read_json_file<ClipCaptions>(target);
  ASSERT_TRUE(last.ok());
  EXPECT_TRUE(last.value() == first || last.value() == second);
  EXPECT_EQ(names_in(dir / "captions"), std::vector<std::string>{"clip_3.json"});
}

// `max_words` serves as a counter. Six threads add 1 to it 25 times each, so it must end at 150.
// If two threads read the same number before either wrote, one addition would be lost.
TEST(JsonStore, PathLockSerialisesReadModifyWriteOfOneFile) {
  TempDir dir;
  const fs::path target = dir / "project.json";
  ASSERT_TRUE(write_json_atomic(target, ClipCaptions{{}, "count", 0}).ok());
  constexpr int kThreads = 6, kRounds = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Half the threads name the file through another spelling of the same path.
      const fs::path spelled = t % 2 ? dir / "." / "sub" / ".." / "project.json" : target;
      for (int i = 0; i < kRounds; ++i) {
        // Held to the end of the round, so it covers the read and the write. Only the lock uses
        // the other spelling. No `sub` folder exists, so the two names match only once `sub/..`
        // has been folded away.
        PathLock lock = lock_path(spelled);
        auto record = read_json_file<ClipCaptions>(target);
        ASSERT_TRUE(record.ok()) << record.error();
        record->max_words += 1;
        ASSERT_TRUE(write_json_atomic(target, record.value()).ok());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(read_json_file<ClipCaptions>(target)->max_words, static_cast<std::uint32_t>(kThreads * kRounds));
}

}  // namespace
}  // namespace model
