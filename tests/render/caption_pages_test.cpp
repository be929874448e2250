// The caption page commands: template paths and resources through the script store, the preview substitution
// run through the real overlay worker, and the font list with its fallbacks and the detection's rules.

#include "render/caption_pages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/process.h"
#include "core/runtime_tools.h"
#include "render/caption_templates.h"
#include "support/checkout.h"
#include "support/temp_dir.h"

namespace render {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Checks which names are accepted and how they turn into files, then follows a preview from its
// worker arguments to the finished page, and ends with font lists. The preview test points
// XDG_DATA_HOME at a temporary folder before anything else, because the page function and the
// store must find user styles in the same place. The font tests give the list parser fixed text
// first, then the output of the real script run by python3.
TEST(CaptionTemplateResources, NamesThatCouldLeaveTheFolderAreRefused) {
  for (const std::string_view name : {"fonts/neon-coast-anton.ttf", "fonts\\x.ttf", "..", "a..b", "/etc/passwd", ""}) {
    // The slash alone gets the first name refused, although the build does hold a font of that
    // name. The refused name is quoted unchanged, so the empty name leaves the message ending
    // after the colon and space.
    EXPECT_EQ(read_caption_template_resource(name).error(), "invalid resource name: " + std::string(name));
  }
  for (const std::string_view style : {"../karaoke", "Karaoke", "a/b", ""}) {
    EXPECT_EQ(caption_template_path(style).error(), "invalid resource name: " + std::string(style));
  }
}

TEST(CaptionTemplateResources, LibraryAndPagesAreReadAsTheyAreShipped) {
  auto library = read_caption_template_resource("gsap.min.js");
  ASSERT_TRUE(library.ok()) << library.error();
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  EXPECT_EQ(library.value().rfind("/*!\n * GSAP 3.14.2", 0), 0u);
  auto page = read_caption_template_resource("popline.html");
  ASSERT_TRUE(page.ok());
  // The placeholder is still there because reading a resource does not substitute anything.
  EXPECT_NE(page.value().find("font-family: __FONT_FAMILY__"), std::string::npos);
  EXPECT_EQ(read_caption_template_resource("nothing.js").error().rfind("resource not found: ", 0), 0u);
}

TEST(CaptionTemplateResources, PagePathsExistOnlyForStylesWithAPageOfTheirOwn) {
  auto path = caption_template_path("karaoke");
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(fs::path(path.value()).filename(), "karaoke.html");
  EXPECT_TRUE(fs::is_regular_file(path.value()));
  // The name is well formed, so it passes the name check and fails only when its page is looked
  // up.
  EXPECT_EQ(caption_template_path("neon-coast-pop").error().rfind("resource not found: ", 0), 0u);
}

TEST(CaptionSubstitution, ArgumentsNameEitherTheStyleOrTheUserStyleFile) {
  EXPECT_EQ(substitution_arguments("ruvel", std::nullopt, "/d"),
            (std::vector<std::string>{"/dev/null", "/dev/null", "--substitute-only", "--style", "ruvel"}));
  // When a user slug is given the style argument is dropped: "custom:x" appears nowhere, and the
  // path is the folder, the slug and ".json".
  EXPECT_EQ(substitution_arguments("custom:x", std::string("mine"), "/d"),
            (std::vector<std::string>{"/dev/null", "/dev/null", "--substitute-only", "--custom-template-path",
                                      "/d/mine.json"}));
}

TEST(CaptionSubstitution, PreviewPagesComeFromTheOverlayWorker) {
  TempDir data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  auto page = substitute_caption_template_html("ruvel", std::nullopt);
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_NE(page.value().find("font-size: 86px"), std::string::npos);
  // The words placeholder has to survive this step; only the style values are filled in here.
  EXPECT_NE(page.value().find("__WORDS_JSON__"), std::string::npos);
  // A missing marker would give npos, the largest possible value, and so fail this comparison too.
  EXPECT_LT(page.value().find("reelvane:style-overrides"), page.value().find("</body>"));
  // "gone" is a valid slug, so it reaches the worker, whose failure to open the file comes back
  // wrapped. The slug with dots below is refused with the slug rule's own text instead.
  auto missing = substitute_caption_template_html("", std::string("gone"));
  EXPECT_EQ(missing.error().rfind("substitute failed: ", 0), 0u);
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos);
  EXPECT_EQ(substitute_caption_template_html("", std::string("../../x")).error(), invalid_slug_text("../../x"));
  CaptionTemplateStore store(caption_templates_dir());
  CustomTemplate mine;
  mine.name = "Ünïcødé";
  mine.base_template = "pod-p";
  mine.params.font_family = "Ünïcødé Sans";
  auto saved = store.save(mine);
  ASSERT_TRUE(saved.ok()) << saved.error();
  // The slug must come from the saved style, since the name loses its non-ASCII letters: what is
  // left of it is "n-c-d".
  auto custom = substitute_caption_template_html("", saved.value().slug);
  ASSERT_TRUE(custom.ok()) << custom.error();
  EXPECT_NE(custom.value().find("font-family: \"Ünïcødé Sans\";"), std::string::npos);
  ::unsetenv("XDG_DATA_HOME");
}

TEST(SystemFonts, FallbacksStandInForAFailedOrUnreadableDetection) {
  using List = std::vector<std::string>;
  // A failed run wins over its output: the list here is readable and still ignored.
  EXPECT_EQ(font_list_from_detection(false, R"(["A"])"), (List{"Impact", "Arial", "Arial Black"}));
  EXPECT_EQ(font_list_from_detection(true, "not json"), (List{"Impact", "Arial"}));
  // One entry that is not a string discards the whole list, "A" included.
  EXPECT_EQ(font_list_from_detection(true, R"(["A", 3])"), (List{"Impact", "Arial"}));
  EXPECT_EQ(font_list_from_detection(true, " \n[\"Zeta\", \"arial\"]\n"), (List{"Zeta", "arial"}));
}

TEST(SystemFonts, DetectionNamesEachFamilyOnceSortedAndSkipsCollectionsAndHiddenNames) {
  TempDir home;
  const fs::path fonts = home.path() / ".fonts" / "nested";
  fs::create_directories(fonts);
  const fs::path anton = fs::path(testing_support::binary_dir()) / "generated" / "caption-assets" /
                         "hyperframes-captions-templates" / "fonts" / "neon-coast-anton.ttf";
  // Both copies carry the same family name, so they must collapse into one entry; the upper-case
  // extension must not hide the first.
  fs::copy_file(anton, fonts / "X.TTF");
  fs::copy_file(anton, fonts / "copy.otf");
  fs::copy_file(anton, fonts / "collection.ttc");
  core::Command command = core::hidden_command("/usr/bin/python3");
  // HOME leads the script to the fonts copied above, and removing XDG_DATA_HOME keeps the caller's
  // own setting out of the run.
  command.args({"-c", font_detection_script()}).env("HOME", home.path().string()).env_remove("XDG_DATA_HOME");
  auto run = core::run_captured(std::move(command));
  ASSERT_TRUE(run.ok());
  ASSERT_TRUE(run.value().status.success()) << run.value().stderr_text;
  const auto names = font_list_from_detection(true, run.value().stdout_text);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Anton"), 1);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // adjacent_find sees only equal neighbours, so it proves that there are no repeats only because
  // the list was just found to be sorted.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

}  // namespace
}  // namespace render
