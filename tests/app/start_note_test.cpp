/*
 * Checks the small text note that decides whether the next start paints the Home screen or the
 * sign-in screen. Contents are judged once as a string and once through a file, and both ways must
 * agree. Later tests write the note, directly and through the page's command, then follow it into
 * the recent projects, the window's glows and the page script. What does not match the format
 * exactly reads as signed out. The last test points an environment variable at its own temporary
 * folder, because the calls without a path find the note through it.
 */
#include "app/start_note.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/context.h"
#include "model/json_writer.h"
#include "platform/env_store.h"
#include "projects/recents.h"
#include "support/command_call.h"
#include "support/temp_dir.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;

TEST(StartNote, GivesTheAddressOfASignedInNoteOnlyWhenItsLineIsAWellFormedAddress) {
  // 64 + 1 + 189 = 254: both the local part and the whole address sit at their limits here. One
  // more "b" breaks the total alone, while 65 "a"s with "@b" make just 67 bytes and so break the
  // local part's limit alone.
  const std::string longest = std::string(64, 'a') + "@" + std::string(189, 'b');  // 254 bytes
  // The non-ASCII literals are split before "cher" because a hex escape takes in the hex digits
  // that follow it, and "c" is one.
  const struct {
    // A std::string, so that a NUL byte can be part of the contents. That row gives its length by
    // hand: 10 for the first line, 3 for "sam", 1 for the NUL, 12 for "@example.com" and 1 for the
    // line end make 27.
    std::string contents;
    StartScreen screen;
    // Empty for a signed-out note and also for a signed-in note without an address line, so the
    // screen has to be compared too.
    std::string address;
  } cases[] = {
      {"signed-in\nsam@example.com\n", StartScreen::Home, "sam@example.com"},
      {"signed-in\nx@localhost\n", StartScreen::Home, "x@localhost"},
      {"signed-in\nj\xC3\xB6rg@b\xC3\xBC"
       "cher.example\n",
       StartScreen::Home,
       "j\xC3\xB6rg@b\xC3\xBC"
       "cher.example"},
      {"signed-in\n" + longest + "\n", StartScreen::Home, longest},
      {"signed-in\n", StartScreen::Home, ""},
      // Anything else is no note: signed out, no address.
      {"signed-in\n" + longest + "b\n", StartScreen::SignIn, ""},                // 255 bytes
      {"signed-in\n" + std::string(65, 'a') + "@b\n", StartScreen::SignIn, ""},  // the local part too long
      {"signed-in\nsam@example.com", StartScreen::SignIn, ""},                   // no line end: torn
      {"signed-in\nsam@example.com\n\n", StartScreen::SignIn, ""},
      {"signed-in\nsam@example.com\nsignal@example.com\n", StartScreen::SignIn, ""},
      {"signed-in\nsam@example.com\r\n", StartScreen::SignIn, ""},
      {"signed-out\nsam@example.com\n", StartScreen::SignIn, ""},
      {"signed-in\nsam\n", StartScreen::SignIn, ""},
      {"signed-in\n@example.com\n", StartScreen::SignIn, ""},
      {"signed-in\nsam@\n", StartScreen::SignIn, ""},
      {"signed-in\nsam@@example.com\n", StartScreen::SignIn, ""},
      {"signed-in\nsam@a@example.com\n", StartScreen::SignIn, ""},
      {"signed-in\nsam@.example.com\n", StartScreen::SignIn, ""},
      {"signed-in\nsam@example.com.\n", StartScreen::SignIn, ""},
      {"signed-in\nsam@example..com\n", StartScreen::SignIn, ""},
      {"signed-in\nsam smith@example.com\n", StartScreen::SignIn, ""},
      {"signed-in\nsam\t@example.com\n", StartScreen::SignIn, ""},
      {std::string("signed-in\nsam\0@example.com\n", 27), StartScreen::SignIn, ""},
      {"signed-in\nsam\x7F@example.com\n", StartScreen::SignIn, ""},
      {"signed-in\nsam\xFF@example.com\n", StartScreen::SignIn, ""},  // no UTF-8
      {"signed-in\n<b>sam</b>\n", StartScreen::SignIn, ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const StartNote note = start_note_of(c.contents);
    EXPECT_EQ(note.screen, c.screen) << c.contents;
    EXPECT_EQ(note.address, c.address) << c.contents;
    // The same path serves each round, so every file read sees the contents just written over the
    // previous case.
    const fs::path file = dir / "note";
    testing_support::write_file(file, c.contents);
    const StartNote read = read_whole_start_note(file);
    EXPECT_EQ(read.screen, c.screen) << c.contents;
    EXPECT_EQ(read.address, c.address) << c.contents;
  }
}

TEST(StartNote, OnlyTheSignedInLineExactlyNamesHome) {
  // The match is on bytes: letter case, a leading space, a carriage return or a second line end
  // each turn the note into a signed-out one. The two rows with a NUL give their lengths, 11 and
  // 10, since a plain literal would end at the NUL.
  const struct {
    std::string contents;
    StartScreen screen;
  } cases[] = {
      {"signed-in\n", StartScreen::Home},
      {"signed-out\n", StartScreen::SignIn},
      {"", StartScreen::SignIn},
      {"signed-in", StartScreen::SignIn},  // no line end: a torn write
      {"signed-in\n\n", StartScreen::SignIn},
      {"signed-in\r\n", StartScreen::SignIn},
      {" signed-in\n", StartScreen::SignIn},
      {"Signed-In\n", StartScreen::SignIn},
      {"signed-in\nsigned-out\n", StartScreen::SignIn},
      {std::string("signed-in\n\0", 11), StartScreen::SignIn},
      {std::string("signed\0in\n", 10), StartScreen::SignIn},
      {"home\n", StartScreen::SignIn},
      {"true\n", StartScreen::SignIn},
      {"{\"signed_in\":true}", StartScreen::SignIn},
      {"\xEF\xBB\xBFsigned-in\n", StartScreen::SignIn},  // a byte-order mark
  };
  TempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(start_screen_of_note(c.contents), c.screen) << c.contents;
    const fs::path file = dir / "note";
    testing_support::write_file(file, c.contents);
    EXPECT_EQ(read_start_note(file), c.screen) << c.contents;
  }
}

