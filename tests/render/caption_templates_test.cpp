// User caption styles: slugs, the save and import rules with their exact texts and what they leave on disk,
// the strict reader, the file layout, listing, export, and the commands as the interface calls them.

#include "render/caption_templates.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "model/json_reader.h"
#include "model/record.h"
#include "support/command_call.h"
#include "support/temp_dir.h"

namespace render {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Exercises a store that keeps each caption style as a JSON file named after its slug, from making
// the slug to saving, importing, listing and exporting. The fixture builds a new store object for
// each call over one temporary folder, so whatever a later call sees has gone through the disk.
// Its clock always returns this value, which lets times be compared exactly. The save and import
// tables run in order, and their cases build on the files left by earlier ones. The last test
// takes the command route instead, with the folder found through XDG_DATA_HOME.
constexpr std::int64_t kNow = 1'760'000'000;

std::set<std::string> files_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  // With the error code passed in, a folder that does not exist gives an empty set instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
  return names;
}

// Fills in only what a save requires; version, times and params keep the record's defaults.
CustomTemplate style(std::string slug, std::string name, std::string base = "karaoke") {
  CustomTemplate made;
  made.slug = std::move(slug);
  made.name = std::move(name);
  made.base_template = std::move(base);
  return made;
}

class CaptionTemplateStoreTest : public ::testing::Test {
 protected:
  fs::path folder() const { return temp_ / "caption-templates"; }
  CaptionTemplateStore store() const {
    // The clock is passed in as a function, so created and updated times are known in advance.
    return CaptionTemplateStore(folder(), [] { return kNow; });
  }
  TempDir temp_;
};

