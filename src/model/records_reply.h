// Reply records: what commands answer the interface with, written once as compact JSON (write_json) or
// handed to the dispatcher as a value (to_json_value). Every key is always present; an optional value
// without a value is null; a number that is not finite is null. Any thread; plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/json.h"
#include "model/record.h"
#include "model/records_clip.h"
#include "model/records_media.h"

namespace model {

// detect_source: the probe of a local video file.
struct VideoInfo {
  // Zero until set: this member is not optional, unlike FfprobeStream::width, so a size the probe
  // did not give cannot show as null here.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // One number, so ratio text such as "30000/1001" in FfprobeStream::r_frame_rate has to be
  // divided first, here to about 29.97.
  double fps = 0.0;
  double duration_secs = 0.0;
  std::string duration_display;
  std::string codec;
  std::string audio_codec;
  std::uint32_t audio_channels = 0;
  // A number here, while FfprobeStream::sample_rate is decimal text, so that text must be parsed
  // before it is stored.
  std::uint32_t audio_sample_rate = 0;
  double file_size_mb = 0.0;
  std::string file_name;
  std::string file_path;

  static constexpr std::string_view kRecordName = "VideoInfo";
  // Each string is the key the interface reads, tied to its member by pointer. Renaming a member
  // leaves the key alone; changing the string changes the reply. A new member left out of this
  // list still compiles and still counts in operator==, but is absent from the JSON.
  static constexpr auto json_fields() {
    return std::tuple{field("width", &VideoInfo::width),
                      field("height", &VideoInfo::height),
                      field("fps", &VideoInfo::fps),
                      field("duration_secs", &VideoInfo::duration_secs),
                      field("duration_display", &VideoInfo::duration_display),
                      field("codec", &VideoInfo::codec),
                      field("audio_codec", &VideoInfo::audio_codec),
                      field("audio_channels", &VideoInfo::audio_channels),
                      field("audio_sample_rate", &VideoInfo::audio_sample_rate),
                      field("file_size_mb", &VideoInfo::file_size_mb),
                      field("file_name", &VideoInfo::file_name),
                      field("file_path", &VideoInfo::file_path)};
  }
  // Compares the members exactly. A NaN in fps makes a record unequal even to its own copy,
  // although such a value is written as null.
  friend bool operator==(const VideoInfo&, const VideoInfo&) = default;
};

// The values run from 0 without gaps, so each one is also a position in the name array below.
enum class VideoPlatform : std::uint8_t { Youtube, Twitch, Kick };
// The specialisation has to stand before the first use of these names for VideoPlatform, so it
// follows the enum directly and precedes OnlineVideo.
template <>
struct JsonEnumNames<VideoPlatform> {
  // Names stand in enumerator order: Youtube 0, Twitch 1, Kick 2. A new enumerator needs its name
  // at the same place and a larger array size; raising the size without adding a name leaves an
  // empty text at the end.
  static constexpr std::array<std::string_view, 3> kNames{"youtube", "twitch", "kick"};
};

// import_online_video.
struct OnlineVideo {
  std::string file_path;
  std::string title;
  double duration = 0.0;
  // The default is the enumerator with value 0, so a reply built without setting this member names
  // "youtube" and does not show that the platform was left unset.
  VideoPlatform platform = VideoPlatform::Youtube;

  static constexpr std::string_view kRecordName = "OnlineVideo";
  static constexpr auto json_fields() {
    return std::tuple{field("file_path", &OnlineVideo::file_path), field("title", &OnlineVideo::title),
                      field("duration", &OnlineVideo::duration), field("platform", &OnlineVideo::platform)};
  }
  friend bool operator==(const OnlineVideo&, const OnlineVideo&) = default;
};

// transcribe: the worker's transcript with every word passed on as a TranscriptionWord.
struct TranscriptionResult {
  // TranscriptionWordRaw has the same three fields but is a distinct type, so the worker's vector
  // cannot be assigned here; each word has to be converted.
  std::vector<TranscriptionWord> words;
  // Held apart from words, and nothing in this record compares the two; code that adds or drops
  // words must update it as well.
  std::uint64_t word_count = 0;
  double duration = 0.0;
  std::string language;

