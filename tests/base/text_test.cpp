/*
 * Runs the text helpers over tables of literal byte strings, each row holding an input and the
 * exact result expected for it. The lossy decoder and the validity check are held to one shared
 * rule: an input is valid exactly when decoding leaves it unchanged. The remaining tests pin the
 * wording of OS errors, trimming, first-line splitting, ASCII case folding and HTML escaping.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

struct LossyCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(Utf8Lossy, ReplacesEachIllFormedSubsequenceAndKeepsTheRest) {
  // U+FFFD, the replacement character, as its three UTF-8 bytes.
  const std::string r = "\xEF\xBF\xBD";
  // The number of replacements follows how far a sequence could still have been well formed. E2 82
  // starts a valid three-byte character, so the pair gives one; in ED A0 80 the byte A0 may not
  // follow ED, so each of the three bytes gives its own.
  const LossyCase cases[] = {
      {"ascii", "plain text", "plain text"},
      {"multibyte", "caf\xC3\xA9 \xF0\x9F\x8E\xAC", "caf\xC3\xA9 \xF0\x9F\x8E\xAC"},
      {"lone continuation", "a\x80z", "a" + r + "z"},
      {"truncated sequence at end", "ok\xE2\x82", "ok" + r},
      {"truncated sequence in middle", "\xE2\x82x", r + "x"},
      {"overlong two-byte", "\xC0\xAF", r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"invalid lead byte", "\xFF\xFEok", r + r + "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::utf8_lossy(c.input), c.expected) << c.name;
    EXPECT_EQ(base::is_valid_utf8(c.input), c.input == c.expected) << c.name;
  }
}

// ASCII is skipped in whole words: a sequence at any offset, after and before runs of any length, is still seen.
TEST(Utf8Lossy, SeesASequenceAtEveryOffsetInARunOfAscii) {
  const std::string r = "\xEF\xBF\xBD";
  const LossyCase sequences[] = {
      {"two-byte", "\xC3\xA9", "\xC3\xA9"},     {"four-byte", "\xF0\x9F\x8E\xAC", "\xF0\x9F\x8E\xAC"},
      {"lone continuation", "\x80", r},         {"truncated three-byte", "\xE2\x82", r},
      {"surrogate", "\xED\xA0\x80", r + r + r}, {"invalid lead byte", "\xFF", r},
  };
  for (const auto& sequence : sequences) {
    // Offsets 0 to 19 pass two whole eight-byte words, so the sequence starts at each position
    // within a word and also straddles a word boundary.
    for (size_t before = 0; before <= 19; ++before) {
      for (size_t after = 0; after <= 19; after += 3) {
        const std::string input = std::string(before, 'a') + sequence.input + std::string(after, 'z');
        const std::string expected = std::string(before, 'a') + sequence.expected + std::string(after, 'z');
        EXPECT_EQ(base::utf8_lossy(input), expected) << sequence.name << " after " << before;
        EXPECT_EQ(base::is_valid_utf8(input), input == expected) << sequence.name << " after " << before;
      }
    }
  }
  EXPECT_TRUE(base::is_valid_utf8(std::string(4096, 'x')));
  // The explicit length of 4 keeps the bytes after the embedded NUL; NUL and 0x7F both count as
  // valid ASCII.
  EXPECT_TRUE(base::is_valid_utf8(std::string("a\0b\x7F", 4)));
}

TEST(OsErrorText, CarriesMessageAndCode) {
  EXPECT_EQ(base::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(base::os_error_text(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
}

}  // namespace

namespace {

TEST(TextHelpers, TrimAsciiWhitespaceAndFirstLine) {
  struct Case {
    std::string_view text, trimmed, first;
  };
  // A line ending takes at most one \r with its \n: "a\r\r\nb" gives "a\r" as its first line.
  const Case cases[] = {
      {"", "", ""},
      {" \t\r\n\v\f", "", " \t"},
      {"  NVIDIA A100, 8.0 \r\nsecond\n", "NVIDIA A100, 8.0 \r\nsecond", "  NVIDIA A100, 8.0 "},
      {"one line", "one line", "one line"},
      {"\xC2\xA0kept\xC2\xA0", "\xC2\xA0kept\xC2\xA0", "\xC2\xA0kept\xC2\xA0"},  // only ASCII space is trimmed
      {"a\r\r\nb", "a\r\r\nb", "a\r"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::trim_ascii_whitespace(c.text), c.trimmed) << c.text;
    EXPECT_EQ(base::first_line(c.text), c.first) << c.text;
  }
}

TEST(TextHelpers, AsciiCaseFoldsOnlyTheAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Type", "content-type", true},
      {"RANGE", "range", true},
      {"", "", true},
      {"host", "hosts", false},
      {"A1B2", "a1b2", true},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\xA9", false},  // only A-Z fold: É and é stay apart
      {"[", "{", false},                                  // the bytes 32 places apart are not letters
  };
  for (const auto& c : cases) EXPECT_EQ(base::equals_ascii_ignoring_case(c.a, c.b), c.equal) << c.a << " " << c.b;
  EXPECT_EQ(base::ascii_lower("NVIDIA GeForce RTX 4090 \xC3\x89"), "nvidia geforce rtx 4090 \xC3\x89");
}

TEST(TextHelpers, HtmlEscapeWritesTheFourMarkupCharactersAsEntitiesAndKeepsTheRest) {
  EXPECT_EQ(base::html_escape("a<b>&\"c\" 'd' \xC3\xA9"), "a&lt;b&gt;&amp;&quot;c&quot; 'd' \xC3\xA9");
  // Existing entities are not recognised, so escaping twice changes the text again.
  EXPECT_EQ(base::html_escape("&amp;"), "&amp;amp;");
}

}  // namespace
