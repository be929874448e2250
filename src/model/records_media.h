// Records the workers and tools hand to the native side: the transcript (transcription.json) and its words,
// ffprobe's output, the crop calibration (crop_config.json) and the storage setting (storage.json).
// Read with read_json<T>(text), write with write_json / to_json_value. Readers check kinds only: counts that
// disagree, reversed words or crops past the frame pass unchanged. Any thread; plain values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/record.h"

namespace model {

// One word of transcription.json.
struct TranscriptionWordRaw {
  std::string word;
  double start = 0.0;  // seconds on the source time line
  double end = 0.0;

  static constexpr std::string_view kRecordName = "TranscriptionWordRaw";
  static constexpr auto json_fields() {
    return std::tuple{field("word", &TranscriptionWordRaw::word), field("start", &TranscriptionWordRaw::start),
                      field("end", &TranscriptionWordRaw::end)};
  }
  friend bool operator==(const TranscriptionWordRaw&, const TranscriptionWordRaw&) = default;
};

// The transcription worker's output file (its extra time_offset key is skipped).
struct TranscriptionFileOutput {
  std::vector<TranscriptionWordRaw> words;
  std::uint64_t word_count = 0;  // as the worker counted
  double duration = 0.0;         // seconds of transcribed audio
  std::string language;          // or "unknown"

  static constexpr std::string_view kRecordName = "TranscriptionFileOutput";
  static constexpr auto json_fields() {
    return std::tuple{
        field("words", &TranscriptionFileOutput::words), field("word_count", &TranscriptionFileOutput::word_count),
        field("duration", &TranscriptionFileOutput::duration), field("language", &TranscriptionFileOutput::language)};
  }
  friend bool operator==(const TranscriptionFileOutput&, const TranscriptionFileOutput&) = default;
};

// One word as the interface sends it back (transcriptWords) and as the transcribe reply carries it.
struct TranscriptionWord {
  std::string word;
  double start = 0.0;
  double end = 0.0;

  static constexpr std::string_view kRecordName = "TranscriptionWord";
  static constexpr auto json_fields() {
    return std::tuple{field("word", &TranscriptionWord::word), field("start", &TranscriptionWord::start),
                      field("end", &TranscriptionWord::end)};
  }
  friend bool operator==(const TranscriptionWord&, const TranscriptionWord&) = default;
};

struct FfprobeStream {
  std::string codec_type;  // "video", "audio", ...
  std::optional<std::string> codec_name;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> r_frame_rate;  // "30000/1001"
  std::optional<std::uint32_t> channels;
  std::optional<std::string> sample_rate;  // decimal digits as text

  static constexpr std::string_view kRecordName = "FfprobeStream";
  static constexpr auto json_fields() {
    return std::tuple{field("codec_type", &FfprobeStream::codec_type),
                      field("codec_name", &FfprobeStream::codec_name),
                      field("width", &FfprobeStream::width),
                      field("height", &FfprobeStream::height),
                      field("r_frame_rate", &FfprobeStream::r_frame_rate),
                      field("channels", &FfprobeStream::channels),
                      field("sample_rate", &FfprobeStream::sample_rate)};
  }
  friend bool operator==(const FfprobeStream&, const FfprobeStream&) = default;
};

struct FfprobeFormat {
  std::optional<std::string> duration;  // seconds as decimal text
  std::optional<std::string> size;      // bytes as decimal text
  std::optional<std::string> filename;

  static constexpr std::string_view kRecordName = "FfprobeFormat";
  static constexpr auto json_fields() {
    return std::tuple{field("duration", &FfprobeFormat::duration), field("size", &FfprobeFormat::size),
                      field("filename", &FfprobeFormat::filename)};
  }
  friend bool operator==(const FfprobeFormat&, const FfprobeFormat&) = default;
};

struct FfprobeOutput {
  std::vector<FfprobeStream> streams;
  FfprobeFormat format;

  static constexpr std::string_view kRecordName = "FfprobeOutput";
  static constexpr auto json_fields() {
    return std::tuple{field("streams", &FfprobeOutput::streams), field("format", &FfprobeOutput::format)};
  }
  friend bool operator==(const FfprobeOutput&, const FfprobeOutput&) = default;
};

struct CropDimensions {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::uint32_t x = 0;  // top-left corner, source pixels
  std::uint32_t y = 0;

  static constexpr std::string_view kRecordName = "CropDimensions";
  static constexpr auto json_fields() {
    return std::tuple{field("w", &CropDimensions::w), field("h", &CropDimensions::h), field("x", &CropDimensions::x),
                      field("y", &CropDimensions::y)};
  }
  friend bool operator==(const CropDimensions&, const CropDimensions&) = default;
};

struct CropPreset {
  std::optional<CropDimensions> crop;  // no value: no crop
  std::string filter;                  // ffmpeg filter chain as the worker wrote it

  static constexpr std::string_view kRecordName = "CropPreset";
  static constexpr auto json_fields() {
    return std::tuple{field("crop", &CropPreset::crop), field("filter", &CropPreset::filter)};
  }
  friend bool operator==(const CropPreset&, const CropPreset&) = default;
};

struct FaceCenter {
  std::uint32_t x = 0;
  std::uint32_t y = 0;

  static constexpr std::string_view kRecordName = "FaceCenter";
  static constexpr auto json_fields() { return std::tuple{field("x", &FaceCenter::x), field("y", &FaceCenter::y)}; }
  friend bool operator==(const FaceCenter&, const FaceCenter&) = default;
};

// The crop calibration of one source video; also the compact reply of calibrate_crops.
struct CropConfig {
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  FaceCenter face_center;
  std::map<std::string, CropPreset> crops;  // by preset name; written in name order

  static constexpr std::string_view kRecordName = "CropConfig";
  static constexpr auto json_fields() {
    return std::tuple{field("source_width", &CropConfig::source_width),
                      field("source_height", &CropConfig::source_height),
                      field("face_center", &CropConfig::face_center), field("crops", &CropConfig::crops)};
  }
  friend bool operator==(const CropConfig&, const CropConfig&) = default;
};

// Where large models live; no value means the default location.
struct StorageConfig {
  std::optional<std::string> models_root;

  static constexpr std::string_view kRecordName = "StorageConfig";
  static constexpr auto json_fields() { return std::tuple{field("models_root", &StorageConfig::models_root)}; }
  friend bool operator==(const StorageConfig&, const StorageConfig&) = default;
};

}  // namespace model
