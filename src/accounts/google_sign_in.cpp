/*
 * Sends the user to Google in the browser and trades the code that comes back for tokens.
 * run_google_sign_in binds the loopback listener first, since its port is part of the redirect
 * address, then opens the authorization URL, waits for the callback and hands the code to
 * exchange_sign_in_code. The verifier and redirect address made at the start must reach the
 * exchange unchanged, because the token endpoint checks them against the authorization request.
 * The first step that fails ends the flow, and its text goes back to the caller.
 */
#include "accounts/google_sign_in.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "accounts/http_client.h"
#include "accounts/oauth_helpers.h"
#include "accounts/oauth_receiver.h"
#include "accounts/remote_reply.h"
#include "accounts/settings.h"
#include "base/text.h"
#include "platform/env_store.h"
#include "platform/request_listener.h"

namespace accounts {
namespace {

// OAuth makes the description optional, so the bare error code stands in for it in the message
// when it is absent.
struct TokenError {
  std::string error;
  std::optional<std::string> error_description;

  static constexpr std::string_view kRecordName = "TokenError";
  static constexpr auto json_fields() {
    return std::tuple{model::field("error", &TokenError::error),
                      model::field("error_description", &TokenError::error_description)};
  }
};

// Does nothing when the folder is unset, empty or not valid UTF-8. The URL holds the PKCE
// challenge and the state, but not the verifier.
void write_debug_copy(const std::string& url) {
  // Read from the application's environment store, where the session's debug folder is set at start-up.
  const std::optional<std::string> folder = platform::env_get(kDebugDirVariable);
  if (!folder || folder->empty() || !base::is_valid_utf8(*folder)) return;
  const std::filesystem::path path = std::filesystem::path(*folder) / "oauth_url.txt";
  // Truncating means the file holds one URL, not a growing list.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out << url;  // a failure is ignored: the copy only helps diagnosis
}

}  // namespace

base::Result<TokenResponse> exchange_sign_in_code(const std::string& code, const std::string& verifier,
                                                  const std::string& redirect_uri) {
  const ClientCredentials& credentials = client_credentials();
  const HttpOutcome outcome = http_send(form_post(endpoints().google_token,
                                                  {{"client_id", credentials.google_client_id},
                                                   {"client_secret", credentials.google_client_secret},
                                                   {"code", code},
                                                   {"code_verifier", verifier},
                                                   {"grant_type", "authorization_code"},
                                                   {"redirect_uri", redirect_uri}},
                                                  std::chrono::seconds(15)));
  // An empty reply means that no status arrived; the stage then separates a client that could not
  // be built from a request that got no answer.
  if (!outcome.reply) {
    if (outcome.failed_stage == HttpStage::Setup) return base::fail("build http client: " + outcome.error);
    return base::fail("token exchange request: " + outcome.error);
  }
  const HttpReply& reply = *outcome.reply;
  if (!reply.success()) {
    // A body that was cut short is dropped instead of being parsed in part, so the message then
    // carries just the status.
    const std::string text = reply.body_error ? std::string() : body_text(reply);
    if (auto error = model::read_json<TokenError>(text); error.ok()) {
      return base::fail("Google rejected the sign-in code: " + error->error_description.value_or(error->error));
    }
    return base::fail("Token exchange failed (" + status_with_reason(reply.status) + "): " + text);
  }
  // A 2xx status can still come with a broken-off body. Checking here reports the transport's
  // description instead of a misleading JSON error.
  if (reply.body_error) return base::fail("parse token response: " + *reply.body_error);
  auto tokens = model::read_json<TokenResponse>(body_text(reply));
  if (!tokens.ok()) return base::fail("parse token response: " + tokens.error());
  return std::move(tokens).value();
}

base::Result<TokenResponse> run_google_sign_in() {
  auto listener = platform::RequestListener::bind_loopback();
  if (!listener.ok()) return std::move(listener).take_error();
  const std::string redirect_uri = "http://localhost:" + std::to_string(listener->port());
  const PkcePair pkce = make_pkce_pair();
  // The same value goes into the URL and to the wait below, which ties the callback to this
  // attempt.
  const std::string state = make_random_state();
  const std::string url = endpoints().google_authorize + "?" +
                          encode_query_pairs({{"response_type", "code"},
                                              {"client_id", client_credentials().google_client_id},
                                              {"redirect_uri", redirect_uri},
                                              {"scope", "openid email profile"},
                                              {"code_challenge", pkce.challenge},
                                              {"code_challenge_method", "S256"},
                                              {"state", state},
                                              {"access_type", "offline"},
                                              {"prompt", "select_account"}});
  // Written before the browser is opened, so the copy is there even if opening fails.
  write_debug_copy(url);
  std::fprintf(stderr, "[oauth] opening: %s\n", url.c_str());
  if (auto opened = open_in_browser(url); !opened.ok()) return base::fail("open browser: " + opened.error());
  // The wait takes over the listener, so the port has to be read before this move.
  auto code = wait_for_sign_in_callback(std::move(listener).value(), state);
  if (!code.ok()) return std::move(code).take_error();
  return exchange_sign_in_code(code.value(), pkce.verifier, redirect_uri);
}

}  // namespace accounts