  static constexpr std::string_view kRecordName = "TranscriptionResult";
  // The four keys equal those of TranscriptionFileOutput, but the lists are separate: a key
  // changed here alters the reply and not how the worker's file is read.
  static constexpr auto json_fields() {
    return std::tuple{
        field("words", &TranscriptionResult::words), field("word_count", &TranscriptionResult::word_count),
        field("duration", &TranscriptionResult::duration), field("language", &TranscriptionResult::language)};
  }
  friend bool operator==(const TranscriptionResult&, const TranscriptionResult&) = default;
};

// The reply of transcribe built from the worker's file, words passed on one for one.
TranscriptionResult transcription_result(TranscriptionFileOutput output);

// find_clips.
struct FindClipsResult {
  std::vector<Clip> clips;
  // Not computed from clips.size() here: whoever fills the record sets both.
  std::uint64_t clips_found = 0;
  std::string provider;

  static constexpr std::string_view kRecordName = "FindClipsResult";
  static constexpr auto json_fields() {
    return std::tuple{field("clips", &FindClipsResult::clips), field("clips_found", &FindClipsResult::clips_found),
                      field("provider", &FindClipsResult::provider)};
  }
  friend bool operator==(const FindClipsResult&, const FindClipsResult&) = default;
};

// The value nested under SystemInfo's gpu key. It is defined before SystemInfo because
// std::optional<GpuInfo> needs the complete type.
struct GpuInfo {
  std::string name;
  std::uint64_t vram_mb = 0;
  bool unified_memory = false;  // shares main memory

  static constexpr std::string_view kRecordName = "GpuInfo";
  static constexpr auto json_fields() {
    return std::tuple{field("name", &GpuInfo::name), field("vram_mb", &GpuInfo::vram_mb),
                      field("unified_memory", &GpuInfo::unified_memory)};
  }
  friend bool operator==(const GpuInfo&, const GpuInfo&) = default;
};

// One element of SystemInfo's drives. The sizes are fractional and operator== compares them
// exactly, so two readings of one drive differ as soon as its free space does.
struct DriveInfo {
  std::string letter;
  double total_gb = 0.0;
  double free_gb = 0.0;
  bool is_system = false;

  static constexpr std::string_view kRecordName = "DriveInfo";
  static constexpr auto json_fields() {
    return std::tuple{field("letter", &DriveInfo::letter), field("total_gb", &DriveInfo::total_gb),
                      field("free_gb", &DriveInfo::free_gb), field("is_system", &DriveInfo::is_system)};
  }
  friend bool operator==(const DriveInfo&, const DriveInfo&) = default;
};

// detect_hardware.
struct SystemInfo {
  std::string cpu_name;
  std::uint64_t physical_cores = 0;
  std::uint64_t logical_cores = 0;
  double ram_gb = 0.0;
  // Without a value the reply holds null, so readers must test for that before using name or
  // vram_mb. A default GpuInfo would instead give an object with an empty name and 0.
  std::optional<GpuInfo> gpu;
  // Not optional, so a machine with no drives to list gives an empty list and readers need no null
  // test, unlike for gpu.
  std::vector<DriveInfo> drives;
  std::string os;

  static constexpr std::string_view kRecordName = "SystemInfo";
  static constexpr auto json_fields() {
    return std::tuple{field("cpu_name", &SystemInfo::cpu_name),
                      field("physical_cores", &SystemInfo::physical_cores),
                      field("logical_cores", &SystemInfo::logical_cores),
                      field("ram_gb", &SystemInfo::ram_gb),
                      field("gpu", &SystemInfo::gpu),
                      field("drives", &SystemInfo::drives),
                      field("os", &SystemInfo::os)};
  }
  friend bool operator==(const SystemInfo&, const SystemInfo&) = default;
};

// check_cuda_status.
struct CudaStatus {
  // Set separately from installed_version: the types allow true with no version, so the code
  // filling the record must keep the two in step.
  bool installed = false;
  std::string expected_version;
  // Null in the reply when there is no version to report, whereas expected_version is text in
  // every reply.
  std::optional<std::string> installed_version;
  std::string path;
  std::string flavor;