TEST(CaptionTemplateSlugs, SlugifyKeepsAsciiLettersAndDigitsAndJoinsTheRestWithSingleDashes) {
  // Every run of other characters becomes one dash, and dashes at either end are dropped. The two
  // bytes of "Ü" therefore vanish from "Ünder", while the four bytes of the emoji between "x1" and
  // "y" leave a single dash. A name without ASCII letters or digits gives an empty slug, which
  // callers have to handle.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"My Style #2!", "my-style-2"},
      {"  Neon__Glow  ", "neon-glow"},
      {"Ünder", "nder"},
      {"ÄÖÜ", ""},
      {"Karaoke 2", "karaoke-2"},
      {"a--b", "a-b"},
      {"---", ""},
      {"x1\xf0\x9f\x98\x80y", "x1-y"},
      {"../x", "x"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(slugify_template_name(name), slug) << name;
}

TEST(CaptionTemplateSlugs, OnlyLowerCaseLettersDigitsAndDashesNameAFile) {
  // This check refuses and never repairs: "A" is invalid here, although slugify would turn it into
  // "a". The length limit is inclusive, so 200 characters pass and 201 do not.
  const std::pair<std::string, bool> cases[] = {
      {"karaoke-2", true},
      {"a", true},
      {std::string(200, 'a'), true},
      {std::string(201, 'a'), false},
      {"", false},
      {"../x", false},
      {"a/b", false},
      {"a\\b", false},
      {"A", false},
      {" a", false},
      {"a.json", false},
      {"..", false},
  };
  for (const auto& [slug, valid] : cases) EXPECT_EQ(is_valid_template_slug(slug), valid) << slug;
}

TEST_F(CaptionTemplateStoreTest, AMissingFolderListsNothingFindsNothingAndDeletesNothing) {
  EXPECT_TRUE(store().list().empty());
  EXPECT_EQ(store().get("mine").error(), "Template not found: mine");
  EXPECT_EQ(store().export_to("mine", temp_ / "out.json").error(), "Template not found: mine");
  // Deleting a style that is not there counts as success, so a repeated delete does no harm.
  EXPECT_TRUE(store().remove("mine").ok());
  // Reading and deleting must not create the folder; it appears with the first save below.
  EXPECT_FALSE(fs::exists(folder()));
  write_file(temp_ / "blocker", "");
  // The parent is a plain file, so creating the folder fails. The name "!!!" would be refused as
  // well, so this error also shows that the folder is created before a slug is made from the name.
  EXPECT_EQ(CaptionTemplateStore(temp_ / "blocker" / "sub").save(style("", "!!!")).error(),
            "create templates dir: Not a directory (os error 20)");
  ASSERT_TRUE(store().save(style("", "Mine")).ok());
  EXPECT_EQ(files_in(folder()), std::set<std::string>{"mine.json"});
}

TEST_F(CaptionTemplateStoreTest, SaveRulesAndWhatTheyLeaveOnDisk) {
  ASSERT_TRUE(store().save(style("", "Taken")).ok());
  struct Case {
    CustomTemplate sent;
    std::string error;  // empty: saved
    std::set<std::string> files_after;
  };
  // Order matters, because each file set includes what earlier cases saved. "TAKEN" comes without
  // a slug, gets "taken" and collides; "Renamed" brings the slug "taken" and so updates that file.
  // The built-in rule looks at the slug but quotes the name, which is why "Mine" is refused under
  // neon-coast-pop. A sent slug with no file behind it, "deleted-before", is simply saved.
  const Case cases[] = {
      {style("", "   "), "Template name can't be empty.", {"taken.json"}},
      {style("", "Name", " \t"), "Base template is required.", {"taken.json"}},
      {style("", "!!!"), "Template name must contain at least one alphanumeric character.", {"taken.json"}},
      {style("", "Karaoke"),
       "\"Karaoke\" is the name of a built-in caption style. Pick a different name.",
       {"taken.json"}},
      {style("neon-coast-pop", "Mine"),
       "\"Mine\" is the name of a built-in caption style. Pick a different name.",
       {"taken.json"}},
      {style("", "TAKEN"),
       "A caption style named \"TAKEN\" already exists. Pick a different name or delete the existing one first.",
       {"taken.json"}},
      {style("../escape", "Escape"), invalid_slug_text("../escape"), {"taken.json"}},
      {style(" spaced ", "Spaced"), invalid_slug_text(" spaced "), {"taken.json"}},
      {style("Upper", "Upper"), invalid_slug_text("Upper"), {"taken.json"}},
      {style("", "Karaoke 2"), "", {"taken.json", "karaoke-2.json"}},
      {style("taken", "Renamed"), "", {"taken.json", "karaoke-2.json"}},  // an update of the existing style
      {style("deleted-before", "Back"), "", {"taken.json", "karaoke-2.json", "deleted-before.json"}},
  };
  for (const auto& c : cases) {
    auto saved = store().save(c.sent);
    EXPECT_EQ(saved.ok() ? "" : saved.error(), c.error) << c.sent.name;
    // The folder is compared after refusals too, so a refused save that left a file behind would
    // show up here.
    EXPECT_EQ(files_in(folder()), c.files_after) << c.sent.name;
  }
  // Renaming changes the name inside the file only; the slug, and with it the file name, stays the
  // same.
  EXPECT_EQ(store().get("taken").value().name, "Renamed");
  // This is where "../escape" would have landed if it had been joined to the folder path.
  EXPECT_FALSE(fs::exists(temp_ / "escape.json"));
}

TEST_F(CaptionTemplateStoreTest, SaveSetsTimesAndVersionOnlyWhenUnset) {
  CustomTemplate fresh = style("", "Fresh");
  // Zero stands for "unset" in both fields: the version becomes 1 and the creation time becomes
  // the clock's.
  fresh.version = 0;
  fresh.created_at = 0;
  auto saved = store().save(fresh);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved.value().slug, "fresh");
  EXPECT_EQ(saved.value().version, 1u);
  EXPECT_EQ(saved.value().created_at, kNow);
  EXPECT_EQ(saved.value().updated_at, kNow);
  CustomTemplate kept = style("kept", "Kept");
  kept.version = 3;
  kept.created_at = 5;
  // Unlike the two fields above, this one is not kept: each save replaces it with the current
  // time.
  kept.updated_at = 6;
  saved = store().save(kept);
  EXPECT_EQ(saved.value().version, 3u);
  EXPECT_EQ(saved.value().created_at, 5);
  EXPECT_EQ(saved.value().updated_at, kNow);
}

