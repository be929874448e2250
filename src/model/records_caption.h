// A clip's trim and captions: the records of the per-clip files trims/clip_N.json and captions/clip_N.json.
// Every field is required; no rule on the values (negative offsets, reversed words and empty lists are kept
// as they are). Caption word times stay on the untrimmed clip's time line. Any thread; plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/record.h"

namespace model {

struct ClipTrim {
  double start_offset = 0.0;  // seconds cut from the start of the clip's rendered video
  double end_offset = 0.0;    // seconds cut from its end

  static constexpr std::string_view kRecordName = "ClipTrim";
  static constexpr auto json_fields() {
    return std::tuple{field("start_offset", &ClipTrim::start_offset), field("end_offset", &ClipTrim::end_offset)};
  }
  friend bool operator==(const ClipTrim&, const ClipTrim&) = default;
};

struct CaptionWord {
  std::string word;
  double start = 0.0;  // seconds from the start of the untrimmed clip
  double end = 0.0;

  static constexpr std::string_view kRecordName = "CaptionWord";
  static constexpr auto json_fields() {
    return std::tuple{field("word", &CaptionWord::word), field("start", &CaptionWord::start),
                      field("end", &CaptionWord::end)};
  }
  friend bool operator==(const CaptionWord&, const CaptionWord&) = default;
};

struct ClipCaptions {
  std::vector<CaptionWord> words;  // in the order shown
  std::string style_preset;        // a built-in style's name, or "custom:" + a user style's slug
  std::uint32_t max_words = 0;     // most words one caption phrase shows

  static constexpr std::string_view kRecordName = "ClipCaptions";
  static constexpr auto json_fields() {
    return std::tuple{field("words", &ClipCaptions::words), field("style_preset", &ClipCaptions::style_preset),
                      field("max_words", &ClipCaptions::max_words)};
  }
  friend bool operator==(const ClipCaptions&, const ClipCaptions&) = default;
};

}  // namespace model
