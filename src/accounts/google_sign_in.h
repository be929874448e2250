// Signing in to the application's own account with Google: an OAuth 2.0 authorization-code flow with PKCE in
// the user's browser, the redirect received on a loopback listener, and the code exchanged at Google's token
// endpoint. The ID and access tokens only pass through to the interface; nothing is stored.
//
// Threads: `run_google_sign_in` blocks its thread for up to about two minutes (the command runs it on the
// asynchronous pool). Several sign-ins may run at once; each has its own listener, verifier and state.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "base/result.h"
#include "model/record.h"

namespace accounts {

struct TokenResponse {
  std::string id_token;
  std::string access_token;

  static constexpr std::string_view kRecordName = "TokenResponse";
  static constexpr auto json_fields() {
    return std::tuple{model::field("id_token", &TokenResponse::id_token),
                      model::field("access_token", &TokenResponse::access_token)};
  }
};

// The whole flow: listener, browser, wait (90 s), exchange (15 s).
base::Result<TokenResponse> run_google_sign_in();

// Exchanges the redirect's code at Google's token endpoint.
base::Result<TokenResponse> exchange_sign_in_code(const std::string& code, const std::string& verifier,
                                                  const std::string& redirect_uri);

// The folder variable whose "oauth_url.txt" receives the authorization URL of each sign-in.
inline constexpr const char* kDebugDirVariable = "REELVANE_DEBUG_DIR";

}  // namespace accounts
