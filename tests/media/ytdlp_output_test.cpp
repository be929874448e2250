/*
 * Follows yt-dlp output from raw pipe bytes to stored values and emitted events. The first tests
 * cover helpers that judge one line or value by itself: progress, stage, audio language and tail
 * filter. The later ones feed lines to handle_ytdlp_output_line, which writes into the shared
 * cells of an ImportCells and emits stage and progress events that an EventLog collects. The last
 * test runs the pipe reader, which fills the same cells while it gathers the text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "core/events.h"
#include "core/native_events.h"
#include "import_events.h"
#include "media/ytdlp_output.h"

namespace media {
namespace {

// When event is false the line must not parse as progress, and the fields after it are not
// compared.
struct ProgressCase {
  const char* line;
  bool event;
  double percent;
  const char* total;
  const char* speed;
  const char* eta;
};

// Missing, "Unknown", "N/A" and lone "~" values all come out as empty strings, while a "~" before
// a size is joined to it: "~ 300.00MiB" becomes "~300.00MiB". The finished line has a speed but no
// ETA, and its elapsed time must not be taken for one.
TEST(YtdlpOutputTest, ReadsProgressLines) {
  const ProgressCase cases[] = {
      {"[download]  45.3% of  120.50MiB at    2.31MiB/s ETA 00:29", true, 45.3, "120.50MiB", "2.31MiB/s", "00:29"},
      {"[download]  12.0% of ~ 300.00MiB at  1.00MiB/s ETA 04:10 (frag 3/25)", true, 12.0, "~300.00MiB", "1.00MiB/s",
       "04:10"},
      {"[download]   0.0% of Unknown B at Unknown B/s ETA Unknown", true, 0.0, "", "", ""},
      {"[download] 100% of   50.00MiB in 00:00:10 at 5.00MiB/s", true, 100.0, "50.00MiB", "5.00MiB/s", ""},
      {"[download]  50.0% of ~ at N/A ETA ~", true, 50.0, "", "", ""},
      {"[download]  10.0% of", true, 10.0, "", "", ""},
      {"[download] Destination: /tmp/x/video.mp4", false, 0, "", "", ""},
      {"[download] abc% of 3MiB", false, 0, "", "", ""},
      {"[info] 50% of nothing", false, 0, "", "", ""},
  };
  for (const auto& c : cases) {
    const auto progress = parse_download_progress(c.line);
    ASSERT_EQ(progress.has_value(), c.event) << c.line;
    // A rejected line yields an empty optional, which must not be dereferenced below.
    if (!progress) continue;
    EXPECT_DOUBLE_EQ(progress->percent, c.percent) << c.line;
    EXPECT_EQ(progress->total, c.total) << c.line;
    EXPECT_EQ(progress->speed, c.speed) << c.line;
    EXPECT_EQ(progress->eta, c.eta) << c.line;
  }
}

TEST(YtdlpOutputTest, TellsTheStageOfEachLine) {
  EXPECT_EQ(stage_of_line(""), kStageNone);
  EXPECT_EQ(stage_of_line("[youtube] abc: Downloading webpage"), kStageMetadata);
  EXPECT_EQ(stage_of_line("[download] Destination: a.mp4"), kStageDownloading);
  EXPECT_EQ(stage_of_line("[Merger] Merging formats into \"a.mp4\""), kStageMerging);
  EXPECT_EQ(stage_of_line("[VideoRemuxer] Remuxing"), kStageMerging);
  EXPECT_EQ(stage_of_line("[ffmpeg] Fixing"), kStageMerging);
}

// Hyphens survive but underscores are removed, so "pt_BR" becomes "ptBR". The result is cut to 16
// characters: the 20 letters from a to t end at p. If nothing is left, the value is "unknown".
TEST(YtdlpOutputTest, KeepsOnlySafeLettersOfTheAudioLanguage) {
  EXPECT_EQ(audio_language_value("en-US"), "en-US");
  EXPECT_EQ(audio_language_value("pt_BR"), "ptBR");
  EXPECT_EQ(audio_language_value("abcdefghijklmnopqrst"), "abcdefghijklmnop");
  EXPECT_EQ(audio_language_value("NA"), "NA");
  EXPECT_EQ(audio_language_value(""), "unknown");
  EXPECT_EQ(audio_language_value("_/;"), "unknown");
}

// Lines that show a user directory are left out even when they are errors, as are title markers.
// The "[download]" tag alone does not drop a line: destination and percentage lines go, but
// "[download] Got error" stays. Kept lines are trimmed at both ends.
TEST(YtdlpOutputTest, FiltersTheErrorTail) {
  struct Case {
    const char* line;
    const char* kept;  // nullptr: left out
  } cases[] = {
      {"ERROR: [youtube] abc: Video unavailable", "ERROR: [youtube] abc: Video unavailable"},
      {"  WARNING: something \r", "WARNING: something"},
      {"ERROR: unable to open C:\\Users\\x\\a.mp4", nullptr},
      {"ERROR: unable to open /Users/x/a.mp4", nullptr},
      {"ERROR: unable to open /home/x/a.mp4", nullptr},
      {"[download] Destination: a.mp4", nullptr},
      {"[download]  45.3% of 1MiB", nullptr},
      {"[download] Got error", "[download] Got error"},
      {"reelvane_title=Secret", nullptr},
      {"   ", nullptr},
  };
  for (const auto& c : cases) {
    const auto kept = is_ytdlp_tail_line(c.line);
    if (c.kept == nullptr) {
      EXPECT_FALSE(kept) << c.line;
    } else {
      // The fallback text turns a wrongly dropped line into a readable mismatch instead of an
      // access to an empty optional.
      EXPECT_EQ(kept.value_or("(dropped)"), c.kept);
    }
  }
}

using EventLog = media_testing::ImportEventLog;

// Allocates each cell, because the line handler writes through these pointers. Copies of the
// returned struct share the same cells.
ImportCells fresh_cells() {
  ImportCells cells;
  cells.reported_path = std::make_shared<LockedCell<std::optional<std::string>>>();
  cells.title = std::make_shared<LockedCell<std::string>>();
  cells.duration = std::make_shared<LockedCell<double>>(0.0);
  // The clock's epoch serves as a recognisable "no activity yet" value, which the marker test
  // compares against.
  cells.last_activity =
      std::make_shared<LockedCell<std::chrono::steady_clock::time_point>>(std::chrono::steady_clock::time_point());
  cells.stage = std::make_shared<LockedCell<std::uint8_t>>(kStageNone);
  return cells;
}

// Five lines give six events, because the first download line both raises the stage and reports
// progress. The order is metadata, downloading, 45.3, 46.0, merging, 100; the second download line
// adds no stage event.
TEST(YtdlpOutputTest, LinesRaiseTheStageOnceAndEmitProgressAfterIt) {
  EventLog log;
  const auto cells = fresh_cells();
  handle_ytdlp_output_line("[generic] x: Requesting header", cells);
  handle_ytdlp_output_line("[download]  45.3% of  120.50MiB at    2.31MiB/s ETA 00:29", cells);
  handle_ytdlp_output_line("[download]  46.0% of  120.50MiB at    2.31MiB/s ETA 00:28", cells);
  handle_ytdlp_output_line("[Merger] Merging formats", cells);
  handle_ytdlp_output_line("[download] 100% of 120.50MiB", cells);
  const auto events = log.events();
  // Stops the test here on a wrong count, since the indexes below would otherwise run past the
  // end.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].second.find("stage")->as_string(), "metadata");
  EXPECT_EQ(events[1].second.find("stage")->as_string(), "downloading");
  EXPECT_EQ(events[2].first, core::kOnlineDownloadProgressEvent);
  EXPECT_DOUBLE_EQ(events[2].second.find("percent")->as_double(), 45.3);
  EXPECT_EQ(events[2].second.find("eta")->as_string(), "00:29");
  EXPECT_EQ(events[4].second.find("stage")->as_string(), "merging");
  EXPECT_EQ(events[3].first, core::kOnlineDownloadProgressEvent);
  EXPECT_EQ(events[5].first, core::kOnlineDownloadProgressEvent);  // progress after merging does not lower the stage
  EXPECT_EQ(cells.stage->get(), kStageMerging);
}

// "inf" parses as a number, unlike "abc", so the line still counts as progress. JSON has no
// infinity, so the percent has to be sent as null. The first of the two events is the stage
// change.
TEST(YtdlpOutputTest, NonFinitePercentGoesOutAsNull) {
  EventLog log;
  const auto cells = fresh_cells();
  handle_ytdlp_output_line("[download] inf% of 1MiB", cells);
  const auto events = log.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[1].second.find("percent")->is_null());
}

TEST(YtdlpOutputTest, MarkersFillTheirCellsAndBlankLinesChangeNothing) {
  const auto cells = fresh_cells();
  // A blank line must not refresh last_activity either, so it does not count as a sign of
  // progress.
  handle_ytdlp_output_line("   ", cells);
  EXPECT_EQ(cells.stage->get(), kStageNone);
  EXPECT_EQ(cells.last_activity->get(), std::chrono::steady_clock::time_point());

  // The trailing space is trimmed but the double space inside the title is kept.
  handle_ytdlp_output_line("reelvane_title=A  title ", cells);
  EXPECT_EQ(cells.title->get(), "A  title");
  EXPECT_NE(cells.last_activity->get(), std::chrono::steady_clock::time_point());
  // A doubled marker is stripped completely, and the later title replaces the earlier one.
  handle_ytdlp_output_line("reelvane_title=reelvane_title=Second", cells);
  EXPECT_EQ(cells.title->get(), "Second");
  handle_ytdlp_output_line("reelvane_duration=NA", cells);
  EXPECT_EQ(cells.duration->get(), 0.0);
  handle_ytdlp_output_line("reelvane_duration=212.0", cells);
  EXPECT_EQ(cells.duration->get(), 212.0);
  // An empty path is stored as a present but empty string, which differs from the initial state of
  // no path reported.
  handle_ytdlp_output_line("reelvane_filepath=", cells);
  EXPECT_EQ(cells.reported_path->get(), std::optional<std::string>(""));
  handle_ytdlp_output_line("reelvane_filepath=/x/y.mp4", cells);
  EXPECT_EQ(cells.reported_path->get(), std::optional<std::string>("/x/y.mp4"));
}

TEST(YtdlpOutputTest, PipeReaderKeepsEveryLineAndReplacesBadBytes) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string written = "reelvane_title=Caf\xC3\xA9\r\n\n  \nbad \xFF byte\nlast line without feed";
  // The short text fits in the pipe's buffer, so writing it before anything reads does not block.
  // The write end is closed next because the reader needs end of file to finish.
  ASSERT_EQ(::write(fds[1], written.data(), written.size()), static_cast<ssize_t>(written.size()));
  ::close(fds[1]);
  const auto cells = fresh_cells();
  // The read end is handed over to UniqueFd, so the test does not close it itself.
  const std::string collected = read_ytdlp_pipe(platform::UniqueFd(fds[0]), cells);
  // Byte FF is never valid in UTF-8 and becomes the replacement character EF BF BD, while the
  // valid pair C3 A9 is untouched. Carriage returns are removed, blank lines stay, and the
  // unfinished last line gains a line feed.
  EXPECT_EQ(collected, "reelvane_title=Caf\xC3\xA9\r\n\n  \nbad \xEF\xBF\xBD byte\nlast line without feed\n");
  EXPECT_EQ(cells.title->get(), "Caf\xC3\xA9");
}

}  // namespace
}  // namespace media
