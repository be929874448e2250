/*
 * Turns a possibly stale token record into one that can be used at once. The record arrives by
 * value, so the renewal edits a private copy and the caller's own one keeps its old values. The
 * profile fields ride along unchanged and go back to the store with the new tokens.
 */
#include "accounts/tiktok_refresh.h"

#include "accounts/http_client.h"
#include "accounts/oauth_helpers.h"
#include "accounts/redaction.h"
#include "accounts/remote_reply.h"
#include "accounts/settings.h"

namespace accounts {

base::Result<TiktokTokens> ensure_fresh(std::chrono::milliseconds timeout, TiktokTokens tokens) {
  // With expires_at 1000, a clock at 939 leaves 61 seconds and returns early; at 940 exactly 60
  // are left and the renewal runs.
  if (seconds_left(tokens.expires_at, unix_now_secs()) > kTiktokRenewWithinSecs) return tokens;

  const ClientCredentials& credentials = client_credentials();
  HttpRequest request = form_post(endpoints().tiktok_api + "/v2/oauth/token/",
                                  {{"client_key", credentials.tiktok_client_key},
                                   {"client_secret", credentials.tiktok_client_secret},
                                   {"refresh_token", tokens.refresh_token},
                                   {"grant_type", "refresh_token"}},
                                  timeout);
  request.headers.push_back({"Cache-Control", "no-cache"});
  const HttpOutcome outcome = http_send(request);
  if (!outcome.reply) return base::fail(no_reply_text(outcome, "token refresh request failed: "));
  const HttpReply& reply = *outcome.reply;
  if (!reply.success()) {
    // Masking comes before the cut to 300 characters: cut first, a token straddling the limit
    // would no longer match and its front part would show.
    const std::string masked = redact_secrets(
        reply_text(reply), {tokens.refresh_token, tokens.access_token, credentials.tiktok_client_secret});
    return base::fail("token refresh rejected: " + excerpt_chars(masked, 300));
  }
  auto renewed = parse_reply<TiktokRefreshReply>(reply, "token refresh parse: ");
  if (!renewed.ok()) return std::move(renewed).take_error();

  tokens.access_token = std::move(renewed->access_token);
  if (renewed->refresh_token) tokens.refresh_token = std::move(*renewed->refresh_token);
  tokens.expires_at = expires_at_after(unix_now_secs(), renewed->expires_in);
  if (auto saved = save_tiktok_tokens(tokens); !saved.ok()) return std::move(saved).take_error();
  return tokens;
}

}  // namespace accounts
