// The worker status declaration (scripts/worker_statuses.json) against the native relays: the constants the
// build generates from it (core/worker_statuses.h) name exactly the declared statuses, the clip finder logs
// exactly the summaries declared as logged (and its own handling of errors, heartbeats and stalls), and the
// transcription runner remembers exactly the declared stages. tests/scripts/test_worker_statuses.py holds the
// scripts and the interface's types to the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "ai/clip_finding.h"
#include "core/worker_statuses.h"
#include "media/transcription.h"
#include "model/json.h"
#include "model/json_reader.h"
#include "support/checkout.h"

namespace app {
namespace {

namespace statuses = core::worker_statuses;

// `all` keeps the file's order and any repeats, so it is compared list against list; the two sets
// compare by membership alone. A status that carries both flags is in both sets.
struct Declared {
  std::vector<std::string> all;
  std::set<std::string> logged;
  std::set<std::string> stages;
};

// The declaration of `worker`: its statuses in the file's order and those carrying each flag.
Declared declared(const std::string& worker) {
  std::ifstream source(testing_support::source_dir() + "/scripts/worker_statuses.json");
  const std::string text((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
  auto parsed = model::parse_json(text);
  // Google Test's ASSERT macros need a function returning void, so the failure is recorded here
  // and an empty declaration returned before anything looks into the parsed value.
  EXPECT_TRUE(parsed.ok()) << "scripts/worker_statuses.json is not JSON";
  Declared found;
  if (!parsed.ok()) return found;
  const model::JsonValue* workers = parsed->find("workers");
  const model::JsonValue* entry = workers ? workers->find(worker) : nullptr;
  EXPECT_NE(entry, nullptr) << worker << " is not declared";
  if (entry == nullptr) return found;
  for (const auto& declared : entry->find("statuses")->as_object()) {
    const std::string& status = declared.first;
    const model::JsonValue& about = declared.second;
    found.all.push_back(status);
    // A flag counts only as the JSON value true: left out, false, or of another type such as the
    // text "true", it is not set.
    const auto flagged = [&about](std::string_view flag) {
      const model::JsonValue* value = about.find(flag);
      return value != nullptr && value->is_bool() && value->as_bool();
    };
    if (flagged("logged")) found.logged.insert(status);
    if (flagged("stage")) found.stages.insert(status);
  }
  return found;
}

// Order and repeats survive the copy, so a constant that lists a status twice or out of order
// differs from the declaration.
template <typename List>
std::vector<std::string> texts(const List& list) {
  return {list.begin(), list.end()};
}

template <typename List>
std::set<std::string> text_set(const List& list) {
  return {list.begin(), list.end()};
}

// The parsed form of a line that carries a status and no other field, which the relays take next
// to the raw text.
model::JsonValue status_line(const std::string& status) {
  model::JsonValue line = model::JsonValue::object();
  line.set("status", status);
  return line;
}

TEST(WorkerStatusList, TheGeneratedConstantsAreTheDeclaredStatuses) {
  const Declared analysis = declared("clip_analysis");
  EXPECT_EQ(texts(statuses::clip_analysis::kAll), analysis.all);
  EXPECT_EQ(text_set(statuses::clip_analysis::kLogged), analysis.logged);
  const Declared transcription = declared("transcription");
  EXPECT_EQ(texts(statuses::transcription::kAll), transcription.all);
  EXPECT_EQ(text_set(statuses::transcription::kLogged), transcription.logged);
  EXPECT_EQ(text_set(statuses::transcription::kStages), transcription.stages);
  // For these three workers the names and their order are compared, not the flags.
  EXPECT_EQ(texts(statuses::clip_render::kAll), declared("clip_render").all);
  EXPECT_EQ(texts(statuses::local_model_download::kAll), declared("local_model_download").all);
  EXPECT_EQ(texts(statuses::speech_model_download::kAll), declared("speech_model_download").all);
}

TEST(WorkerStatusList, TheClipFinderLogsTheDeclaredSummariesAndItsOwnCasesOnly) {
  const Declared analysis = declared("clip_analysis");
  const std::set<std::string> own{"error", "analysis_finished", "analysis_heartbeat", "llm_inference_stalled"};
  for (const std::string& status : own) {
    // A name in `own` that the worker does not declare would not come up in the loop below, and
    // its branch there would go unchecked.
    EXPECT_NE(std::find(analysis.all.begin(), analysis.all.end(), status), analysis.all.end())
        << "the clip finder handles " << status << ", which the worker does not declare";
  }
  for (const std::string& status : analysis.all) {
    // A new log for each status keeps the outcome independent of the statuses tried before it.
    ai::ClipAnalysisLog log;
    const std::string raw = "{\"status\": \"" + status + "\"}";
    const auto entry = log.on_line(status_line(status), raw);
    // The declared flag is looked at first, so a status that is also in `own` must still give the
    // exact message: for a logged status x that is `AI analysis: {"status": "x"}`.
    if (analysis.logged.count(status)) {
      ASSERT_TRUE(entry.has_value()) << status << " is declared as logged";
      EXPECT_EQ(entry->message, "AI analysis: " + raw);
    } else if (own.count(status)) {
      EXPECT_TRUE(entry.has_value()) << status;
    } else {
      EXPECT_FALSE(entry.has_value()) << status << " is not declared as logged but was logged";
    }
  }
  ai::ClipAnalysisLog log;
  EXPECT_FALSE(log.on_line(status_line("undeclared_status"), "{\"status\": \"undeclared_status\"}").has_value());
}

TEST(WorkerStatusList, TheTranscriptionRunnerRemembersTheDeclaredStagesOnly) {
  const Declared transcription = declared("transcription");
  // With no stages declared the loop would expect "starting" throughout, and a runner that
  // remembers nothing would pass.
  ASSERT_FALSE(transcription.stages.empty());
  for (const std::string& status : transcription.all) {
    media::TranscriptionObservations seen;
    const model::JsonValue line = status_line(status);
    // The raw text holds no status, so the stage can come only from the parsed line.
    media::observe_transcription_line(seen, "{}", &line, nullptr);
    EXPECT_EQ(seen.stage, transcription.stages.count(status) ? status : std::string("starting")) << status;
  }
}

}  // namespace
}  // namespace app