TEST_F(CaptionTemplateStoreTest, StyleFileIsPrettyInRecordOrderWithOnlyThePresentParams) {
  CustomTemplate sent = style("", "  Neon Mine  ", "neon-coast");
  // Spacing is set before size on purpose to no effect: the file lists size first, following the
  // record. 2.5 is exact in binary, so it is written without stray digits.
  sent.params.letter_spacing_px = 2.5f;
  sent.params.font_size_px = 90;
  sent.params.primary_color = "#10b981";
  ASSERT_TRUE(store().save(sent).ok());
  // The name keeps its outer spaces, although the slug made from it has none. Params that were not
  // set are left out altogether instead of being written as null.
  EXPECT_EQ(read_file(folder() / "neon-mine.json"),
            "{\n  \"slug\": \"neon-mine\",\n  \"name\": \"  Neon Mine  \",\n  \"base_template\": \"neon-coast\",\n"
            "  \"version\": 1,\n  \"params\": {\n    \"font_size_px\": 90,\n    \"letter_spacing_px\": 2.5,\n"
            "    \"primary_color\": \"#10b981\"\n  },\n  \"created_at\": 1760000000,\n"
            "  \"updated_at\": 1760000000\n}");
  ASSERT_TRUE(store().save(style("bare", "Bare")).ok());
  // Even with nothing set, the params object itself is written, as an empty one.
  EXPECT_NE(read_file(folder() / "bare.json").find("\"params\": {},"), std::string::npos);
}

TEST(CaptionTemplateReader, RefusesWrongTypesNullsAndRepeatsAndIgnoresUnknownKeys) {
  const std::string base = R"("slug": "a", "name": "A", "base_template": "karaoke")";
  // Null is accepted for a single param, where it means "not set", but not for params or version
  // themselves. 4294967296 is 2 to the power of 32, one more than a 32-bit unsigned version can
  // hold. A second "slug" key is refused instead of letting one of the two win, while unknown keys
  // pass at both levels.
  const std::pair<std::string, bool> cases[] = {
      {"{" + base + "}", true},
      {"{" + base + R"(, "params": {"font_size_px": 96.5}})", false},
      {"{" + base + R"(, "params": {"font_size_px": -1}})", false},
      {"{" + base + R"(, "params": {"font_size_px": null, "extra": [1]}})", true},
      {"{" + base + R"(, "params": null})", false},
      {"{" + base + R"(, "version": null})", false},
      {"{" + base + R"(, "version": 4294967296})", false},
      {"{" + base + R"(, "created_at": 1.5})", false},
      {"{" + base + R"(, "slug": "b"})", false},
      {"{" + base + R"(, "unknown": {"x": 1}})", true},
      {R"({"slug": "a", "name": "A"})", false},
  };
  for (const auto& [text, readable] : cases) EXPECT_EQ(model::read_json<CustomTemplate>(text).ok(), readable) << text;
  auto spaced = model::read_json<CustomTemplate>("{" + base + R"(, "params": {"letter_spacing_px": 2}})");
  // A whole number in the JSON is fine for a fractional field; the reverse, 96.5 for the font
  // size, is refused above.
  EXPECT_EQ(spaced.value().params.letter_spacing_px, 2.0f);
}

