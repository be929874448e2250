/*
 * Checks what reaches the session log file and what comes back out of it: line format, message
 * cutting, file modes, child stderr, rotation and the tail of the last 2000 lines. Most tests
 * write through base::append_log or place a file directly, then compare the bytes on disk or the
 * text from core::read_log_tail. The log path is one setting for the whole process, so it has to
 * be set before an entry is written and is cleared once a test is done with it.
 */
#include "base/log.h"
#include "core/log_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <regex>
#include <thread>
#include <vector>

#include "core/lifecycle.h"
#include "support/temp_dir.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

class SessionLog : public ::testing::Test {
 protected:
  void SetUp() override { base::set_session_log_path(log_); }
  void TearDown() override { base::clear_session_log_path(); }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    // The text is held in a local so that it outlives the loop over its pieces.
    const std::string text = read_file(log_);
    for (auto line : base::split_log_lines(text)) out.emplace_back(line);
    return out;
  }

  TempDir temp_;
  // Built from temp_, so it must stay declared after it: members are initialised in declaration
  // order.
  std::filesystem::path log_ = temp_ / "reelvane.log";
};

TEST_F(SessionLog, WritesOneTimestampedLinePerEntryWithItsLevel) {
  for (const char* level : {"INFO", "WARN", "ERROR", "STDERR"}) base::append_log(level, "hello world");
  const auto written = lines();
  ASSERT_EQ(written.size(), 4u);
  const std::regex format(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[(INFO|WARN|ERROR|STDERR)\] hello world)");
  for (const auto& line : written) EXPECT_TRUE(std::regex_match(line, format)) << line;
  EXPECT_EQ(read_file(log_).back(), '\n');
}

TEST_F(SessionLog, MessageWithLineFeedsIsWrittenAsIs) {
  base::append_log("INFO", "first\nsecond");
  const auto written = lines();
  // A line feed inside a message starts a new line in the file without a timestamp or level, so
  // one entry can give two lines.
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[1], "second");
}

TEST_F(SessionLog, LongMessagesAreCutAtACharacterBoundary) {
  const std::string path = "/home/u/" + std::string(1 << 20, 'a');
  // Each round adds two bytes, so the loop ends at exactly 3000 bytes, or 1500 characters.
  std::string accented;
  while (accented.size() < 3000) accented += "\xc3\xa9";  // "é": a cut must not split it
  base::append_log("ERROR", "Project could not be opened (missing path): project path missing: " + path);
  base::append_log("INFO", accented);
  base::append_log("INFO", std::string(base::kLogMessageMaxBytes, 'x'));  // exactly the limit stays whole
  const auto written = lines();
  ASSERT_EQ(written.size(), 3u);
  // The 64 bytes leave room for what surrounds a message: 26 for the timestamp and its space, 8
  // for "[ERROR] ", 6 for " [...]" and 1 for the line feed make 41.
  EXPECT_LT(read_file(log_).size(), 3 * (base::kLogMessageMaxBytes + 64));
  EXPECT_NE(written[0].find("] [ERROR] Project could not be opened (missing path): project path missing: /home/u/aaa"),
            std::string::npos);
  EXPECT_TRUE(written[0].ends_with("aaa [...]")) << written[0].substr(written[0].size() - 20);
  // Both bytes of the last character must stand before the mark; a cut in the middle would leave a
  // lone \xc3.
  EXPECT_TRUE(written[1].ends_with("\xc3\xa9 [...]"));
  EXPECT_TRUE(written[2].ends_with("xxx"));
}

