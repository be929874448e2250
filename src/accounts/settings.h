// Where the accounts subsystem sends its requests, and the application's OAuth client credentials.
//
// Every remote base address lives in one `Endpoints` value given to the subsystem: the defaults are the real
// services; tests and the local stand-ins of a development run replace it with loopback addresses. The client
// ids and secrets are build settings (src/accounts/CMakeLists.txt); they are sent only to their own services
// and never logged.
//
// Threads: `endpoints()` may be read from any thread; `set_endpoints` replaces the whole value under a mutex
// (normally once at start-up, or by a test before it calls a command).
#pragma once

#include <string>

namespace accounts {

struct Endpoints {
  std::string google_authorize;     // Google's OAuth 2.0 authorization endpoint (full URL)
  std::string google_token;         // Google's token endpoint (full URL)
  std::string account_api;          // the account service's base (the maker's API host, no trailing slash)
  std::string clip_host;            // the temporary clip host's origin (the maker's API host)
  std::string youtube_api;          // YouTube Data API base ("https://www.googleapis.com")
  std::string youtube_upload;       // YouTube upload base ("https://www.googleapis.com/upload")
  std::string google_userinfo;      // Google user-info endpoint (full URL)
  std::string google_revoke;        // Google token revocation endpoint (full URL)
  std::string tiktok_authorize;     // TikTok authorization page (full URL)
  std::string tiktok_api;           // TikTok open API base ("https://open.tiktokapis.com")
  std::string instagram_authorize;  // Instagram authorization page (full URL)
  std::string instagram_api;        // Instagram token host ("https://api.instagram.com")
  std::string instagram_graph;      // Instagram Graph API base ("https://graph.instagram.com")
  std::string redirect_pages;       // the maker's web site holding /oauth/tiktok and /oauth/instagram
};

struct ClientCredentials {
  std::string google_client_id;
  std::string google_client_secret;
  std::string tiktok_client_key;
  std::string tiktok_client_secret;
  std::string instagram_app_id;
  std::string instagram_app_secret;
};

// The real services.
Endpoints default_endpoints();
// `base` with each address replaced by its variable below when that is set, valid UTF-8 and (trimmed) a service address
// (base/service_address.h: https, or http on this computer), which is how a development or test run of the whole
// application points it at local stand-ins. The endpoints in use start as default_endpoints() with the process
// environment applied.
struct EndpointVariable {
  const char* name;
  std::string Endpoints::*member;
};
inline constexpr EndpointVariable kEndpointVariables[] = {
    {"REELVANE_GOOGLE_AUTHORIZE_URL", &Endpoints::google_authorize},
    {"REELVANE_GOOGLE_TOKEN_URL", &Endpoints::google_token},
    {"REELVANE_CLIP_HOST_URL", &Endpoints::clip_host},
    {"REELVANE_YOUTUBE_API_URL", &Endpoints::youtube_api},
    {"REELVANE_YOUTUBE_UPLOAD_URL", &Endpoints::youtube_upload},
    {"REELVANE_TIKTOK_AUTHORIZE_URL", &Endpoints::tiktok_authorize},
    {"REELVANE_TIKTOK_API_URL", &Endpoints::tiktok_api},
    {"REELVANE_INSTAGRAM_AUTHORIZE_URL", &Endpoints::instagram_authorize},
    {"REELVANE_INSTAGRAM_API_URL", &Endpoints::instagram_api},
    {"REELVANE_INSTAGRAM_GRAPH_URL", &Endpoints::instagram_graph},
    {"REELVANE_REDIRECT_PAGES_URL", &Endpoints::redirect_pages},
};
Endpoints endpoints_from_environment(Endpoints base);
// The endpoints in use (a copy).
Endpoints endpoints();
void set_endpoints(Endpoints replacement);

// The build's credentials.
const ClientCredentials& client_credentials();

// The environment variable that replaces the account service's base, and the resolved base: the variable's
// value verbatim when it is set and valid UTF-8 (not trimmed; empty stays empty), else `endpoints().account_api`.
inline constexpr const char* kAccountApiUrlVariable = "REELVANE_ACCOUNT_API_URL";
std::string account_api_base_url();

}  // namespace accounts
