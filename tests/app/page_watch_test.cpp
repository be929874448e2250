/*
 * Checks how the application reacts when the page's process ends: whether the interface is loaded
 * again, which reason is given, and what the user is told once loading stops. CrashCount remembers
 * recent crashes, after_process_end consults it together with the application's state, and
 * crash_loop_message words the question that follows too many crashes. Time is passed in as a
 * value, so the tests cover minutes without waiting. Order matters within a case, since
 * may_reload_after_crash both records a crash and answers for it.
 */
#include "app/page_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace app {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// The window is 60 seconds and its far edge is open: with crashes at 0, 30 and 59 the third finds
// two others and is refused, while at 60 the first is exactly a minute old, no longer counts, and
// the load is allowed.
TEST(CrashCount, TheThirdCrashWithinAMinuteStopsTheLoads) {
  struct Case {
    const char* what;
    std::vector<int> crash_seconds;  // when the page's process crashed, in seconds from the first crash
    std::vector<bool> loads;         // whether each crash may load the interface again
  };
  // In the last row the crash at 100 finds those at 50 and 55 still inside the minute, so it is
  // the third and asks. At 116 those two are 66 and 61 seconds old and only the one at 100
  // remains, so loading is allowed again.
  const Case cases[] = {
      {"one crash", {0}, {true}},
      {"two at once", {0, 0}, {true, true}},
      {"three at once", {0, 0, 0}, {true, true, false}},
      {"three within the minute", {0, 30, 59}, {true, true, false}},
      {"the first has left the minute", {0, 30, 60}, {true, true, true}},
      {"one a minute", {0, 60, 120, 180}, {true, true, true, true}},
      {"every later crash within the minute asks too", {0, 1, 2, 3, 4}, {true, true, false, false, false}},
      // A crash that asked still counts: one more within the minute of the two before asks again.
      {"after asking", {0, 50, 55, 100, 116}, {true, true, false, false, true}},
  };
  const Clock::time_point start{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The loop reads loads by the index of the crash, so a row with lists of unequal length has to
    // stop here.
    ASSERT_EQ(c.crash_seconds.size(), c.loads.size());
    // Each row starts with an empty count; crashes carried over from the row before would change
    // its answers.
    CrashCount count;
    for (size_t i = 0; i < c.crash_seconds.size(); ++i) {
      EXPECT_EQ(count.may_reload_after_crash(start + seconds(c.crash_seconds[i])), c.loads[i])
          << "crash " << i << " at " << c.crash_seconds[i] << " s";
    }
  }
}

