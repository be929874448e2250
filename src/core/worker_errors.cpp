#include "core/worker_errors.h"

#include <array>
#include <initializer_list>

#include <fmt/format.h>

#include "base/log.h"
#include "base/unicode.h"

namespace core {
namespace {

constexpr size_t kMaxErrorCodePoints = 400;

struct Rule {
  std::string_view category;
  std::initializer_list<std::string_view> keywords;
};

// Tried in order; the first rule with a keyword anywhere in the lower-cased text decides.
const std::array<Rule, 9>& rules() {
  static const std::array<Rule, 9> kRules = {{
      {category::kPermission, {"access is denied", "permission denied", "operation not permitted", "os error 5"}},
      {category::kDiskFull, {"no space left", "disk full", "not enough space", "os error 28", "os error 112"}},
      {category::kTimeout, {"timed out", "timeout"}},
      {category::kCudaRuntime, {"cuda", "cudnn", "cublas", "nvcuda"}},
      {category::kAppleRuntime, {"metal", "mlx"}},
      {category::kMemoryPressure,
       {"out of memory", "memoryerror", "bad_alloc", "cannot allocate", "failed to allocate"}},
      {category::kDependencyMissing, {"modulenotfounderror", "importerror", "no such file", "not found", "missing"}},
      {category::kModelRuntime, {"model", "gguf", "whisper"}},
      {category::kMediaRuntime, {"ffmpeg", "encoder", "codec", "filtergraph", "muxer"}},
  }};
  return kRules;
}

}  // namespace

bool is_valid_identifier(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_';
    if (!ok) return false;
  }
  return true;
}

WorkerErrorCategory classify_worker_error(std::string_view diagnostic) {
  const std::string lower = base::unicode_lower(diagnostic);
  if (base::is_blank(lower)) return std::string(category::kNoDiagnosticOutput);
  for (const Rule& rule : rules()) {
    for (std::string_view keyword : rule.keywords) {
      if (lower.find(keyword) != std::string::npos) return std::string(rule.category);
    }
  }
  return std::string(category::kNativeProcess);
}

WorkerErrorCategory worker_error_category(const std::optional<std::string>& worker_category,
                                          std::string_view diagnostic) {
  if (worker_category && is_valid_identifier(*worker_category)) return *worker_category;
  return classify_worker_error(diagnostic);
}

std::string clip_render_failure_message(std::string_view context, std::string_view stage, std::string_view reason) {
  return fmt::format(
      "Clip rendering failed ({}; stage={}; reason={}). Open Help & Support and email the sanitized diagnostics "
      "when reporting this error.",
      context, is_valid_identifier(stage) ? stage : std::string_view("unknown"),
      is_valid_identifier(reason) ? reason : category::kNativeProcess);
}

std::string clip_render_stopped_message(std::string_view exit_text, std::string_view stage) {
  return fmt::format(
      "Clip rendering failed ({}; stage={}). Open Help & Support and email the sanitized diagnostics when "
      "reporting this error.",
      exit_text, is_valid_identifier(stage) ? stage : std::string_view("unknown"));
}

std::optional<std::string> worker_json_error(std::span<const model::JsonValue> values) {
  for (const auto& value : values) {
    const model::JsonValue* error = value.find("error");
    if (error == nullptr || !error->is_string()) continue;
    std::string joined;
    bool first = true;
    for (std::string_view line : base::split_log_lines(error->as_string())) {
      if (!first) joined.push_back(' ');
      joined.append(line);
      first = false;
    }
    // A text of line breaks only joins to blanks: it carries nothing, so it is skipped like an empty one.
    if (base::is_blank(joined)) continue;
    return std::string(base::first_code_points(joined, kMaxErrorCodePoints));
  }
  return std::nullopt;
}

std::optional<std::string> find_error_code(std::span<const model::JsonValue> values) {
  for (const auto& value : values) {
    const model::JsonValue* code = value.find("error_code");
    if (code != nullptr && code->is_string()) return code->as_string();
  }
  return std::nullopt;
}

}  // namespace core
