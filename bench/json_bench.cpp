// The JSON engine against nlohmann-json on the same documents: a one-hour transcript (10,000 words as the
// transcription worker writes transcription.json) and a 30-clip clips.json. Reading and writing records,
// and reading and writing the free value, beside nlohmann's DOM parse, dump and DOM-to-struct conversion; and
// building an object of many keys member by member, through its builder, and from its text.
//
// Run a Release build: cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release &&
// ninja -C build-release bench_json_bench && build-release/bench/bench_json_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model/json_reader.h"
#include "model/json_writer.h"
#include "model/record.h"
#include "model/records_clip.h"
#include "model/records_media.h"

namespace {

using model::Clip;
using model::ClipSegment;
using model::ClipZoomMoment;
using model::TranscriptionFileOutput;

// Rounds to three decimals, so 0.1234 becomes 0.123. This keeps the numbers in the generated
// documents short instead of carrying long binary fractions.
double milliseconds(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

// Uses no randomness, so each call returns the same transcript. The write benchmarks build their
// own copy while label() measures the cached text, and the two describe the same document only
// because of this.
TranscriptionFileOutput make_transcript() {
  static const char* const kWords[] = {"so",      "today", "we're", "going",   "to",    "talk",   "about",
                                       "the",     "thing", "that",  "nobody",  "tells", "you",    "when",
                                       "you",     "start", "a",     "company", "it's",  "really", "about",
                                       "people,", "café",  "naïve", "really?", "yes.",  "€100",   "and"};
  TranscriptionFileOutput transcript;
  double time = 0.0;
  for (int i = 0; i < 10'000; ++i) {
    // Word lengths cycle through nine values, from 0.12 s to 0.368 s.
    const double length = 0.12 + 0.031 * (i % 9);
    // Only the stored times are rounded; `time` itself runs on unrounded, so rounding errors do
    // not add up over the 10,000 words.
    transcript.words.push_back({kWords[i % std::size(kWords)], milliseconds(time), milliseconds(time + length)});
    // A gap of 0.09 s follows each word, and 0.4 s more when the index is a multiple of 17 (the
    // comparison counts as 0 or 1). Word 0 ends at 0.12 and word 1 starts at 0.61. The sum comes
    // to about 3575 s, close to an hour.
    time += length + 0.09 + 0.4 * (i % 17 == 0);
  }
  transcript.word_count = transcript.words.size();
  // Includes the gap after the last word, so the duration lies 0.09 s past that word's end.
  transcript.duration = milliseconds(time);
  transcript.language = "en";
  return transcript;
}

std::vector<Clip> make_clips() {
  std::vector<Clip> clips;
  for (int i = 0; i < 30; ++i) {
    Clip clip;
    // Clips start 110.5 s apart and last 58.25 s, so they never overlap: the first runs from 60 to
    // 118.25, the second starts at 170.5.
    const double base = 60.0 + i * 110.5;
    clip.start = milliseconds(base);
    clip.end = milliseconds(base + 58.25);
    // Rounded to one decimal: 58.25 - 6.5 = 51.75, which gives 51.8 for each clip.
    clip.duration = std::round((clip.end - clip.start - 6.5) * 10.0) / 10.0;
    clip.title = "The mistake every founder makes #" + std::to_string(i + 1);
    clip.hook = "Nobody tells you this when you start, but it's the one thing that decides everything.";
    clip.post_caption =
        "Most people think growth comes from the product. It doesn't. Here's what actually moved the needle for "
        "us, and why we wish we'd known it two years earlier. \u2728 Save this for later and share it with a "
        "founder who needs it. #startups #founders #growth #business";
    clip.content_type = i % 2 ? "story" : "tip";
    clip.zoom_moments = std::vector<ClipZoomMoment>{{milliseconds(base + 2.5), "punched_in"},
                                                    {milliseconds(base + 21.75), "tight"},
                                                    {milliseconds(base + 40.125), "normal"}};
    clip.segments = std::vector<ClipSegment>{{milliseconds(base), milliseconds(base + 20.5), "sets up the problem"},
                                             {milliseconds(base + 27.0), milliseconds(base + 45.0), "the turn"},
                                             {milliseconds(base + 46.0), milliseconds(base + 58.25), "the payoff"}};
    clips.push_back(std::move(clip));
  }
  return clips;
}

// Built on the first call and kept for the rest of the run. Both parsers read this same text, its
// indentation included, so whitespace is part of what the parse benchmarks measure.
const std::string& transcript_text() {
  static const std::string text = model::write_json(make_transcript(), model::JsonStyle::Pretty).value();
  return text;
}

const std::string& clips_text() {
  static const std::string text = model::write_json(make_clips(), model::JsonStyle::Pretty).value();
  return text;
}

// 0 selects the transcript; any other number selects the clips.
const std::string& document(int which) { return which == 0 ? transcript_text() : clips_text(); }

// Call it after the timing loop, when state.iterations() holds the finished count. The byte count
// is the size of the pretty text even for the compact writers, so throughput compares time per
// document, not bytes produced.
void label(benchmark::State& state) {
  const std::string& text = document(static_cast<int>(state.range(0)));
  state.SetLabel(state.range(0) == 0 ? "transcript" : "clips");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

}  // namespace

// nlohmann conversion of the same records, for the DOM-to-struct comparison.
namespace model {
// These overloads must stay in the records' own namespace: nlohmann finds from_json by
// argument-dependent lookup. at() throws when a key is missing, so the fields read through it are
// required.
void from_json(const nlohmann::json& j, TranscriptionWordRaw& w) {
  j.at("word").get_to(w.word);
  j.at("start").get_to(w.start);
  j.at("end").get_to(w.end);
}
void from_json(const nlohmann::json& j, TranscriptionFileOutput& t) {
  // Converts the array element by element, each through the word overload above.
  j.at("words").get_to(t.words);
  j.at("word_count").get_to(t.word_count);
  j.at("duration").get_to(t.duration);
  j.at("language").get_to(t.language);
}
// Treats an absent key and an explicit null alike: both clear `out`, so no earlier value survives.
// A value of the wrong type still throws from get().
template <class T>
void optional_from(const nlohmann::json& j, const char* key, std::optional<T>& out) {
  const auto found = j.find(key);
  if (found == j.end() || found->is_null()) {
    out.reset();
  } else {
    out = found->template get<T>();
  }
}
void from_json(const nlohmann::json& j, ClipZoomMoment& z) {
  j.at("time").get_to(z.time);
  j.at("level").get_to(z.level);
}
void from_json(const nlohmann::json& j, ClipSegment& s) {
  j.at("start").get_to(s.start);
  j.at("end").get_to(s.end);
  optional_from(j, "reason", s.reason);
}
// Only start and end are required. The two list fields go through optional_from as vectors, whose
// elements use the overloads above.
void from_json(const nlohmann::json& j, Clip& c) {
  j.at("start").get_to(c.start);
  j.at("end").get_to(c.end);
  optional_from(j, "duration", c.duration);
  optional_from(j, "title", c.title);
  optional_from(j, "hook", c.hook);
  optional_from(j, "post_caption", c.post_caption);
  optional_from(j, "content_type", c.content_type);
  optional_from(j, "zoom_moments", c.zoom_moments);
  optional_from(j, "segments", c.segments);
}
}  // namespace model

static void Engine_ReadRecord(benchmark::State& state) {
  // Fetched before the loop, so generating the document on first use is not timed.
  const std::string& text = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (state.range(0) == 0) {
      auto read = model::read_json<TranscriptionFileOutput>(text);
      benchmark::DoNotOptimize(read);
    } else {
      auto read = model::read_json<std::vector<Clip>>(text);
      benchmark::DoNotOptimize(read);
    }
  }
  label(state);
}

static void Engine_WriteRecordPretty(benchmark::State& state) {
  // Both records are built whatever the argument, outside the timed loop; only the selected one is
  // written.
  const auto transcript = make_transcript();
  const auto clips = make_clips();
  for (auto _ : state) {
    auto text = state.range(0) == 0 ? model::write_json(transcript, model::JsonStyle::Pretty)
                                    : model::write_json(clips, model::JsonStyle::Pretty);
    benchmark::DoNotOptimize(text);
  }
  label(state);
}

static void Engine_WriteRecordCompact(benchmark::State& state) {
  const auto transcript = make_transcript();
  const auto clips = make_clips();
  for (auto _ : state) {
    auto text = state.range(0) == 0 ? model::write_json(transcript) : model::write_json(clips);
    benchmark::DoNotOptimize(text);
  }
  label(state);
}

static void Engine_ParseValue(benchmark::State& state) {
  const std::string& text = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto value = model::parse_json(text);
    benchmark::DoNotOptimize(value);
  }
  label(state);
}