TEST(AfterProcessEnd, DecidesTheReasonAndWhatFollows) {
  using End = platform::PageProcessEnd;
  using Then = AfterProcessEnd;
  struct Case {
    const char* what;
    End why;
    ProcessEndState state;
    int crashes_before;  // crashes counted a second before
    // Empty when no reload is to be reported, as happens once the application itself is ending.
    std::optional<PageReload> reason;
    Then then;
    bool counted;  // the end counts as a crash
  };
  // The states name only the members that differ from the defaults, and the default state is the
  // ordinary one in which a crash leads to a reload.
  const ProcessEndState wanted{};
  const ProcessEndState by_watch{.ended_by_watch = true};
  const ProcessEndState asking{.asking = true};
  const ProcessEndState ending{.wanted = false};
  const ProcessEndState ending_by_watch{.wanted = false, .ended_by_watch = true};
  const Case cases[] = {
      {"a crash", End::Crashed, wanted, 0, PageReload::Crashed, Then::ReloadLater, true},
      {"a second crash", End::Crashed, wanted, 1, PageReload::Crashed, Then::ReloadLater, true},
      {"the third crash asks", End::Crashed, wanted, 2, PageReload::Crashed, Then::Ask, true},
      {"memory exceeded is a crash", End::ExceededMemory, wanted, 2, PageReload::Crashed, Then::Ask, true},
      {"ended by the watch", End::EndedByApplication, by_watch, 2, PageReload::Unresponsive, Then::ReloadLater, false},
      {"ended by the application, not the watch", End::EndedByApplication, wanted, 2, PageReload::Crashed,
       Then::ReloadLater, false},
      // The watch had asked for the end, but the process crashed first.
      {"a crash while the watch ends it", End::Crashed, by_watch, 0, PageReload::Crashed, Then::ReloadLater, true},
      {"a crash while the message is up", End::Crashed, asking, 2, PageReload::Crashed, Then::Nothing, false},
      {"while the application ends", End::Crashed, ending, 2, std::nullopt, Then::Nothing, false},
      {"ended by the watch while the application ends", End::EndedByApplication, ending_by_watch, 0, std::nullopt,
       Then::Nothing, false},
  };
  const Clock::time_point start{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CrashCount crashes;
    // The answers are ignored here; the calls only fill the count. With two earlier crashes, the
    // end judged a second later is the third if it counts as a crash.
    for (int i = 0; i < c.crashes_before; ++i) crashes.may_reload_after_crash(start);
    const ProcessEndOutcome outcome = after_process_end(c.why, c.state, crashes, start + seconds(1));
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_EQ(outcome.then, c.then);
    // A minute on, the earlier crashes have left the window; a counted end leaves one load fewer before asking.
    CrashCount later = crashes;
    // The earlier crashes at 0 are exactly 60 seconds old at this moment and drop out, while an
    // end counted at 1 second is 59 seconds old and stays.
    const Clock::time_point minute_on = start + seconds(60);
    int loads = 0;
    while (later.may_reload_after_crash(minute_on)) ++loads;
    // With a limit of 3, an empty window allows two loads before the third is refused, and a
    // window that holds the counted end allows only one. This shows whether the end was counted
    // without looking inside CrashCount.
    EXPECT_EQ(loads, c.counted ? kCrashesBeforeAsking - 2 : kCrashesBeforeAsking - 1);
  }
}

// The texts are compared whole, so a change of wording in crash_loop_message has to be made here
// too.
TEST(CrashLoopMessage, SaysWhatTheQuitDoesWithTheOpenProject) {
  const auto open = [](bool untitled, std::string name, bool dirty, bool recovered) {
    projects::OpenProjectNote note;
    note.project.untitled = untitled;
    note.project.name = std::move(name);
    note.dirty = dirty;
    note.recovered = recovered;
    return std::optional(note);
  };
  const std::string head = "Reelvane's window keeps stopping unexpectedly, so it was not loaded again.\n\n";
  // Shared by two rows: an untitled project is described as kept when it has changes, and also
  // when it was recovered and has not changed since, where dirty alone would suggest there is
  // nothing to keep.
  const std::string untitled_kept =
      "Try again, or quit: your untitled project is kept with its changes and offered back at the next start.";
  // The name with braces has to appear in the message exactly as it is, between curly quotes, and
  // not be taken for a placeholder.
  const struct {
    const char* what;
    std::optional<projects::OpenProjectNote> open;
    std::string says;
  } cases[] = {
      {"nothing open", std::nullopt, "Try again, or quit."},
      {"a clean untitled project", open(true, "Untitled", false, false),
       "Try again, or quit: your project has no unsaved changes."},
      {"a clean saved project", open(false, "Talk", false, false),
       "Try again, or quit: your project has no unsaved changes."},
      {"a changed untitled project", open(true, "Untitled", true, false), untitled_kept},
      {"a recovered untitled project, unchanged since", open(true, "Untitled", false, true), untitled_kept},
      {"a changed saved project", open(false, "Talk {1}", true, false),
       "Try again, or quit: the unsaved changes to \u201cTalk {1}\u201d are kept. It opens again with them at the "
       "next start, still marked as changed, and its file stays as it was until you save."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(crash_loop_message(c.open), head + c.says);
  }
}

}  // namespace
}  // namespace app