TEST_F(CaptionTemplateStoreTest, ImportFindsAFreeSlugAndKeepsTheFileInsideTheFolder) {
  const fs::path source = temp_ / "shared.json";
  struct Case {
    std::string content;
    std::string slug;
  };
  // A taken slug gets a number, starting at 2: pal, pal-2, pal-3. An empty slug is made from the
  // name, and when both are blank the fixed name imported-template is used. Slugs with path
  // characters are cleaned here, where a save refuses them, so "../outside" becomes "outside". A
  // built-in's name is accepted too, which a save does not allow.
  const Case cases[] = {
      {R"({"slug": "pal", "name": "Pal", "base_template": "ruvel"})", "pal"},
      {R"({"slug": "pal", "name": "Pal", "base_template": "ruvel"})", "pal-2"},
      {R"({"slug": "pal", "name": "Pal", "base_template": "ruvel"})", "pal-3"},
      {R"({"slug": " ", "name": "", "base_template": ""})", "imported-template"},
      {R"({"slug": "", "name": "Named Here", "base_template": "x"})", "named-here"},
      {R"({"slug": "../outside", "name": "Out", "base_template": "x"})", "outside"},
      {R"({"slug": "/etc/passwd", "name": "Out", "base_template": "x"})", "etc-passwd"},
      {R"({"slug": "karaoke", "name": "K", "base_template": "karaoke", "created_at": 7})", "karaoke"},
  };
  for (const auto& c : cases) {
    write_file(source, c.content);
    auto imported = store().import_from(source);
    ASSERT_TRUE(imported.ok()) << imported.error();
    EXPECT_EQ(imported.value().slug, c.slug);
    EXPECT_TRUE(fs::exists(folder() / (c.slug + ".json")));
  }
  // The uncleaned slug would have put the file here, one level above the style folder.
  EXPECT_FALSE(fs::exists(temp_ / "outside.json"));
  // The creation time comes from the imported file, while the update time is the moment of the
  // import.
  EXPECT_EQ(store().get("karaoke").value().created_at, 7);
  EXPECT_EQ(store().get("karaoke").value().updated_at, kNow);
  // An imported style may carry a built-in's slug, but saving it again runs into the save rules
  // and is refused.
  EXPECT_EQ(store().save(store().get("karaoke").value()).error(),
            "\"K\" is the name of a built-in caption style. Pick a different name.");
  // Eight imports leave eight files, so none of them replaced another.
  EXPECT_EQ(store().list().size(), 8u);
}

TEST_F(CaptionTemplateStoreTest, ImportReportsUnreadableAndInvalidFilesAndWritesNothing) {
  const fs::path missing = temp_ / "missing.json";
  EXPECT_EQ(store().import_from(missing).error(),
            "read " + missing.string() + ": No such file or directory (os error 2)");
  // A device or a FIFO in place of a style file is refused at once, never read without end.
  fs::create_symlink("/dev/zero", temp_ / "zero.reelvane-style");
  // Opening a FIFO that has no writer would block, so the file type has to be found out without
  // waiting on it, or this test would hang.
  ASSERT_EQ(::mkfifo((temp_ / "fifo.json").c_str(), 0600), 0);
  EXPECT_EQ(store().import_from("/dev/zero").error(), "read /dev/zero: not a regular file (device)");
  // The link is followed: the message gives the link's path but the type of its target.
  EXPECT_EQ(store().import_from(temp_ / "zero.reelvane-style").error(),
            "read " + (temp_ / "zero.reelvane-style").string() + ": not a regular file (device)");
  EXPECT_EQ(store().import_from(temp_ / "fifo.json").error(),
            "read " + (temp_ / "fifo.json").string() + ": not a regular file (FIFO)");
  write_file(temp_ / "bad.json", R"({"slug": "a"})");
  EXPECT_EQ(store().import_from(temp_ / "bad.json").error().rfind("parse imported file: missing field `name`", 0), 0u);
  // The source is read and parsed before the folder is created, so a failed import leaves no
  // trace.
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(CaptionTemplateStoreTest, ListSkipsOtherAndDamagedFilesAndPutsTheNewestFirst) {
  fs::create_directories(folder());
  // Writes past the store, so that the file name and the slug inside can disagree and the update
  // time can be chosen freely.
  auto write_style = [&](const std::string& file, const std::string& slug, std::int64_t updated) {
    write_file(folder() / file, R"({"slug": ")" + slug + R"(", "name": "n", "base_template": "karaoke",
                                  "updated_at": )" +
                                    std::to_string(updated) + "}");
  };
  write_style("old.json", "old", 10);
  write_style("new.json", "new", 30);
  write_style("inner.json", "other-slug", 20);
  // The extension is matched by case. Both this file and the .txt one carry the latest time, so
  // either would come first if it were listed by mistake.
  write_style("a.JSON", "upper", 99);
  write_style("b.txt", "text", 99);
  write_file(folder() / "c.json", "{damaged");
  std::vector<std::string> slugs;
  for (const auto& listed : store().list()) slugs.push_back(listed.slug);
  // Sorted by update time, 30, 20, 10, and shown with the slug from inside each file instead of
  // the file's name.
  EXPECT_EQ(slugs, (std::vector<std::string>{"new", "other-slug", "old"}));
  // get goes by file name and looks for other-slug.json, while that style lives in inner.json; a
  // style can therefore be listed and still not be found.
  EXPECT_EQ(store().get("other-slug").error(), "Template not found: other-slug");
  // The damaged file that the list passes over in silence is reported when it is asked for by
  // name.
  EXPECT_EQ(store().get("c").error().rfind("parse template: ", 0), 0u);
}

