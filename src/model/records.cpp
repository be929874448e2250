// Operations of the records: new projects, the clip helpers, the default headline and the two validators.
#include <array>
#include <span>
#include <system_error>

#include "base/random_source.h"
#include "base/unicode.h"
#include "model/json_store.h"
#include "model/records_caption.h"
#include "model/records_clip.h"
#include "model/records_copy.h"
#include "model/records_project.h"
#include "model/records_reply.h"

namespace model {
namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Trims before cutting, so leading whitespace doesn't use up the limit. The limit counts code
// points, not bytes, so a multi-byte UTF-8 character is never split.
std::string trimmed_and_cut(const std::string& text, size_t limit) {
  return std::string(base::first_code_points(base::trim_unicode_whitespace(text), limit));
}

// Accepts exactly '#' and six hex digits in either case: "#09090B" passes, while "#FFF" and
// "09090B" fail. The size test comes first, so the fixed indexes below stay in range.
bool is_colour(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return false;
  for (size_t k = 1; k < 7; ++k) {
    if (!is_hex_digit(text[k])) return false;
  }
  return true;
}

}  // namespace

// ---- project ------------------------------------------------------------------------------------------

Project new_project() {
  // The clock is read once, so a new project's three times are exactly equal.
  const DateTime now = DateTime::now();
  std::array<unsigned char, 16> bytes{};
  // Throws rather than going on with the zeroed bytes, which would give each such project the same
  // id.
  if (const std::error_code error = base::fill_random(std::as_writable_bytes(std::span(bytes)))) {
    throw std::system_error(error, "no random source for a project id");
  }
  // Puts the UUID version 4 in the high half of byte 6 and keeps its random low half: 0xAB becomes
  // 0x4B.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  // Sets the top two bits of byte 8 to binary 10, the UUID variant, so the fourth group starts
  // with 8, 9, a or b: 0xFF becomes 0xBF.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (size_t k = 0; k < bytes.size(); ++k) {
    // Hyphens go before bytes 4, 6, 8 and 10. Byte 6 follows twelve digits and one hyphen, so its
    // hyphen lands at index 13, one of the places is_plain_uuid checks; 32 digits and 4 hyphens
    // fill the 36 reserved.
    if (k == 4 || k == 6 || k == 8 || k == 10) id.push_back('-');
    id.push_back(kHex[bytes[k] >> 4]);
    id.push_back(kHex[bytes[k] & 0xF]);
  }
  Project project;
  project.version = "1.0";
  project.project_id = std::move(id);
  project.untitled = true;
  project.created_at = now;
  project.modified_at = now;
  project.last_opened_at = now;
  project.consolidated = false;
  return project;
}

base::Result<void> write_project_json(const std::filesystem::path& folder, const Project& project) {
  return write_json_atomic(folder / std::string(kProjectFileName), project);
}

// Checks the shape only: either letter case passes, and the version and variant digits are not
// looked at. Braces or surrounding spaces fail on the length.
bool is_plain_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t k = 0; k < text.size(); ++k) {
    const bool hyphen_place = k == 8 || k == 13 || k == 18 || k == 23;
    if (hyphen_place ? text[k] != '-' : !is_hex_digit(text[k])) return false;
  }
  return true;
}

// ---- clips --------------------------------------------------------------------------------------------

double broll_seconds(const std::vector<Segment>& segments) {
  double total = 0.0;
  for (const Segment& segment : segments) {
    // B-roll from 2 to 5 and from 10 to 11.5 gives 4.5; a segment whose end precedes its start
    // lowers the total.
    if (segment.source == "broll") total += segment.end - segment.start;
  }
  return total;
}

// Sets the key even without a list, unlike Clip's own fields, which leave it out.
void serialize_segments_field(JsonValue& object, const std::optional<std::vector<ClipSegment>>& segments) {
  object.set("segments", JsonKind<std::optional<std::vector<ClipSegment>>>::to_value(segments));
}

// ---- replies ------------------------------------------------------------------------------------------

TranscriptionResult transcription_result(TranscriptionFileOutput output) {
  TranscriptionResult result;
  result.words.reserve(output.words.size());
  for (TranscriptionWordRaw& word : output.words) {
    // The text can be moved because output is this function's own copy.
    result.words.push_back(TranscriptionWord{std::move(word.word), word.start, word.end});
  }
  // Taken over as reported, not recounted from the words.
  result.word_count = output.word_count;
  result.duration = output.duration;
  result.language = std::move(output.language);
  return result;
}

// ---- headline and post copy ---------------------------------------------------------------------------

ClipHeadline default_clip_headline() {
  ClipHeadline headline;
  headline.enabled = false;
  headline.text = "";
  headline.style = "bold";
  headline.position = "top";
  headline.font_size = 72;
  headline.text_color = "#FFFFFF";
  headline.accent_color = "#09090B";
  return headline;
}

// Works on its own copy and returns the adjusted headline, so the caller must use the result. Text
// and font size are corrected, while an unknown style, position or colour is refused; empty text
// is accepted.
base::Result<ClipHeadline> validate_clip_headline(ClipHeadline headline) {
  headline.text = trimmed_and_cut(headline.text, kHeadlineTextLimit);
  if (headline.style != "clean" && headline.style != "boxed" && headline.style != "bold") {
    return base::fail("invalid headline style");
  }
  if (headline.position != "top" && headline.position != "center" && headline.position != "bottom") {
    return base::fail("invalid headline position");
  }
  if (headline.font_size < kMinHeadlineFontSize) headline.font_size = kMinHeadlineFontSize;
  if (headline.font_size > kMaxHeadlineFontSize) headline.font_size = kMaxHeadlineFontSize;
  if (!is_colour(headline.text_color)) return base::fail("invalid headline text color");
  if (!is_colour(headline.accent_color)) return base::fail("invalid headline accent color");
  return headline;
}

base::Result<ClipCopy> validate_clip_copy(ClipCopy copy) {
  copy.spoken_hook = trimmed_and_cut(copy.spoken_hook, kSpokenHookLimit);
  copy.post_caption = trimmed_and_cut(copy.post_caption, kPostCaptionLimit);
  // Cut before the loop, so a bad tone or empty text in a surplus alternative can't fail the whole
  // copy.
  if (copy.alternatives.size() > kMaxCopyAlternatives) copy.alternatives.resize(kMaxCopyAlternatives);
  for (ClipCopyAlternative& alternative : copy.alternatives) {
    if (alternative.tone != "bold" && alternative.tone != "direct" && alternative.tone != "curiosity") {
      return base::fail("invalid clip copy tone");
    }
    alternative.headline = trimmed_and_cut(alternative.headline, kHeadlineTextLimit);
    alternative.post_caption = trimmed_and_cut(alternative.post_caption, kPostCaptionLimit);
    // Tested after trimming, so text of whitespace alone counts as empty. The hook and main
    // caption above may be empty.
    if (alternative.headline.empty() || alternative.post_caption.empty()) {
      return base::fail("clip copy alternatives cannot be empty");
    }
  }
  return copy;
}

}  // namespace model
