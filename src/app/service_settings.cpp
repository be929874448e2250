#include "app/service_settings.h"

#include "accounts/settings.h"
#include "base/log.h"
#include "base/text.h"
#include "model/json.h"
#include "model/json_writer.h"

namespace app {
namespace {

struct Parts {
  std::string_view scheme;  // "http" or "https"
  std::string_view host;    // as written ("[::1]" keeps its brackets)
  std::string_view origin;  // scheme://host[:port]
};

bool parse_address(std::string_view address, Parts& parts) {
  const size_t colon = address.find("://");
  if (colon == std::string_view::npos) return false;
  parts.scheme = address.substr(0, colon);
  if (parts.scheme != "http" && parts.scheme != "https") return false;
  const size_t start = colon + 3;
  const size_t end = address.find_first_of("/?#", start);
  const std::string_view authority = address.substr(start, end == std::string_view::npos ? end : end - start);
  if (authority.empty() || authority.find_first_of("@ \t\r\n\\") != std::string_view::npos) return false;
  std::string_view host = authority;
  std::string_view port;
  if (host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
  } else if (const size_t at = host.find(':'); at != std::string_view::npos) {
    port = host.substr(at);
    host = host.substr(0, at);
  }
  if (host.empty()) return false;
  if (!port.empty()) {
    if (port.front() != ':' || port.size() < 2 || port.size() > 6) return false;
    for (char c : port.substr(1)) {
      if (c < '0' || c > '9') return false;
    }
  }
  parts.host = host;
  parts.origin = address.substr(0, start + authority.size());
  return true;
}

bool is_loopback_host(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

std::string trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string loopback_http_origin(std::string_view address) {
  Parts parts;
  if (!parse_address(address, parts) || parts.scheme != "http" || !is_loopback_host(parts.host)) return {};
  return std::string(parts.origin);
}

bool is_service_address(std::string_view address) {
  Parts parts;
  if (!parse_address(address, parts)) return false;
  return parts.scheme == "https" || is_loopback_host(parts.host);
}

ServiceSettings read_service_settings(const EnvLookup& lookup) {
  ServiceSettings settings;
  // Unset, blank or not UTF-8: the build's value stays.
  const auto value_of = [&](const char* variable) -> std::string {
    const char* raw = lookup(variable);
    if (raw == nullptr || !base::is_valid_utf8(raw)) return {};
    return trimmed(raw);
  };
  const auto address_of = [&](const char* variable) -> std::string {
    std::string value = value_of(variable);
    if (value.empty() || is_service_address(value)) return value;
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
      if (std::string origin = loopback_http_origin(value); !origin.empty()) {
        bool known = false;
        for (const auto& seen : settings.connect_origins) known = known || seen == origin;
        if (!known) settings.connect_origins.push_back(std::move(origin));
      }
    }
    constexpr std::string_view kFirebase = "firebase.";
    if (setting.key.starts_with(kFirebase)) {
      firebase.set(std::string(setting.key.substr(kFirebase.size())), model::JsonValue(std::move(value)));
      any_firebase = true;
    } else {
      page.set(std::string(setting.key), model::JsonValue(std::move(value)));
    }
  }
  if (any_firebase) page.set("firebase", std::move(firebase));
  settings.page_json = model::to_json_text(page);
  settings.google_authorize = address_of(kGoogleAuthorizeVariable);
  settings.google_token = address_of(kGoogleTokenVariable);
  return settings;
}

void apply_service_settings(const ServiceSettings& settings) {
  for (const auto& warning : settings.warnings) base::append_log(base::kLogWarn, warning);
  if (settings.google_authorize.empty() && settings.google_token.empty()) return;
  accounts::Endpoints endpoints = accounts::endpoints();
  if (!settings.google_authorize.empty()) endpoints.google_authorize = settings.google_authorize;
  if (!settings.google_token.empty()) endpoints.google_token = settings.google_token;
  accounts::set_endpoints(std::move(endpoints));
}

}  // namespace app