static void Engine_WriteValuePretty(benchmark::State& state) {
  // Parsed once before the loop, so only the writing is timed.
  const auto value = model::parse_json(document(static_cast<int>(state.range(0)))).value();
  for (auto _ : state) {
    auto text = model::to_json_text(value, model::JsonStyle::Pretty);
    benchmark::DoNotOptimize(text);
  }
  label(state);
}

static void Engine_WriteValueCompact(benchmark::State& state) {
  const auto value = model::parse_json(document(static_cast<int>(state.range(0)))).value();
  for (auto _ : state) {
    auto text = model::to_json_text(value);
    benchmark::DoNotOptimize(text);
  }
  label(state);
}

static void Nlohmann_ParseDom(benchmark::State& state) {
  const std::string& text = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  label(state);
}

static void Nlohmann_ParseToStruct(benchmark::State& state) {
  const std::string& text = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The DOM is built and destroyed within each iteration, so the time covers parsing, conversion
    // and freeing the tree, to set against Engine_ReadRecord's direct read.
    const auto value = nlohmann::json::parse(text);
    if (state.range(0) == 0) {
      auto read = value.get<TranscriptionFileOutput>();
      benchmark::DoNotOptimize(read);
    } else {
      auto read = value.get<std::vector<Clip>>();
      benchmark::DoNotOptimize(read);
    }
  }
  label(state);
}