TEST(StartNote, WhatIsNoNoteFileReadsAsSignedOut) {
  TempDir dir;
  // Starts with a valid first line, but 64 spaces without a line end follow, 74 bytes in all. A
  // reader that looked at the first line alone would wrongly answer Home.
  testing_support::write_file(dir / "long", "signed-in\n" + std::string(64, ' '));
  testing_support::write_file(dir / "huge", "signed-in\n" + std::string(1 << 20, 'x'));
  fs::create_directory(dir / "folder");
  // /dev/zero has no end, so a reader that went on until end of file would not return.
  fs::create_symlink("/dev/zero", dir / "device");
  // Opening a FIFO for reading normally blocks until some process opens it for writing, and none
  // does here.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // a FIFO without a writer must not hold the start
  testing_support::write_file(dir / "target", "signed-in\n");
  fs::create_symlink(dir / "missing-target", dir / "dangling");
  // "missing" is the one name not created above; "dangling" exists as a link, but its target does
  // not.
  for (const char* name : {"missing", "long", "huge", "folder", "device", "fifo", "dangling"}) {
    EXPECT_EQ(read_start_note(dir / name), StartScreen::SignIn) << name;
  }
  // The counter-check: an ordinary file in the same folder does read as Home, so the refusals
  // above come from what those entries are and not from the folder.
  EXPECT_EQ(read_start_note(dir / "target"), StartScreen::Home);
}

