// The TikTok connection: connect the user's account by OAuth (authorization code with PKCE, redirected
// through the maker's page /oauth/tiktok to the loopback receiver), report it (repairing a stored profile
// without a user name from TikTok) and forget it. Also the profile read that both connect and repair use.
//
// Every operation blocks its command's thread: the connect for up to 300 s in the loopback wait plus its
// 30 s requests, the status repair for its 15 s requests. Nothing is kept between calls but the credential
// store's "tiktok" entry. Diagnostics go to standard error as "[tiktok] " lines and carry no token.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "accounts/token_store.h"
#include "base/result.h"

namespace accounts {

// The profile read from TikTok's user-info endpoint.
struct TiktokProfile {
  std::string display_name;
  std::string username;  // "" when the profile has none
  std::string avatar_url;
};

// GETs the profile with `access_token`. Errors: "user info fetch failed: {}", "user info HTTP error: {first
// 300 characters of the body}", "user info parse: {}", "http client build: {}". Writes one "[tiktok]" line for
// a profile read and one for an unreadable reply.
base::Result<TiktokProfile> fetch_user_info(std::chrono::milliseconds timeout, const std::string& access_token);

// The commands, answering `TiktokStatus` (token_store.h). start: the new connection's status (username "" rather than
// null when the profile has none).
base::Result<TiktokStatus> start_tiktok_oauth();
// The stored connection, or the not-connected form; fails only when the store cannot be read.
base::Result<TiktokStatus> get_tiktok_status();
// Forgets the stored tokens (nothing stored is success).
base::Result<void> disconnect_tiktok();

}  // namespace accounts
