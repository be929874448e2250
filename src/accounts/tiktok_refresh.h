// Renews the stored TikTok access token before the TikTok commands call TikTok's open API: while more than
// 60 seconds are left the tokens come back untouched; otherwise they are renewed with the refresh token at
// the token endpoint and written back to the credential store. Writes nothing to the log.
//
// Runs on the calling command's thread and blocks for at most one request of `timeout` (the caller's own
// request time-out) plus one credential-store write.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "accounts/token_store.h"
#include "base/result.h"
#include "model/record.h"

namespace accounts {

// The token endpoint's reply to a refresh.
struct TiktokRefreshReply {
  std::string access_token;
  std::optional<std::string> refresh_token;  // absent or null: the stored one stays
  std::int64_t expires_in = 0;               // seconds

  static constexpr std::string_view kRecordName = "RefreshTokenResponse";
  static constexpr auto json_fields() {
    return std::tuple{model::field("access_token", &TiktokRefreshReply::access_token),
                      model::field("refresh_token", &TiktokRefreshReply::refresh_token),
                      model::field("expires_in", &TiktokRefreshReply::expires_in)};
  }
};

// Renewals happen when `expires_at` minus now is this or less.
inline constexpr std::int64_t kTiktokRenewWithinSecs = 60;

// The tokens to use: `tokens` itself while they are fresh, else the renewed and stored record.
// Errors: "token refresh request failed: {}", "token refresh rejected: {first 300 characters of the body}",
// "token refresh parse: {}", "http client build: {}", or the text of save_tiktok_tokens. Every failure leaves
// the stored tokens as they were.
base::Result<TiktokTokens> ensure_fresh(std::chrono::milliseconds timeout, TiktokTokens tokens);

}  // namespace accounts
