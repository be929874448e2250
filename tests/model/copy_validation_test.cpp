// The headline and post-copy validators: trimming and cutting by characters, the allowed sets, clamping,
// and which error wins when several rules fail.
#include <gtest/gtest.h>

#include <string>

#include "model/record.h"
#include "model/records_copy.h"

namespace model {
namespace {

// Counts pieces, not bytes: a four-byte emoji repeated 120 times is 480 bytes, which tells a
// character limit from a byte limit.
std::string repeat(std::string_view piece, size_t count) {
  std::string out;
  for (size_t k = 0; k < count; ++k) out += piece;
  return out;
}

// Starts from the default headline, which is valid as it stands, so changing one field shows the
// effect of that field's rule alone.
ClipHeadline headline(std::string text = "Hello") {
  ClipHeadline h = default_clip_headline();
  h.text = std::move(text);
  return h;
}

TEST(HeadlineValidation, TrimsThenCutsTheTextToWholeCharacters) {
  // The first literal is split because a hex escape would run on and swallow the B of Big.
  // No-break and ideographic spaces are trimmed, while the zero-width space and the byte order
  // mark stay. In the last row 125 characters are cut to 120 and the space in place 120 remains,
  // so nothing is trimmed after the cut.
  const std::pair<std::string, std::string> cases[] = {
      {" \t\n\xC2\xA0"
       "Big news\xE3\x80\x80 ",
       "Big news"},
      {"in  side", "in  side"},
      {"\xE2\x80\x8BZero width\xEF\xBB\xBF", "\xE2\x80\x8BZero width\xEF\xBB\xBF"},
      {"   ", ""},
      {"", ""},
      {repeat("\xF0\x9F\x98\x80", 150), repeat("\xF0\x9F\x98\x80", 120)},
      {repeat("a", 119) + " " + "bcdef", repeat("a", 119) + " "},
  };
  for (const auto& [text, expected] : cases) {
    const auto validated = validate_clip_headline(headline(text));
    ASSERT_TRUE(validated.ok()) << text;
    EXPECT_EQ(validated->text, expected) << text;
  }
}

TEST(HeadlineValidation, ClampsTheFontSize) {
  // Sizes are pulled into 42 to 104 rather than refused: 41 becomes 42 and 105 becomes 104.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 42},    {41, 42},   {42, 42},          {72, 72},
                                                           {104, 104}, {105, 104}, {4294967295u, 104}};
  for (const auto& [size, expected] : cases) {
    ClipHeadline h = headline();
    h.font_size = size;
    EXPECT_EQ(validate_clip_headline(h)->font_size, expected) << size;
  }
}

TEST(HeadlineValidation, RefusesValuesOutsideTheirSetsInRuleOrder) {
  struct Case {
    std::string style, position, text_color, accent_color;
    std::string error;  // empty: passes
  };
  // The rules run style, position, text color, accent color, and the first failure is the one
  // reported. Names must match exactly, without trimming or case folding. A color is # and six
  // ASCII hex digits in either case: FFFFFFF has the right length of seven but no #.
  const Case cases[] = {
      {"bold", "top", "#ffffff", "#09090B", ""},
      {"clean", "center", "#A1b2C3", "#000000", ""},
      {"boxed", "bottom", "#FFFFFF", "#FFFFFF", ""},
      {"Bold", "top", "#FFFFFF", "#09090B", "invalid headline style"},
      {" bold", "top", "#FFFFFF", "#09090B", "invalid headline style"},
      {"fancy", "middle", "bad", "bad", "invalid headline style"},
      {"bold", "Top", "#FFFFFF", "#09090B", "invalid headline position"},
      {"bold", "centre", "bad", "#09090B", "invalid headline position"},
      {"bold", "top", "#FFF", "#09090B", "invalid headline text color"},
      {"bold", "top", "#FFFFFFFF", "#09090B", "invalid headline text color"},
      {"bold", "top", "FFFFFFF", "#09090B", "invalid headline text color"},
      {"bold", "top", "#\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93", "#09090B", "invalid headline text color"},
      {"bold", "top", "#GGGGGG", "#09090B", "invalid headline text color"},
      {"bold", "top", "#FFF", "#FFF", "invalid headline text color"},
      {"bold", "top", "#FFFFFF", "09090B", "invalid headline accent color"},
  };
  for (const auto& c : cases) {
    ClipHeadline h = headline();
    h.style = c.style;
    h.position = c.position;
    h.text_color = c.text_color;
    h.accent_color = c.accent_color;
    // Out of range in each row, yet never the cause of an error; rows that pass come back with
    // 104.
    h.font_size = 500;
    const auto validated = validate_clip_headline(h);
    if (c.error.empty()) {
      ASSERT_TRUE(validated.ok()) << c.style << c.position << c.text_color;
      EXPECT_EQ(validated->text_color, c.text_color);
      EXPECT_EQ(validated->font_size, 104u);
    } else {
      ASSERT_FALSE(validated.ok()) << c.error;
      EXPECT_EQ(validated.error(), c.error);
    }
  }
}

TEST(HeadlineValidation, DefaultHeadlineIsValidAndFixed) {
  const ClipHeadline h = default_clip_headline();
  EXPECT_EQ(
      write_json(h).value(),
      R"({"enabled":false,"text":"","style":"bold","position":"top","font_size":72,"text_color":"#FFFFFF","accent_color":"#09090B"})");
  EXPECT_EQ(validate_clip_headline(h).value(), h);
  // Clamping cannot rescue a negative size: the field is unsigned, so the JSON reader refuses -1
  // before validation. Column 73 is the last character of -1.
  EXPECT_EQ(
      read_json<ClipHeadline>(
          R"({"enabled":true,"text":"x","style":"bold","position":"top","font_size":-1,"text_color":"#FFFFFF","accent_color":"#09090B"})")
          .error(),
      "invalid value: integer `-1`, expected u32 at line 1 column 73");
}

// The default texts are valid, so a test that passes a tone alone exercises only the tone rule.
ClipCopyAlternative alternative(std::string tone, std::string headline_text = "Headline",
                                std::string caption = "Caption") {
  return ClipCopyAlternative{std::move(tone), std::move(headline_text), std::move(caption)};
}

TEST(CopyValidation, NormalisesTextsAndKeepsTheFirstThreeAlternatives) {
  // The list is cut to three before tones are checked, so WRONG in fourth place does no harm, and
  // a repeated tone is allowed. Padding is trimmed first and does not count towards the hook's 240
  // characters.
  ClipCopy copy{"  " + repeat("h", 300) + " ",
                "\n" + repeat("p", 1200),
                {alternative("bold", "  A  ", " a "), alternative("direct"), alternative("bold"), alternative("WRONG"),
                 alternative("curiosity")}};
  const auto validated = validate_clip_copy(copy);
  ASSERT_TRUE(validated.ok()) << validated.error();
  EXPECT_EQ(validated->spoken_hook, repeat("h", 240));
  EXPECT_EQ(validated->post_caption, repeat("p", 1000));
  ASSERT_EQ(validated->alternatives.size(), 3u);
  EXPECT_EQ(validated->alternatives[0], alternative("bold", "A", "a"));
  EXPECT_EQ(validated->alternatives[2].tone, "bold");
  // An empty hook, caption and list are accepted; the texts inside an alternative must not be
  // empty.
  EXPECT_TRUE(validate_clip_copy(ClipCopy{"", "", {}}).ok());
  const auto long_alternative =
      validate_clip_copy(ClipCopy{"", "", {alternative("direct", repeat("x", 130), repeat("y", 1100))}});
  EXPECT_EQ(long_alternative->alternatives[0].headline.size(), 120u);
  EXPECT_EQ(long_alternative->alternatives[0].post_caption.size(), 1000u);
}

TEST(CopyValidation, FirstFailingAlternativeDecidesTheError) {
  // Within one alternative the tone is checked before empty texts, and each alternative is checked
  // completely before the next: in the fifth row the first one's empty caption wins over the
  // second one's tone loud.
  const std::pair<std::vector<ClipCopyAlternative>, std::string> cases[] = {
      {{alternative("bold", " \t\xE3\x80\x80")}, "clip copy alternatives cannot be empty"},
      {{alternative("bold", "H", "")}, "clip copy alternatives cannot be empty"},
      {{alternative("loud", "")}, "invalid clip copy tone"},
      {{alternative("Bold")}, "invalid clip copy tone"},
      {{alternative("bold", "H", ""), alternative("loud")}, "clip copy alternatives cannot be empty"},
      {{alternative("direct"), alternative("loud", "")}, "invalid clip copy tone"},
  };
  for (const auto& [alternatives, error] : cases) {
    const auto validated = validate_clip_copy(ClipCopy{"h", "p", alternatives});
    ASSERT_FALSE(validated.ok()) << error;
    EXPECT_EQ(validated.error(), error);
  }
}

}  // namespace
}  // namespace model
