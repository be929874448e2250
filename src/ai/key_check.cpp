/*
 * Tests an API key by sending one request to the chosen provider and reporting how it answered.
 * `verify_api_key` picks the provider's row, builds the address and the key header, and streams
 * the answer through two handlers that decide how much of it is read. Only an answer outside 2xx
 * has its body kept, and `refusal_reason` reduces that body to a short code. A provider that can't
 * be reached is a normal result, while an unknown provider id is an error.
 */
#include "ai/key_check.h"

#include <cctype>
#include <chrono>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "model/json_reader.h"
#include "model/record.h"
#include "platform/env_store.h"
#include "platform/http_client.h"

namespace ai {
namespace {

constexpr std::chrono::seconds kCheckTimeLimit{15};

// `id` is matched exactly, case included, and also forms the name of the override variable. `path`
// must start with "/", because `provider_base` strips trailing slashes.
struct ProviderRequest {
  std::string_view id;
  std::string_view default_base;
  std::string_view path;
};

constexpr ProviderRequest kProviderRequests[] = {
    {"openai", "https://api.openai.com", "/v1/models"},
    {"groq", "https://api.groq.com", "/openai/v1/models"},
    {"openrouter", "https://openrouter.ai", "/api/v1/key"},
    {"claude", "https://api.anthropic.com", "/v1/models"},
    {"gemini", "https://generativelanguage.googleapis.com", "/v1beta/models"},
};

// For "openai" the variable is REELVANE_OPENAI_API_BASE. An unset or blank value leaves the
// default in place.
std::string provider_base(const ProviderRequest& provider) {
  std::string variable = "REELVANE_";
  for (char c : provider.id) variable += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  variable += "_API_BASE";
  std::string base(provider.default_base);
  if (auto value = platform::env_get(variable); value && !base::is_blank(*value)) {
    base = std::string(base::trim_unicode_whitespace(*value));
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// Keeps free text out of the result: "invalid_api_key" passes, "API key not valid" fails on its
// spaces. The 0x80 test holds even where a locale counts higher bytes as letters.
bool is_reason_code(const std::string& text) {
  if (text.empty() || text.size() > 60) return false;
  for (unsigned char c : text) {
    if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_') || c >= 0x80) return false;
  }
  return true;
}

struct KeyCheckArgs {
  std::string provider;
  std::string key;
  static constexpr std::string_view kRecordName = "VerifyApiKeyArgs";
  static constexpr auto json_fields() {
    return std::tuple{model::field("provider", &KeyCheckArgs::provider), model::field("key", &KeyCheckArgs::key)};
  }
};

}  // namespace

std::optional<std::string> refusal_reason(std::string_view body) {
  if (body.size() > kErrorBodyLimit) return std::nullopt;
  auto parsed = model::parse_json(body);
  if (!parsed) return std::nullopt;
  const model::JsonValue* error = parsed->is_object() ? parsed->find("error") : nullptr;
  if (error == nullptr || !error->is_object()) return std::nullopt;
  std::optional<std::string> candidate;
  // The first string `reason` in `details` takes precedence over the general members: a status of
  // "INVALID_ARGUMENT" beside a detail reason "API_KEY_INVALID" yields the latter.
  if (const model::JsonValue* details = error->find("details"); details && details->is_array()) {
    for (const model::JsonValue& element : details->as_array()) {
      const model::JsonValue* reason = element.is_object() ? element.find("reason") : nullptr;
      if (reason && reason->is_string()) {
        candidate = reason->as_string();
        break;
      }
    }
  }
  if (!candidate) {
    // Order matters, and non-strings are skipped: with code 401 as a number and type
    // "invalid_request_error", the type is used.
    for (std::string_view member : {"code", "type", "status"}) {
      const model::JsonValue* value = error->find(member);
      if (value && value->is_string()) {
        candidate = value->as_string();
        break;
      }
    }
  }
  // A candidate of the wrong form ends the search; later members aren't tried in its place.
  if (!candidate || !is_reason_code(*candidate)) return std::nullopt;
  return candidate;
}

base::Result<model::ApiKeyCheck> verify_api_key(std::string_view provider, std::string_view key) {
  const ProviderRequest* chosen = nullptr;
  for (const ProviderRequest& candidate : kProviderRequests) {
    if (candidate.id == provider) chosen = &candidate;
  }
  if (chosen == nullptr) return base::fail(std::string(kUnknownCheckProvider));
  // A line break pasted along with the key would otherwise end up inside a header value.
  const std::string trimmed(base::trim_unicode_whitespace(key));

  platform::HttpRequest request;
  request.url = provider_base(*chosen) + std::string(chosen->path);
  request.timeout = kCheckTimeLimit;
  // A 3xx answer is reported as its own status, and the key header isn't carried on to another
  // location.
  request.follow_redirects = false;
  if (provider == "claude") {
    request.headers = {{"x-api-key", trimmed}, {"anthropic-version", "2023-06-01"}};
  } else if (provider == "gemini") {
    request.headers = {{"x-goog-api-key", trimmed}};
  } else {
    request.headers = {{"Authorization", "Bearer " + trimmed}};
  }

  std::string body;
  bool over_limit = false;
  platform::HttpHandlers handlers;
  // The status alone settles a 2xx answer, so its body isn't read.
  handlers.on_head = [](const platform::HttpHead& head) { return head.status < 200 || head.status > 299; };
  handlers.on_body = [&](std::string_view piece) {
    // Checked before appending, so `body` never exceeds the limit. The flag records that the text
    // is incomplete and must not be parsed.
    if (body.size() + piece.size() > kErrorBodyLimit) {
      over_limit = true;
      return false;
    }
    body.append(piece);
    return true;
  };
  // The handlers hold references to `body` and `over_limit`, so they must not be used beyond this
  // function.
  const platform::HttpOutcome outcome = platform::http_exchange(request, handlers);

  model::ApiKeyCheck check;
  if (!outcome.head_received) {
    check.outcome = "unreachable";
    return check;
  }
  check.outcome = "response";
  check.http_status = static_cast<std::uint16_t>(outcome.head.status);
  // Comes before the check for a failed exchange, since success is decided by the status alone.
  if (outcome.head.status >= 200 && outcome.head.status <= 299) return check;
  if (outcome.kind == platform::HttpOutcome::Kind::Failed) body.clear();  // a failed read counts as empty
  if (!over_limit) check.reason = refusal_reason(body);
  return check;
}

core::CommandList key_check_commands() {
  // Asynchronous because the exchange may block for up to `kCheckTimeLimit`.
  return {core::async_command<KeyCheckArgs>(
      "verify_api_key", [](const KeyCheckArgs& args) { return verify_api_key(args.provider, args.key); })};
}

}  // namespace ai
