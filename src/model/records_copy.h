// A clip's on-video headline and its post copy, the default headline, and the two validators that normalise
// these records or refuse values outside their sets. Any thread; plain values; a validator takes the record
// by value and returns the normalised record or one error text (nothing half-changed).
//
// Texts are trimmed of Unicode white space at both ends, then cut to their first N characters (code points,
// never inside a character); trimming happens only before the cut.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "model/record.h"

namespace model {

struct ClipHeadline {
  bool enabled = false;          // whether the exported clip shows the headline
  std::string text;              // trimmed, cut to 120 characters; may be empty
  std::string style;             // "clean", "boxed" or "bold"
  std::string position;          // "top", "center" or "bottom"
  std::uint32_t font_size = 72;  // pixels on the exported frame; clamped into 42..104
  std::string text_color;        // "#" + six hexadecimal digits
  std::string accent_color;      // "#" + six hexadecimal digits

  static constexpr std::string_view kRecordName = "ClipHeadline";
  static constexpr auto json_fields() {
    return std::tuple{field("enabled", &ClipHeadline::enabled),
                      field("text", &ClipHeadline::text),
                      field("style", &ClipHeadline::style),
                      field("position", &ClipHeadline::position),
                      field("font_size", &ClipHeadline::font_size),
                      field("text_color", &ClipHeadline::text_color),
                      field("accent_color", &ClipHeadline::accent_color)};
  }
  friend bool operator==(const ClipHeadline&, const ClipHeadline&) = default;
};

struct ClipCopyAlternative {
  std::string tone;          // "bold", "direct" or "curiosity"
  std::string headline;      // trimmed, cut to 120 characters; must not be empty
  std::string post_caption;  // trimmed, cut to 1000 characters; must not be empty

  static constexpr std::string_view kRecordName = "ClipCopyAlternative";
  static constexpr auto json_fields() {
    return std::tuple{field("tone", &ClipCopyAlternative::tone), field("headline", &ClipCopyAlternative::headline),
                      field("post_caption", &ClipCopyAlternative::post_caption)};
  }
  friend bool operator==(const ClipCopyAlternative&, const ClipCopyAlternative&) = default;
};

struct ClipCopy {
  std::string spoken_hook;                        // trimmed, cut to 240 characters; may be empty
  std::string post_caption;                       // trimmed, cut to 1000 characters; may be empty
  std::vector<ClipCopyAlternative> alternatives;  // absent reads as empty (null does not); at most 3 kept

  static constexpr std::string_view kRecordName = "ClipCopy";
  static constexpr auto json_fields() {
    return std::tuple{field("spoken_hook", &ClipCopy::spoken_hook), field("post_caption", &ClipCopy::post_caption),
                      defaulted_field("alternatives", &ClipCopy::alternatives)};
  }
  friend bool operator==(const ClipCopy&, const ClipCopy&) = default;
};

inline constexpr size_t kHeadlineTextLimit = 120;
inline constexpr size_t kSpokenHookLimit = 240;
inline constexpr size_t kPostCaptionLimit = 1000;
inline constexpr size_t kMaxCopyAlternatives = 3;
inline constexpr std::uint32_t kMinHeadlineFontSize = 42;
inline constexpr std::uint32_t kMaxHeadlineFontSize = 104;

// Disabled, empty text, "bold", "top", 72, "#FFFFFF", "#09090B".
ClipHeadline default_clip_headline();

// In order, the first failure deciding: text trimmed and cut; style checked ("invalid headline style");
// position checked ("invalid headline position"); font size clamped; text colour ("invalid headline text
// color") and accent colour ("invalid headline accent color") checked, not rewritten.
base::Result<ClipHeadline> validate_clip_headline(ClipHeadline headline);

// In order: spoken hook and post caption trimmed and cut; alternatives beyond the third dropped unexamined;
// each remaining one in turn: tone checked ("invalid clip copy tone"), then headline and post caption trimmed
// and cut, then both must be non-empty ("clip copy alternatives cannot be empty").
base::Result<ClipCopy> validate_clip_copy(ClipCopy copy);

}  // namespace model
