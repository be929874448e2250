/*
 * Checks how a failed worker's text and JSON values become an error category, a message for the
 * user and a short error text. The classification tests run through tables of input and expected
 * category. The JSON tests build their values by hand and pass them as an ordered list, because
 * the first usable entry must win over later ones.
 */
#include "core/worker_errors.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using model::JsonValue;

// A text can fit several rules, so some rows pin their order: "permission denied while loading
// model" must give permission, although the word model alone leads to model_runtime, as "the model
// said no" shows.
TEST(ClassifyWorkerError, FirstMatchingRuleInOrderDecides) {
  // The literal with the non-ASCII capital is split in two because B and E are hex digits, which
  // the compiler would otherwise read as part of the \x9C escape.
  const struct {
    const char* text;
    const char* category;
  } cases[] = {
      {"CUDA error: out of memory", "cuda_runtime"},
      {"permission denied while loading model", "permission"},
      {"Read TIMEOUT in encoder", "timeout"},
      {"ModuleNotFoundError: No module named 'faster_whisper'", "dependency_missing"},
      {"write failed (os error 28)", "disk_full"},
      {"(os error 5)", "permission"},
      {"std::bad_alloc", "memory_pressure"},
      {"MLX backend crashed", "apple_runtime"},
      {"failed to load gguf", "model_runtime"},
      {"the model said no", "model_runtime"},
      {"Error while opening the muxer", "media_runtime"},
      {"notfound", "native_process"},
      {"something odd happened", "native_process"},
      {"", "no_diagnostic_output"},
      {"  \n\t\r\n  ", "no_diagnostic_output"},
      {"\xE2\x80\x83\xC2\xA0", "no_diagnostic_output"},  // em space and no-break space only
      {"\xC3\x9C"
       "BERSCHRITTEN: TIMEOUT",
       "timeout"},  // non-ASCII upper case is lowered too
      {"NO SUCH FILE", "dependency_missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::classify_worker_error(c.text), c.category) << c.text;
}

TEST(WorkerErrorCategory, ValidWorkerCategoryWinsElseTextDecides) {
  const struct {
    std::optional<std::string> given;
    // Null means that the given category must come back unchanged, so a row may use it only when
    // its given value is set.
    const char* expected;
  } cases[] = {
      {std::string("gpu_driver_too_old"), "gpu_driver_too_old"},
      {std::string("a"), "a"},
      {std::string(64, 'z'), nullptr},
      {std::string(65, 'z'), "timeout"},
      {std::string("Upper"), "timeout"},
      {std::string(""), "timeout"},
      {std::string("has space"), "timeout"},
      {std::string("dash-ed"), "timeout"},
      {std::nullopt, "timeout"},
  };
  // The rows of 64 and 65 letters mark the length limit: the first is kept, the second gives way
  // to the category of "request timed out".
  for (const auto& c : cases) {
    const std::string expected = c.expected ? c.expected : *c.given;
    EXPECT_EQ(core::worker_error_category(c.given, "request timed out"), expected) << c.given.value_or("<none>");
  }
}

TEST(ClipRenderFailureMessage, ReplacesInvalidStageAndReason) {
  EXPECT_EQ(core::clip_render_failure_message("all clips failed", "encode", "disk_full"),
            "Clip rendering failed (all clips failed; stage=encode; reason=disk_full). Open Help & Support and "
            "email the sanitized diagnostics when reporting this error.");
  // The space makes the stage invalid and the reason is empty, so both get their substitutes,
  // while the free text "clip 2" stays as it is.
  const std::string message = core::clip_render_failure_message("clip 2", "bad stage", "");
  EXPECT_NE(message.find("(clip 2; stage=unknown; reason=native_process)"), std::string::npos);
}

TEST(WorkerJsonError, PicksTheFirstUsableErrorText) {
  std::vector<JsonValue> values;
  JsonValue number_error;
  number_error.set("error", 42);
  JsonValue empty_error;
  empty_error.set("error", "");
  JsonValue breaks_only;
  breaks_only.set("error", "\n\r\n\n");
  JsonValue two_lines;
  two_lines.set("error", "first line\r\nsecond line\n");
  JsonValue later;
  later.set("error", "not reached");
  // The first four values offer no usable error: no error member, a number, an empty text, and
  // line breaks only. In the fifth, "\r\n" becomes a single space and the final break is dropped.
  values = {JsonValue("plain string"), number_error, empty_error, breaks_only, two_lines, later};
  EXPECT_EQ(core::worker_json_error(values).value_or("<none>"), "first line second line");

  EXPECT_FALSE(core::worker_json_error(std::vector<JsonValue>{number_error, empty_error}).has_value());
}

TEST(WorkerJsonError, CutsAt400CodePointsNotBytes) {
  std::string text;
  for (int i = 0; i < 450; ++i) text += "\xC3\xA9";  // "é", two bytes each
  JsonValue value;
  value.set("error", text);
  const auto error = core::worker_json_error(std::vector<JsonValue>{value});
  ASSERT_TRUE(error.has_value());
  // 450 characters take 900 bytes; the first 400 of them take 800, so a cut counted in bytes would
  // fail here.
  EXPECT_EQ(error->size(), 800u);
  EXPECT_EQ(*error, text.substr(0, 800));
}

TEST(FindErrorCode, FirstTextualCodeWins) {
  JsonValue missing;
  missing.set("status", "x");
  JsonValue numeric;
  numeric.set("error_code", 7);
  JsonValue first;
  first.set("error_code", "encoder_failed");
  JsonValue second;
  second.set("error_code", "other");
  // The number 7 is passed over rather than turned into text, and the search goes on to the next
  // value.
  EXPECT_EQ(core::find_error_code(std::vector<JsonValue>{missing, numeric, first, second}).value_or(""),
            "encoder_failed");
  EXPECT_FALSE(core::find_error_code(std::vector<JsonValue>{missing, numeric}).has_value());
}

}  // namespace