  static constexpr std::string_view kRecordName = "CudaStatus";
  static constexpr auto json_fields() {
    return std::tuple{field("installed", &CudaStatus::installed),
                      field("expected_version", &CudaStatus::expected_version),
                      field("installed_version", &CudaStatus::installed_version), field("path", &CudaStatus::path),
                      field("flavor", &CudaStatus::flavor)};
  }
  friend bool operator==(const CudaStatus&, const CudaStatus&) = default;
};

// verify_api_key.
struct ApiKeyCheck {
  // Free text and not an enum like VideoPlatform, so the compiler does not catch a misspelt
  // outcome.
  std::string outcome;
  // No value is written as null, which keeps "no status" apart from a number. HTTP status codes
  // have three digits and fit in 16 bits.
  std::optional<std::uint16_t> http_status;
  std::optional<std::string> reason;

  static constexpr std::string_view kRecordName = "ApiKeyCheck";
  static constexpr auto json_fields() {
    return std::tuple{field("outcome", &ApiKeyCheck::outcome), field("http_status", &ApiKeyCheck::http_status),
                      field("reason", &ApiKeyCheck::reason)};
  }
  friend bool operator==(const ApiKeyCheck&, const ApiKeyCheck&) = default;
};

// check_model.
struct SpeechModelCheck {
  // A default record says false with a null path; the two members are set separately.
  bool downloaded = false;
  std::optional<std::string> path;

  static constexpr std::string_view kRecordName = "SpeechModelCheck";
  static constexpr auto json_fields() {
    return std::tuple{field("downloaded", &SpeechModelCheck::downloaded), field("path", &SpeechModelCheck::path)};
  }
  friend bool operator==(const SpeechModelCheck&, const SpeechModelCheck&) = default;
};

// render_clips: per-clip results passed on as the worker reported them.
struct RenderSummary {
  std::uint64_t total_clips = 0;
  std::uint64_t successful = 0;
  // Held as JsonValue, so keys this side does not know can pass through; in return no field list
  // describes the shape of an element.
  std::vector<JsonValue> clips;

  static constexpr std::string_view kRecordName = "RenderSummary";
  static constexpr auto json_fields() {
    return std::tuple{field("total_clips", &RenderSummary::total_clips),
                      field("successful", &RenderSummary::successful), field("clips", &RenderSummary::clips)};
  }
  // Being defaulted, it relies on JsonValue having its own ==; without that it would be deleted
  // and comparing two summaries would not compile.
  friend bool operator==(const RenderSummary&, const RenderSummary&) = default;
};

// generate_and_render.
struct RenderResult {
  std::string output_path;
  double duration_secs = 0.0;
  // Fractional megabytes, not a byte count: half a megabyte is 0.5.
  double file_size_mb = 0.0;

  static constexpr std::string_view kRecordName = "RenderResult";
  static constexpr auto json_fields() {
    return std::tuple{field("output_path", &RenderResult::output_path),
                      field("duration_secs", &RenderResult::duration_secs),
                      field("file_size_mb", &RenderResult::file_size_mb)};
  }
  friend bool operator==(const RenderResult&, const RenderResult&) = default;
};

// analyze_content.
struct ContentAnalysis {
  std::vector<Segment> segments;
  // Set beside the list and not taken from it, so a later change to segments leaves this number as
  // it was.
  std::uint64_t segment_count = 0;
  double total_duration = 0.0;
  // If this is NaN, as 0.0 / 0.0 gives, the key stays and its value is null, so readers must allow
  // for null.
  double broll_percentage = 0.0;  // from broll_seconds

  static constexpr std::string_view kRecordName = "ContentAnalysis";
  static constexpr auto json_fields() {
    return std::tuple{field("segments", &ContentAnalysis::segments),
                      field("segment_count", &ContentAnalysis::segment_count),
                      field("total_duration", &ContentAnalysis::total_duration),
                      field("broll_percentage", &ContentAnalysis::broll_percentage)};
  }
  friend bool operator==(const ContentAnalysis&, const ContentAnalysis&) = default;
};

// generate_captions.
struct CaptionsResult {
  std::uint64_t caption_count = 0;
  // The reply gives this path and the count; the caption texts themselves are not in it.
  std::string ass_path;

  static constexpr std::string_view kRecordName = "CaptionsResult";
  static constexpr auto json_fields() {
    return std::tuple{field("caption_count", &CaptionsResult::caption_count),
                      field("ass_path", &CaptionsResult::ass_path)};
  }
  friend bool operator==(const CaptionsResult&, const CaptionsResult&) = default;
};

}  // namespace model
