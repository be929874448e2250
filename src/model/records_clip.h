// Clip analysis records: the clips of clips.json (Clip, and the stricter ClipsJsonEntry that project state
// inspection reads), their zoom points and source segments, and the edit decisions of segments.json
// (Segment). Read a whole file with read_json<std::vector<Clip>>(text) (likewise for the others); write a
// reply element with write_json / to_json_value (compact). Any thread; plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/json.h"
#include "model/record.h"

namespace model {

struct ClipZoomMoment {
  double time = 0.0;  // seconds on the source time line
  std::string level;  // "normal", "punched_in", "tight" as the worker writes; any text reads

  static constexpr std::string_view kRecordName = "ClipZoomMoment";
  static constexpr auto json_fields() {
    return std::tuple{field("time", &ClipZoomMoment::time), field("level", &ClipZoomMoment::level)};
  }
  friend bool operator==(const ClipZoomMoment&, const ClipZoomMoment&) = default;
};

struct ClipSegment {
  double start = 0.0;
  double end = 0.0;
  std::optional<std::string> reason;  // key left out when without a value

  static constexpr std::string_view kRecordName = "ClipSegment";
  static constexpr auto json_fields() {
    return std::tuple{field("start", &ClipSegment::start), field("end", &ClipSegment::end),
                      omitted_when_none("reason", &ClipSegment::reason)};
  }
  friend bool operator==(const ClipSegment&, const ClipSegment&) = default;
};

struct Clip {
  double start = 0.0;              // envelope start on the source time line
  double end = 0.0;                // envelope end
  std::optional<double> duration;  // length of the finished clip (sum of its segments)
  std::optional<std::string> title;
  std::optional<std::string> hook;
  std::optional<std::string> post_caption;  // key left out when without a value
  std::optional<std::string> content_type;
  std::optional<std::vector<ClipZoomMoment>> zoom_moments;
  std::optional<std::vector<ClipSegment>> segments;  // key left out when without a value

  static constexpr std::string_view kRecordName = "Clip";
  static constexpr auto json_fields() {
    return std::tuple{field("start", &Clip::start),
                      field("end", &Clip::end),
                      field("duration", &Clip::duration),
                      field("title", &Clip::title),
                      field("hook", &Clip::hook),
                      omitted_when_none("post_caption", &Clip::post_caption),
                      field("content_type", &Clip::content_type),
                      field("zoom_moments", &Clip::zoom_moments),
                      omitted_when_none("segments", &Clip::segments)};
  }
  friend bool operator==(const Clip&, const Clip&) = default;
};

// One entry of clips.json as project state inspection reads it: title and duration required.
struct ClipsJsonEntry {
  std::string title;
  std::optional<std::string> hook;
  std::optional<std::string> post_caption;
  double start = 0.0;
  double end = 0.0;
  double duration = 0.0;
  std::optional<std::vector<ClipSegment>> segments;
  std::optional<std::int64_t> virality_score;

  static constexpr std::string_view kRecordName = "ClipsJsonEntry";
  static constexpr auto json_fields() {
    return std::tuple{field("title", &ClipsJsonEntry::title),
                      field("hook", &ClipsJsonEntry::hook),
                      field("post_caption", &ClipsJsonEntry::post_caption),
                      field("start", &ClipsJsonEntry::start),
                      field("end", &ClipsJsonEntry::end),
                      field("duration", &ClipsJsonEntry::duration),
                      field("segments", &ClipsJsonEntry::segments),
                      field("virality_score", &ClipsJsonEntry::virality_score)};
  }
  friend bool operator==(const ClipsJsonEntry&, const ClipsJsonEntry&) = default;
};

// One edit decision of the full-edit mode.
struct Segment {
  double start = 0.0;
  double end = 0.0;
  std::string source;        // "main" or "broll"
  std::string crop;          // "normal", "punched_in", "tight"
  std::string content_type;  // "cta", "emotional", "factual", "list", "story", "transition"
  bool silence = false;      // a pause kept between two stretches of speech
  std::optional<std::string> caption_highlight;

  static constexpr std::string_view kRecordName = "Segment";
  static constexpr auto json_fields() {
    return std::tuple{field("start", &Segment::start),
                      field("end", &Segment::end),
                      field("source", &Segment::source),
                      field("crop", &Segment::crop),
                      field("content_type", &Segment::content_type),
                      field("silence", &Segment::silence),
                      field("caption_highlight", &Segment::caption_highlight)};
  }
  friend bool operator==(const Segment&, const Segment&) = default;
};

// Seconds spent on b-roll: the sum of end - start over the segments whose source is exactly "broll" (no
// check that end follows start). Zero for an empty list.
double broll_seconds(const std::vector<Segment>& segments);

// Adds the member "segments" to `object` (a JSON object): the list as an array of compact ClipSegment
// objects, or null without a list. Writers of clip-like replies call it only when the list is present.
void serialize_segments_field(JsonValue& object, const std::optional<std::vector<ClipSegment>>& segments);

}  // namespace model