TEST(SessionLogPath, TheLogAndItsFolderArePrivate) {
  TempDir temp;
  // Under this mask, files and folders made with the usual default modes would be readable by
  // everyone, so the private modes below must come from the logging code. The mask belongs to the
  // whole process and is put back right after the call.
  const mode_t saved = ::umask(022);
  core::start_session_log(temp / "reelvane" / "logs");
  ::umask(saved);
  base::clear_session_log_path();
  const auto folder = std::filesystem::status(temp / "reelvane" / "logs").permissions();
  const auto file = std::filesystem::status(temp / "reelvane" / "logs" / "reelvane.log").permissions();
  EXPECT_EQ(folder, std::filesystem::perms::owner_all);
  EXPECT_EQ(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(SessionLogPath, EntriesBeforeThePathIsSetAreDroppedNotQueued) {
  TempDir temp;
  const auto log = temp / "reelvane.log";
  base::clear_session_log_path();
  // With no path set, the entry is gone for good; setting the path later does not bring it back.
  base::append_log("INFO", "too early");
  base::set_session_log_path(log);
  base::append_log("INFO", "in time");
  base::clear_session_log_path();
  const std::string text = read_file(log);
  EXPECT_EQ(text.find("too early"), std::string::npos);
  EXPECT_NE(text.find("in time"), std::string::npos);
}

TEST(SessionLogPath, MissingFolderDropsTheLineSilentlyAndLaterLinesAreTriedAgain) {
  TempDir temp;
  const auto log = temp / "absent" / "reelvane.log";
  base::set_session_log_path(log);
  base::append_log("INFO", "lost");
  // Writing an entry must not create the folder; that is left to start_session_log.
  EXPECT_FALSE(std::filesystem::exists(temp / "absent"));
  std::filesystem::create_directories(temp / "absent");
  base::append_log("INFO", "kept");
  base::clear_session_log_path();
  const std::string text = read_file(log);
  EXPECT_EQ(text.find("lost"), std::string::npos);
  EXPECT_TRUE(text.ends_with("] [INFO] kept\n")) << text;
}

TEST_F(SessionLog, ChildStderrSplitsCrlfLinesAndKeepsAnEmptyMiddleLine) {
  base::log_child_stderr("transcribe", "first line\r\n\r\nlast line\r\n");
  // Text made only of white space writes nothing, which is why the count below stays at 3.
  base::log_child_stderr("transcribe", " \n\t\r\n ");
  const auto written = lines();
  ASSERT_EQ(written.size(), 3u);
  // The empty middle line keeps its prefix and the space after it.
  const char* expected_tails[] = {"] [STDERR] [transcribe] first line", "] [STDERR] [transcribe] ",
                                  "] [STDERR] [transcribe] last line"};
  for (size_t i = 0; i < 3; ++i) {
    const std::string& tail = expected_tails[i];
    ASSERT_GE(written[i].size(), tail.size());
    // Only the end is compared, because the timestamp in front differs on every run.
    EXPECT_EQ(written[i].substr(written[i].size() - tail.size()), tail);
  }
  EXPECT_EQ(read_file(log_).find('\r'), std::string::npos);
}

TEST_F(SessionLog, TailKeepsTheLast2000Lines) {
  std::string content;
  for (int i = 1; i <= 2500; ++i) content += "line " + std::to_string(i) + "\n";
  write_file(log_, content);
  const std::string tail = core::read_log_tail();
  EXPECT_EQ(tail.rfind("line 501\n", 0), 0u);
  EXPECT_EQ(tail.substr(tail.size() - 9), "line 2500");
  // 2000 lines joined by line feeds have 1999 of them, as the tail carries none at its end.
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 1999);

  content.pop_back();  // same log without its final line feed
  write_file(log_, content);
  EXPECT_EQ(core::read_log_tail(), tail);
}

TEST_F(SessionLog, TailCountsLinesFromTheEndAtTheLimit) {
  struct Case {
    int lines;
    bool final_line_feed;
    bool blank_first;  // the log starts with an empty line
  };
  // The final line feed ends a line and does not start another, so 2000 lines are kept whole with
  // or without it. A blank first line counts as a line: with 2000 more it makes 2001 and is
  // dropped, with 1999 more it makes 2000 and the tail starts with a line feed.
  const Case cases[] = {{1, true, false},    {1999, true, false},  {2000, true, false}, {2000, false, false},
                        {2001, true, false}, {2001, false, false}, {2000, true, true},  {1999, false, true}};
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    if (c.blank_first) lines.emplace_back();
    for (int i = 1; i <= c.lines; ++i) lines.push_back("line " + std::to_string(i));
    std::string content;
    for (size_t i = 0; i < lines.size(); ++i) content += (i > 0 ? "\n" : "") + lines[i];
    if (c.final_line_feed) content += "\n";
    write_file(log_, content);
    const size_t from = lines.size() > 2000 ? lines.size() - 2000 : 0;
    std::string expected;
    for (size_t i = from; i < lines.size(); ++i) expected += (i > from ? "\n" : "") + lines[i];
    EXPECT_EQ(core::read_log_tail(), expected) << c.lines << " lines";
  }
}

