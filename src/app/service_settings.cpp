/*
 * Collects service settings from environment variables into one JSON object for the page, plus the
 * local origins it must reach and warnings about refused values. Reading takes its lookup as a
 * parameter and logs nothing itself; the warnings are written by the separate apply step.
 */
#include "app/service_settings.h"

#include "accounts/settings.h"
#include "base/log.h"
#include "base/service_address.h"
#include "base/text.h"
#include "model/json.h"
#include "model/json_writer.h"

namespace app {
ServiceSettings read_service_settings(const EnvLookup& lookup) {
  ServiceSettings settings;
  // Unset, blank or not UTF-8: the build's value stays.
  const auto value_of = [&](const char* variable) -> std::string {
    const char* raw = lookup(variable);
    // An empty result stands for "not given" throughout, so the pointer is tested before its text
    // is read.
    if (raw == nullptr || !base::is_valid_utf8(raw)) return {};
    return std::string(base::trim_ascii_whitespace(raw));
  };
  const auto address_of = [&](const char* variable) -> std::string {
    std::string value = value_of(variable);
    if (value.empty() || base::is_service_address(value)) return value;
    settings.warnings.push_back(std::string(variable) + " is not an https address (or http on this computer); ignored");
    return {};
  };

  model::JsonValue page = model::JsonValue::object();
  model::JsonValue firebase = model::JsonValue::object();
  bool any_firebase = false;
  for (const PageSetting& setting : kPageSettings) {
    const std::string variable(setting.variable);
    std::string value = setting.address ? address_of(variable.c_str()) : value_of(variable.c_str());
    if (value.empty()) continue;
    if (setting.address) {
      // Only loopback http addresses yield an origin here. Two variables on the same local host
      // and port add it once.
      if (std::string origin = base::loopback_http_origin(value); !origin.empty()) {
        bool known = false;
        for (const auto& seen : settings.connect_origins) known = known || seen == origin;
        if (!known) settings.connect_origins.push_back(std::move(origin));
      }
    }
    constexpr std::string_view kFirebase = "firebase.";
    // The prefix is cut off, so "firebase.apiKey" becomes "apiKey" inside the nested object, which
    // is attached only if it received a value.
    if (setting.key.starts_with(kFirebase)) {
      firebase.set(std::string(setting.key.substr(kFirebase.size())), model::JsonValue(std::move(value)));
      any_firebase = true;
    } else {
      page.set(std::string(setting.key), model::JsonValue(std::move(value)));
    }
  }
  if (any_firebase) page.set("firebase", std::move(firebase));
  settings.page_json = model::to_json_text(page);
  // The returned values are dropped on purpose: the call is made for the warnings it adds.
  for (const accounts::EndpointVariable& variable : accounts::kEndpointVariables) address_of(variable.name);
  return settings;
}

void apply_service_settings(const ServiceSettings& settings) {
  for (const auto& warning : settings.warnings) base::append_log(base::kLogWarn, warning);
}

}  // namespace app
