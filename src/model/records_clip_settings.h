// A clip's own settings in the editor, the record of the per-clip file settings/clip_N.json: the title the person
// gave it, its reframe mode, the caption style and words per phrase chosen for it, and whether it is selected to go
// on to export. Every field may be absent (null): the clip then has the project's default for it (clips.json's
// title, the reframe mode and caption style chosen before processing, three words, selected). Any thread; plain
// values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "model/record.h"

namespace model {

inline constexpr std::uint32_t kMinCaptionPhraseWords = 1;
inline constexpr std::uint32_t kMaxCaptionPhraseWords = 5;
inline constexpr size_t kClipTitleLimit = 200;  // characters

struct ClipSettings {
  std::optional<std::string> title;
  std::optional<std::string> reframe_mode;   // "auto" or "full"
  std::optional<std::string> caption_style;  // a built-in style's name, or "custom:" + a user style's slug
  std::optional<std::uint32_t> max_words;    // 1 to 5
  std::optional<bool> selected;

  static constexpr std::string_view kRecordName = "ClipSettings";
  static constexpr auto json_fields() {
    return std::tuple{field("title", &ClipSettings::title), field("reframe_mode", &ClipSettings::reframe_mode),
                      field("caption_style", &ClipSettings::caption_style),
                      field("max_words", &ClipSettings::max_words), field("selected", &ClipSettings::selected)};
  }
  friend bool operator==(const ClipSettings&, const ClipSettings&) = default;
};

}  // namespace model