TEST(StartNote, IsWrittenWholeInAPrivateFolderAndReadBack) {
  TempDir dir;
  // Neither "data" nor "Reelvane" exists yet, so the first write has to create both folders.
  const fs::path file = dir / "data" / "Reelvane" / "start-screen";
  ASSERT_TRUE(write_start_note(file, true).ok());
  EXPECT_EQ(read_file(file), "signed-in\n");
  EXPECT_EQ(read_start_note(file), StartScreen::Home);
  // The mask keeps the nine read, write and execute bits. Equality with owner_all means mode 0700:
  // group and others get nothing.
  EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_TRUE(write_start_note(file, false).ok());
  EXPECT_EQ(read_file(file), "signed-out\n");
  EXPECT_EQ(read_start_note(file), StartScreen::SignIn);
  // Nothing but the note is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
  // With the address when it is one; without it when it is not, or when signed out.
  const struct {
    bool signed_in;
    // An address that fails the check is dropped, and the signed-in state is still written. Were
    // the second row's text copied as it stands, the note would gain a third line and read back as
    // signed out.
    std::string address;
    std::string note;
  } writes[] = {
      {true, "sam@example.com", "signed-in\nsam@example.com\n"},
      {true, "sam@example.com\nsigned-out", "signed-in\n"},
      {true, "no address", "signed-in\n"},
      {true, std::string(300, 'a') + "@b", "signed-in\n"},
      {false, "sam@example.com", "signed-out\n"},
  };
  for (const auto& w : writes) {
    // Each round replaces the note of the round before, so a longer note must leave no tail behind
    // a shorter one.
    ASSERT_TRUE(write_start_note(file, w.signed_in, w.address).ok()) << w.address;
    EXPECT_EQ(read_file(file), w.note) << w.address;
  }
  // A damaged note is written over.
  testing_support::write_file(file, "signed-in\ngarbage");
  ASSERT_TRUE(write_start_note(file, true).ok());
  EXPECT_EQ(read_file(file), "signed-in\n");
}

