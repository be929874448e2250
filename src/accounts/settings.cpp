/*
 * Keeps one process-wide set of remote addresses, built on first use from the real services with
 * the environment laid over them, and hands out copies under a mutex. A replacement is therefore
 * seen by the next call of endpoints() and does not disturb a copy already taken. The account
 * service's base has its own lookup, which asks the environment first on every call.
 */
#include "accounts/settings.h"

#include <cstdlib>
#include <mutex>

#include "base/service_address.h"
#include "base/text.h"
#include "platform/env_store.h"

namespace accounts {
namespace {

std::mutex endpoints_mutex;
// The static is built at the first call only, so an endpoint variable changed after that has no
// effect.
Endpoints& current() {  // guarded by endpoints_mutex
  static Endpoints value = endpoints_from_environment(default_endpoints());
  return value;
}

}  // namespace

Endpoints default_endpoints() {
  Endpoints value;
  value.google_authorize = "https://accounts.google.com/o/oauth2/v2/auth";
  value.google_token = "https://oauth2.googleapis.com/token";
  value.account_api = RV_API_HOST;
  value.clip_host = RV_API_HOST;
  value.youtube_api = "https://www.googleapis.com";
  value.youtube_upload = "https://www.googleapis.com/upload";
  value.google_userinfo = "https://www.googleapis.com/oauth2/v3/userinfo";
  value.google_revoke = "https://oauth2.googleapis.com/revoke";
  value.tiktok_authorize = "https://www.tiktok.com/v2/auth/authorize/";
  value.tiktok_api = "https://open.tiktokapis.com";
  value.instagram_authorize = "https://www.instagram.com/oauth/authorize";
  value.instagram_api = "https://api.instagram.com";
  value.instagram_graph = "https://graph.instagram.com";
  value.redirect_pages = "https://reelvane.app";
  return value;
}

Endpoints endpoints_from_environment(Endpoints base) {
  for (const EndpointVariable& variable : kEndpointVariables) {
    const char* value = std::getenv(variable.name);
    if (value == nullptr || !base::is_valid_utf8(value)) continue;
    const std::string_view address = base::trim_ascii_whitespace(value);
    // A value that fails the check leaves the address from base in place.
    if (base::is_service_address(address)) base.*variable.member = std::string(address);
  }
  return base;
}

Endpoints endpoints() {
  std::lock_guard lock(endpoints_mutex);
  return current();
}

void set_endpoints(Endpoints replacement) {
  std::lock_guard lock(endpoints_mutex);
  current() = std::move(replacement);
}

const ClientCredentials& client_credentials() {
  // Filled by position: the order must follow the members of ClientCredentials, since all are
  // strings and a swapped pair would still compile.
  static const ClientCredentials credentials{RV_GOOGLE_CLIENT_ID,     RV_GOOGLE_CLIENT_SECRET, RV_TIKTOK_CLIENT_KEY,
                                             RV_TIKTOK_CLIENT_SECRET, RV_INSTAGRAM_APP_ID,     RV_INSTAGRAM_APP_SECRET};
  return credentials;
}

std::string account_api_base_url() {
  const std::optional<std::string> value = platform::env_get(kAccountApiUrlVariable);
  if (value && base::is_valid_utf8(*value)) return *value;
  return endpoints().account_api;
}

}  // namespace accounts