static void Nlohmann_DumpPretty(benchmark::State& state) {
  const auto value = nlohmann::json::parse(document(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    // The argument is the indent width, two spaces per level; dump() without it writes a single
    // line.
    auto text = value.dump(2);
    benchmark::DoNotOptimize(text);
  }
  label(state);
}

static void Nlohmann_DumpCompact(benchmark::State& state) {
  const auto value = nlohmann::json::parse(document(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto text = value.dump();
    benchmark::DoNotOptimize(text);
  }
  label(state);
}

// Argument 0: the transcript; 1: clips.json.
// Building an object of N distinct keys (an argument object as a page may send): member by member through
// JsonValue::set, which looks at every member, against JsonObjectBuilder, and parsing its JSON text.
static void ObjectBuild_ValueSet(benchmark::State& state) {
  for (auto _ : state) {
    model::JsonValue object = model::JsonValue::object();
    // As each insertion looks through the members already there, work grows with the square of N:
    // 1,024 keys mean about 524,000 looks. Making the key strings is timed too, as it is in the
    // builder's loop.
    for (int64_t i = 0; i < state.range(0); ++i) object.set("key" + std::to_string(i), i);
    benchmark::DoNotOptimize(object);
  }
  state.SetComplexityN(state.range(0));
}
static void ObjectBuild_Builder(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh builder per iteration, since take() ends the build by handing out the finished
    // object.
    model::JsonObjectBuilder builder;
    for (int64_t i = 0; i < state.range(0); ++i) builder.set("key" + std::to_string(i), i);
    benchmark::DoNotOptimize(builder.take());
  }
  state.SetComplexityN(state.range(0));
}
static void ObjectBuild_ParseText(benchmark::State& state) {
  // The text is assembled before timing starts; for N = 2 it is {"key0":0,"key1":1}.
  std::string text = "{";
  for (int64_t i = 0; i < state.range(0); ++i) {
    if (i != 0) text += ',';
    text += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
  }
  text += '}';
  for (auto _ : state) benchmark::DoNotOptimize(model::parse_json(text));
  state.SetComplexityN(state.range(0));
}
// Runs 1,024, 4,096 and 16,384 keys; Complexity() fits a growth curve to the times using the N
// given to SetComplexityN. The range stops below the other two because sixteen times the keys
// costs about 256 times the work here.
BENCHMARK(ObjectBuild_ValueSet)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 14)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);
// Runs 1,024, 4,096, 16,384, 65,536 and 131,072 keys; the upper bound is added although it is not
// a power of four, so the last step only doubles.
BENCHMARK(ObjectBuild_Builder)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 17)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ObjectBuild_ParseText)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 17)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

// Benchmarks run in the order they are registered, so this order puts the engine's results next to
// their nlohmann counterparts.
BENCHMARK(Engine_ReadRecord)->Arg(0)->Arg(1);
BENCHMARK(Engine_ParseValue)->Arg(0)->Arg(1);
BENCHMARK(Nlohmann_ParseDom)->Arg(0)->Arg(1);
BENCHMARK(Nlohmann_ParseToStruct)->Arg(0)->Arg(1);
BENCHMARK(Engine_WriteRecordPretty)->Arg(0)->Arg(1);
BENCHMARK(Engine_WriteValuePretty)->Arg(0)->Arg(1);
BENCHMARK(Nlohmann_DumpPretty)->Arg(0)->Arg(1);
BENCHMARK(Engine_WriteRecordCompact)->Arg(0)->Arg(1);
BENCHMARK(Engine_WriteValueCompact)->Arg(0)->Arg(1);
BENCHMARK(Nlohmann_DumpCompact)->Arg(0)->Arg(1);
