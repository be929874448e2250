/*
 * Checks how a folder of rendered videos is searched for the one that belongs to a clip. Titles
 * and file names are reduced to a comparable key, and the first tests pin that key and its 20-byte
 * prefix. The fixture tests then write small files into a temporary folder, build an index from it
 * and look clips up by title and number together. They fix which candidate wins and when a lookup
 * must come back empty.
 */
#include "model/render_index.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

TEST(RenderMatchKey, KeepsLettersAndDigitsLowerCased) {
  // Letters and the number categories Nd, Nl and No are kept; spaces, underscores, punctuation,
  // emoji and invalid bytes drop out. The dot U+0307 after the i of "istanbul" is a combining
  // mark, no letter, yet it stays because it comes from lower-casing one letter. Literals are
  // split where the next character is a hex digit, which the \x escape would otherwise swallow.
  const struct {
    const char* text;
    const char* key;
  } cases[] = {
      {"clip_3_My_Title", "clip3mytitle"},
      {"My Title!", "mytitle"},
      {"!!! ... ???", ""},
      {"\xF0\x9F\x94\xA5\xF0\x9F\x8E\x89 \xE2\x9C\xA8", ""},  // emoji only
      {"Stra\xC3\x9F"
       "e 2024",
       "stra\xC3\x9F"
       "e2024"},  // ß stays (lower case already)
      {"\xC3\x9C"
       "BER \xC2\xBD \xE2\x85\xAB",
       "\xC3\xBC"
       "ber\xC2\xBD\xE2\x85\xBB"},  // Ü -> ü, ½ (No), Ⅻ -> ⅻ (Nl)
      {"\xD9\xA3 Apples",
       "\xD9\xA3"
       "apples"},                               // Arabic-Indic digit three (Nd)
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // İ: full lower-case mapping
      {"bad \xFF bytes", "badbytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(model::render_match_key(c.text), c.key) << c.text;
}

TEST(RenderMatchKey, PrefixNeverSplitsACharacter) {
  const std::string nineteen(19, 'a');
  // 19 + 2 bytes would make 21, one over the limit of 20, so the whole é goes rather than half of
  // it.
  EXPECT_EQ(model::key_prefix(nineteen + "\xC3\xA9" + "zz"), nineteen);  // é spans bytes 20 and 21
  EXPECT_EQ(model::key_prefix(nineteen + "b\xC3\xA9"), nineteen + "b");
  EXPECT_EQ(model::key_prefix("short"), "short");
  const std::string emoji = "\xF0\x9F\x94\xA5";  // 4 bytes
  // 18 + 4 = 22 bytes, so the result stops at 18: a prefix can be shorter than 20 even when the
  // text is longer.
  EXPECT_EQ(model::key_prefix(std::string(18, 'x') + emoji), std::string(18, 'x'));
}

class RenderIndexFolder : public ::testing::Test {
 protected:
  // The files must exist before the index is built. A second call in the same test adds to the
  // same folder, so its index also holds the earlier files.
  model::RenderIndex index_of(std::initializer_list<const char*> names) {
    for (const char* name : names) write_file(temp_ / name, "video");
    return model::RenderIndex::from_folder(temp_.path());
  }
  // A miss becomes "(none)", so hits and misses compare as plain strings and a failed lookup is
  // not dereferenced.
  static std::string found(const model::RenderIndex& index, const char* title, std::uint64_t number) {
    const auto* entry = index.find(title, number);
    return entry == nullptr ? "(none)" : entry->path.filename().string();
  }
  TempDir temp_;
};

TEST_F(RenderIndexFolder, FindsAClipByTitleWhereverItStands) {
  const auto index = index_of({"clip_4_Why_I_Quit_My_Job.mp4", "clip_2_Other.mp4"});
  // No file has number 1, so the title alone decides: "whyiquitmyjob" is contained in the file's
  // key "clip4whyiquitmyjob".
  EXPECT_EQ(found(index, "Why I Quit My Job!", 1), "clip_4_Why_I_Quit_My_Job.mp4");
}

TEST_F(RenderIndexFolder, FindsARetitledClipByNumber) {
  const auto index = index_of({"clip_1_First.mp4", "clip_2_Old_Title.mp4", "thumb_2.jpg"});
  EXPECT_EQ(found(index, "A Brand New Name", 2), "clip_2_Old_Title.mp4");
}

TEST_F(RenderIndexFolder, OnlyLowerCaseMp4FilesAreIndexed) {
  // The extension is compared exactly: ".MP4" differs in case, and "clip_1_X.mp4.part" ends in
  // ".part".
  const auto index = index_of({"clip_1_X.MP4", "clip_1_X.mp4.part", "clip_1_X.webm", "clip_1_X.jpg"});
  EXPECT_TRUE(index.entries().empty());
  EXPECT_EQ(found(index, "X", 1), "(none)");
}

TEST_F(RenderIndexFolder, TitlesWithoutLettersNeverTakeAnotherClipsVideo) {
  const auto index = index_of({"clip_3_Other_Story.mp4", "clip_5_.mp4"});
  // These titles all give an empty key, and an empty string is contained in every key. Without a
  // guard, number 1 would be handed clip 3's video.
  for (const char* title : {"!!!", "\xF0\x9F\x94\xA5\xF0\x9F\x94\xA5", ""}) {
    EXPECT_EQ(found(index, title, 1), "(none)") << title;
    EXPECT_EQ(found(index, title, 5), "clip_5_.mp4") << title;  // its own render, named by number
  }
}

TEST_F(RenderIndexFolder, AVideoNamedWithoutLettersIsNeverGivenToAnyClip) {
  // The same trap from the other side: here the file's key is empty and would be contained in any
  // title.
  const auto index = index_of({"___.mp4", "-.mp4"});
  EXPECT_EQ(found(index, "Any Title", 1), "(none)");
  EXPECT_EQ(found(index, "!!", 1), "(none)");
}

TEST_F(RenderIndexFolder, ClipOneNeverTakesClipsTenToNineteen) {
  // "clip1" is a prefix of "clip10", so the number has to end where the digits end.
  const auto index = index_of({"clip_10_Ten.mp4", "clip_11_Eleven.mp4", "clip_19_Nineteen.mp4", "clip10.mp4"});
  EXPECT_EQ(found(index, "Unrelated", 1), "(none)");
  EXPECT_EQ(found(index, "Unrelated", 11), "clip_11_Eleven.mp4");

  const auto with_own = index_of({"clip_1_Start.mp4"});
  EXPECT_EQ(found(with_own, "Unrelated", 1), "clip_1_Start.mp4");
  // "clip10.mp4" sorts before "clip_10_Ten.mp4", as '1' is below '_', yet the clip_10_ form is
  // expected: here the form of the name outweighs name order.
  EXPECT_EQ(found(with_own, "Unrelated", 10), "clip_10_Ten.mp4");
}

TEST_F(RenderIndexFolder, NumberSearchAcceptsOtherNameForms) {
  const auto index = index_of({"Clip 1.mp4", "clip12.mp4"});
  EXPECT_EQ(found(index, "Nothing Alike", 1), "Clip 1.mp4");
  EXPECT_EQ(found(index, "Nothing Alike", 12), "clip12.mp4");
  EXPECT_EQ(found(index, "Nothing Alike", 2), "(none)");
}

TEST_F(RenderIndexFolder, OwnNumberWithTheTitleWinsOverOwnNumberAlone) {
  const auto index = index_of({"clip_2_Draft.mp4", "clip_2_Final_Cut.mp4", "clip_7_Final_Cut.mp4"});
  // Three partial matches compete: Draft has only the number, clip 7 only the title, and the
  // expected file has both.
  EXPECT_EQ(found(index, "Final cut", 2), "clip_2_Final_Cut.mp4");
  EXPECT_EQ(found(index, "Something else", 2), "clip_2_Draft.mp4");  // first in name order
}

TEST_F(RenderIndexFolder, LongTitlesMatchOnTheirFirstTwentyBytes) {
  // The render worker cuts titles to 50 characters; both directions of the containment are tried.
  const auto index = index_of({"clip_6_The_Most_Important_Lesson_I_Learned_From_Failing_Ov.mp4"});
  // The whole title key is not in the file's key, which ends at "ov". The first twenty bytes,
  // "themostimportantless", are.
  EXPECT_EQ(found(index, "The most important lesson I learned from failing over and over again", 3),
            "clip_6_The_Most_Important_Lesson_I_Learned_From_Failing_Ov.mp4");
  // The title has one é more than the file name, so again only the prefix can match: ten é of two
  // bytes each fill the 20 bytes exactly.
  const auto multibyte =
      index_of({"clip_9_\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                "\xC3\xA9\xC3\xA9.mp4"});
  EXPECT_EQ(found(multibyte,
                  "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                  "\xC3\xA9\xC3\xA9",
                  4),
            "clip_9_\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.mp4");
}

TEST_F(RenderIndexFolder, VisitsNamesInOrderAndKeepsTheLaterOfTwoEqualKeys) {
  const auto index = index_of({"clip_3_Money_B.mp4", "clip_2_Money_A.mp4", "clip_4_AB.mp4", "clip_4_A_B.mp4"});
  EXPECT_EQ(found(index, "Money", 9), "clip_2_Money_A.mp4");
  // Four files leave three entries, because "clip_4_AB" and "clip_4_A_B" both reduce to "clip4ab".
  ASSERT_EQ(index.entries().size(), 3u);
  EXPECT_EQ(index.find("x", 4)->path.filename(), "clip_4_A_B.mp4");  // "clip_4_A_B" sorts after "clip_4_AB"
}

TEST_F(RenderIndexFolder, SkipsNamesThatAreNotUtf8AndMissingFolders) {
  const auto index = index_of({"clip_1_\xFF.mp4", "clip_2_Fine.mp4"});
  // Stops the test on a wrong count, before entries()[0] is read.
  ASSERT_EQ(index.entries().size(), 1u);
  EXPECT_EQ(index.entries()[0].stem, "clip_2_Fine");
  EXPECT_TRUE(model::RenderIndex::from_folder(temp_ / "missing").entries().empty());
}

}  // namespace