TEST(StartNote, ThePageWritesItThroughItsCommandAndTheNextStartPaintsAndTellsItsScreen) {
  TempDir dir;
  // Kept so that the end of the test can put the variable back; an empty optional means it was not
  // set at all.
  const std::optional<std::string> saved = platform::env_get("REELVANE_RECOVERY_BASE");
  platform::env_set("REELVANE_RECOVERY_BASE", dir.path().string());
  const fs::path file = dir / "Reelvane" / "start-screen";
  EXPECT_EQ(start_note_path(), file);
  // No note has been written yet, and a missing file counts as signed out.
  EXPECT_EQ(read_start_note(), StartScreen::SignIn);

  const struct {
    // The rows build on each other: a refused call must leave the note of the row before it, so
    // their order matters.
    model::JsonValue args;
    bool ok;
    // Empty where the wording of the answer is not compared; the ok flag and the file are checked
    // even then.
    std::string text;  // the answer
    std::string note;  // the file afterwards
  } calls[] = {
      {testing_support::json_args({{"signedIn", model::JsonValue(true)}}), true, "null", "signed-in\n"},
      // What is no state leaves the note as it was.
      {testing_support::json_args({{"signedIn", model::JsonValue("yes")}}), false, "", "signed-in\n"},
      {model::JsonValue::object(), false,
       "invalid args `signedIn` for command `note_sign_in_state`: command note_sign_in_state missing required key "
       "signedIn",
       "signed-in\n"},
      {testing_support::json_args({{"signedIn", model::JsonValue(false)}}), true, "null", "signed-out\n"},
      {testing_support::json_args({{"signedIn", model::JsonValue(true)}}), true, "null", "signed-in\n"},
      {testing_support::json_args({{"signedIn", model::JsonValue(true)}, {"address", model::JsonValue("a@b.example")}}),
       true, "null", "signed-in\na@b.example\n"},
      {testing_support::json_args({{"signedIn", model::JsonValue(true)}, {"address", model::JsonValue(7)}}), false, "",
       "signed-in\na@b.example\n"},
      {testing_support::json_args({{"signedIn", model::JsonValue(true)}, {"address", model::JsonValue("bad")}}), true,
       "null", "signed-in\n"},
      {testing_support::json_args({{"signedIn", model::JsonValue(true)}, {"address", model::JsonValue("a@b.example")}}),
       true, "null", "signed-in\na@b.example\n"},
  };
  for (const auto& call : calls) {
    const core::CommandAnswer answer = testing_support::call_command("note_sign_in_state", call.args);
    EXPECT_EQ(answer.ok, call.ok) << answer.text;
    if (!call.text.empty()) {
      EXPECT_EQ(answer.text, call.text);
    }
    EXPECT_EQ(read_file(file), call.note);
  }
  EXPECT_EQ(read_start_note(), StartScreen::Home);

  // What each note gives the window to paint and the page to show: Home's with the recent projects that Home lists,
  // whose names are the person's own text, given to the page as they stand.
  const fs::path project = dir / "Talk.reelvane";
  testing_support::write_file(project, "{}");
  // The name holds what could upset a script or a template: quotes, a closing script tag, an HTML
  // entity, the line separator U+2028 and both of the script's fill-in keys.
  const std::string name = "Talk \"@SETTINGS@\" </script> <b>&amp;</b> \xE2\x80\xA8 @START_HOME@";
  ASSERT_TRUE(projects::touch_recent_project(project, name, std::nullopt).ok());
  const auto listed = projects::recent_projects_json(projects::load_recent_projects());
  ASSERT_TRUE(listed.ok());
  // Built from the project list as loaded, so it follows whatever fields and times that list
  // holds.
  const std::string start_home =
      "{\"recentProjects\":" + model::to_json_text(*listed) + ",\"address\":\"a@b.example\"}";
  EXPECT_EQ(start_home_json(StartScreen::Home, read_whole_start_note().address), start_home);
  // Text that is no address becomes null in the JSON, while the projects are still given.
  EXPECT_EQ(start_home_json(StartScreen::Home, "<b>"),
            "{\"recentProjects\":" + model::to_json_text(*listed) + ",\"address\":null}");
  EXPECT_EQ(start_home_json(StartScreen::SignIn), "null");
  const auto home = generate_app_context("", "", false, {}, read_start_note(), read_whole_start_note().address);
  ASSERT_TRUE(home.ok()) << home.error();
  // Home gets a single glow measured in shares; the sign-in screen further down gets as many as
  // start_page_glows() returns.
  ASSERT_EQ(home->window.background_glows.size(), 1u);
  EXPECT_TRUE(home->window.background_glows[0].in_shares);
  EXPECT_NE(home->window.page_script.find("startScreen: \"home\""), std::string::npos);
  EXPECT_NE(home->window.page_script.find("START_HOME = " + start_home + ";"), std::string::npos);
  // Nothing else of the script is left unfilled, and the name's look-alikes of its keys are not filled.
  for (const char* key : {"@SETTINGS@", "@START_HOME@"}) {
    const std::string& script = home->window.page_script;
    // The first and last hits are the same place when a key occurs once. The name carries each key
    // once, and lies after "START_HOME = ", so that one hit is the name's own text.
    EXPECT_EQ(script.find(key), script.rfind(key)) << key;
    EXPECT_GT(script.find(key), script.find("START_HOME = ")) << key;
  }
  // Called without a screen or an address, the context falls back to the sign-in page, and
  // START_HOME is null.
  const auto sign_in = generate_app_context("", "", false);
  ASSERT_TRUE(sign_in.ok()) << sign_in.error();
  EXPECT_EQ(sign_in->window.background_glows.size(), start_page_glows().size());
  EXPECT_NE(sign_in->window.page_script.find("startScreen: \"sign-in\""), std::string::npos);
  EXPECT_NE(sign_in->window.page_script.find("START_HOME = null;"), std::string::npos);

  // Set and unset are told apart here, since an empty value would not be the same as no variable
  // for what runs later in this process.
  if (saved)
    platform::env_set("REELVANE_RECOVERY_BASE", *saved);
  else
    platform::env_unset("REELVANE_RECOVERY_BASE");
}

}  // namespace
}  // namespace app