TEST_F(SessionLog, TailDropsTheCarriageReturnBeforeEachLineFeed) {
  // The carriage return between b and c is not followed by a line feed and so stays; the blank
  // line stays too.
  write_file(log_, "a\r\nb\rc\r\n\r\nd\r\n");
  EXPECT_EQ(core::read_log_tail(), "a\nb\rc\n\nd");
}

TEST_F(SessionLog, TailOfMissingOrEmptyLogIsEmpty) {
  // The fixture sets only the path, so no file exists yet at this point.
  EXPECT_EQ(core::read_log_tail(), "");
  write_file(log_, "");
  EXPECT_EQ(core::read_log_tail(), "");
}

TEST_F(SessionLog, TailReplacesInvalidBytesInsteadOfDroppingTheLog) {
  write_file(log_, "good line\nbad \xFF byte\n");
  // The byte FF never occurs in valid UTF-8; it becomes U+FFFD, which takes the three bytes EF BF
  // BD.
  EXPECT_EQ(core::read_log_tail(), "good line\nbad \xEF\xBF\xBD byte");
}

TEST_F(SessionLog, ConcurrentWritersNeverInterleaveWithinALine) {
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each writer has its own digit and letter, such as 3 with 200 times "d", so a piece from
      // another writer shows up in the line.
      const std::string message = "writer " + std::to_string(t) + " " + std::string(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) base::append_log("INFO", message);
    });
  }
  for (auto& thread : threads) thread.join();
  const auto written = lines();
  ASSERT_EQ(written.size(), static_cast<size_t>(kThreads * kLines));
  // One captured letter followed by 199 repeats of it matches a run of 200 equal letters and
  // nothing mixed.
  const std::regex whole(R"(\[[^\]]+\] \[INFO\] writer (\d) ([a-h])\2{199})");
  for (const auto& line : written) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
    // The letter must also belong to the digit: writer 3 gives 'a' + 3, which is "d".
    EXPECT_EQ(match[2].str()[0], 'a' + std::stoi(match[1].str()));
  }
}

TEST(LogRotation, RotatesOnlyPastFiveMebibytes) {
  TempDir temp;
  const auto log = temp / "reelvane.log";
  const auto old = temp / "reelvane.log.old";
  write_file(log, std::string(base::kLogRotateBytes, 'x'));
  base::rotate_log_if_large(log);
  EXPECT_TRUE(std::filesystem::exists(log));
  EXPECT_FALSE(std::filesystem::exists(old));

  // An existing old generation must not stop the rotation; the larger log takes its place.
  write_file(old, "older generation");
  write_file(log, std::string(base::kLogRotateBytes + 1, 'y'));
  base::rotate_log_if_large(log);
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(std::filesystem::file_size(old), base::kLogRotateBytes + 1);

  base::rotate_log_if_large(temp / "missing.log");  // no log yet: nothing happens
}

TEST(LogFolder, FallsBackToTheCurrentFolderWithoutARoamingFolder) {
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(core::logs_dir(), "/cfg/reelvane/logs");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  // Without HOME the password database may still name a home folder; only check the tail.
  EXPECT_EQ(core::logs_dir().filename(), "logs");
  EXPECT_EQ(core::logs_dir().parent_path().filename(), "reelvane");
}

}  // namespace