TEST_F(CaptionTemplateStoreTest, ExportCopiesTheFileAndReplacesTheDestination) {
  ASSERT_TRUE(store().save(style("", "Out")).ok());
  const fs::path destination = temp_ / "exported.json";
  write_file(destination, "old");
  // An unusual mode, so that a replaced file given a default mode would be noticed.
  fs::permissions(destination, fs::perms(0640));
  ASSERT_TRUE(store().export_to("out", destination).ok());
  EXPECT_EQ(read_file(destination), read_file(folder() / "out.json"));
  // The user's file keeps its mode; a new one gets a plain create's mode, never the store's private one.
  EXPECT_EQ(fs::status(destination).permissions(), fs::perms(0640));
  const fs::path fresh = temp_ / "fresh.reelvane-style";
  // The mask belongs to the whole process, so the old one is kept and put back. With 022, a plain
  // create's 0666 becomes the 0644 expected below.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(store().export_to("out", fresh).ok());
  ::umask(mask);
  EXPECT_EQ(fs::status(fresh).permissions(), fs::perms(0644));
  EXPECT_EQ(read_file(fresh), read_file(folder() / "out.json"));
  const fs::path nowhere = temp_ / "no-such-folder" / "x.json";
  EXPECT_EQ(store().export_to("out", nowhere).error(),
            "copy to " + nowhere.string() + ": No such file or directory (os error 2)");
  // The slug rule also applies to export and remove, which would otherwise reach files outside the
  // folder.
  EXPECT_EQ(store().export_to("../out", destination).error(), invalid_slug_text("../out"));
  EXPECT_EQ(store().remove("../out").error(), invalid_slug_text("../out"));
  ASSERT_TRUE(store().remove("out").ok());
  EXPECT_TRUE(files_in(folder()).empty());
}

TEST(CaptionTemplateCommands, TheInterfaceReachesTheStyleFolderOfItsLocalDataFolder) {
  TempDir data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  EXPECT_EQ(caption_templates_dir(), data.path() / "reelvane" / "caption-templates");
  using testing_support::call_command;
  using testing_support::json_args;
  // The font size has a fraction where a whole number is needed, so the arguments cannot be
  // decoded.
  auto parsed = model::parse_json(R"({"slug": "", "name": "From UI", "base_template": "popline",
                                            "params": {"font_size_px": 96.5}})");
  auto refused = call_command("save_custom_template", json_args({{"template", parsed.value()}}));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text.rfind("invalid args `template` for command `save_custom_template`: ", 0), 0u);
  // The refusal comes before the store is reached, so not even the folder has been made.
  EXPECT_FALSE(fs::exists(caption_templates_dir()));
  parsed = model::parse_json(R"({"slug": "", "name": "From UI", "base_template": "popline"})");
  auto saved = call_command("save_custom_template", json_args({{"template", parsed.value()}}));
  ASSERT_TRUE(saved.ok) << saved.text;
  // The empty slug was replaced by one made from the name, "From UI".
  EXPECT_TRUE(fs::exists(caption_templates_dir() / "from-ui.json"));
  auto listed = call_command("list_custom_templates");
  // The command answers in compact JSON, with no space after the colon, unlike the indented style
  // file.
  EXPECT_NE(listed.text.find("\"slug\":\"from-ui\""), std::string::npos);
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace render
