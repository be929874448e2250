/*
 * Connects a TikTok account through the browser, reads its profile and reports or forgets the
 * stored connection. Connecting runs strictly in sequence: listener, browser, callback, code
 * exchange, profile, and only then the store, so an attempt that fails earlier saves nothing. The
 * status call works from the stored tokens and goes to the network only when they lack a user
 * name; if that repair fails, it still answers with what was stored. Remote text is masked before
 * it is quoted in an error.
 */
#include "accounts/tiktok_connection.h"

#include <cstdio>

#include "accounts/http_client.h"
#include "accounts/oauth_helpers.h"
#include "accounts/oauth_receiver.h"
#include "accounts/redaction.h"
#include "accounts/remote_reply.h"
#include "accounts/settings.h"
#include "accounts/tiktok_refresh.h"
#include "core/cancel_flags.h"
#include "model/json_writer.h"
#include "platform/request_listener.h"

namespace accounts {
namespace {

constexpr std::chrono::seconds kConnectTimeout{30};
constexpr std::chrono::seconds kRepairTimeout{15};
constexpr std::size_t kExchangeExcerptChars = 400;
constexpr std::size_t kUserInfoExcerptChars = 300;
// Scopes are fixed when the user consents, so a connection made before a scope was added here
// lacks it until the user connects again.
constexpr const char* kScope = "user.info.basic,user.info.profile,video.publish";
// The fields asked for must cover those that UserInfoUser reads; open_id and union_id are
// requested but not read from this reply.
constexpr const char* kUserInfoPath = "/v2/user/info/?fields=open_id,union_id,display_name,avatar_url,username";

// Whether a 2xx body reads as this record is what decides, in classify_token_reply, between a
// successful exchange and an error reply.
struct AuthCodeTokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::string open_id;
  std::int64_t expires_in = 0;

  static constexpr std::string_view kRecordName = "AuthCodeTokenResponse";
  static constexpr auto json_fields() {
    return std::tuple{model::field("access_token", &AuthCodeTokenResponse::access_token),
                      model::field("refresh_token", &AuthCodeTokenResponse::refresh_token),
                      model::field("open_id", &AuthCodeTokenResponse::open_id),
                      model::field("expires_in", &AuthCodeTokenResponse::expires_in)};
  }
};

struct TiktokOAuthError {
  std::optional<std::string> error;
  std::optional<std::string> error_description;
  std::optional<std::string> log_id;

  static constexpr std::string_view kRecordName = "TiktokOAuthError";
  static constexpr auto json_fields() {
    return std::tuple{model::field("error", &TiktokOAuthError::error),
                      model::field("error_description", &TiktokOAuthError::error_description),
                      model::field("log_id", &TiktokOAuthError::log_id)};
  }
};

// Only username is a defaulted field: a profile without one still reads, with "", which
// get_tiktok_status later takes as the sign to try a repair.
struct UserInfoUser {
  std::string display_name;
  std::string avatar_url;
  std::string username;

  static constexpr std::string_view kRecordName = "UserInfoUser";
  static constexpr auto json_fields() {
    return std::tuple{model::field("display_name", &UserInfoUser::display_name),
                      model::field("avatar_url", &UserInfoUser::avatar_url),
                      model::defaulted_field("username", &UserInfoUser::username)};
  }
};

struct UserInfoData {
  UserInfoUser user;
  static constexpr std::string_view kRecordName = "UserInfoData";
  static constexpr auto json_fields() { return std::tuple{model::field("user", &UserInfoData::user)}; }
};

struct UserInfoResponse {
  UserInfoData data;
  static constexpr std::string_view kRecordName = "UserInfoResponse";
  static constexpr auto json_fields() { return std::tuple{model::field("data", &UserInfoResponse::data)}; }
};

std::string json_quoted(std::string_view text) {
  std::string out;
  model::append_json_string(out, text);
  return out;
}

// One diagnostic line: line breaks of quoted remote text are escaped so the line stays one line.
void log_line(std::string_view text) {
  std::string line;
  for (const char c : text) {
    if (c == '\n')
      line += "\\n";
    else if (c == '\r')
      line += "\\r";
    else
      line += c;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

// Used for both the authorization URL and the code exchange, because OAuth requires the two values
// to be identical.
std::string redirect_uri() { return endpoints().redirect_pages + "/oauth/tiktok"; }

// The outcome of the code exchange's reply, in the order TikTok's replies are tried.
base::Result<AuthCodeTokenResponse> classify_token_reply(long status, const std::string& body,
                                                         const std::string& verifier) {
  // Masking comes before the cut to 400 characters; the other way round, a secret lying across the
  // cut would leave a piece that no longer matches. The tokens below are read from the unmasked
  // body, as masking could alter them.
  const std::string masked = redact_secrets(body, {client_credentials().tiktok_client_secret, verifier});
  const std::string excerpt = excerpt_chars(masked, kExchangeExcerptChars);
  if (status < 200 || status > 299) {
    return base::fail("TikTok rejected token exchange (HTTP " + std::to_string(status) + "): " + excerpt);
  }
  // A 2xx status alone does not prove success, since the body may still describe an error. The
  // token record is tried first, then the error record, and a body that reads as neither is quoted
  // as an unexpected shape.
  if (auto tokens = model::read_json<AuthCodeTokenResponse>(body); tokens.ok()) return std::move(tokens).value();
  auto error = model::read_json<TiktokOAuthError>(body);
  if (!error.ok()) return base::fail("TikTok returned an unexpected response shape. Body: " + excerpt);
  // Joins whichever parts are present and not empty. Error "invalid_grant", description "Code
  // expired" and log_id "42" give "invalid_grant: Code expired (log_id: 42)"; a description alone
  // gets no leading colon. With no parts at all the masked excerpt stands in.
  std::string message;
  if (error->error && !error->error->empty()) message += *error->error;
  if (error->error_description && !error->error_description->empty()) {
    if (!message.empty()) message += ": ";
    message += *error->error_description;
  }
  if (error->log_id && !error->log_id->empty()) message += " (log_id: " + *error->log_id + ")";
  if (message.empty()) message = excerpt;
  return base::fail("TikTok token exchange error: " + redact_secrets(message));
}

base::Result<AuthCodeTokenResponse> exchange_tiktok_code(const std::string& code, const std::string& verifier) {
  const ClientCredentials& credentials = client_credentials();
  // The verifier sent here must be the one whose challenge went into the authorization URL, or
  // TikTok refuses the code.
  const HttpOutcome outcome = http_send(form_post(endpoints().tiktok_api + "/v2/oauth/token/",
                                                  {{"client_key", credentials.tiktok_client_key},
                                                   {"client_secret", credentials.tiktok_client_secret},
                                                   {"code", code},
                                                   {"code_verifier", verifier},
                                                   {"grant_type", "authorization_code"},
                                                   {"redirect_uri", redirect_uri()}},
                                                  kConnectTimeout));
  if (!outcome.reply) return base::fail(no_reply_text(outcome, "token exchange request: "));
  return classify_token_reply(outcome.reply->status, reply_text(*outcome.reply), verifier);
}

}  // namespace

base::Result<TiktokProfile> fetch_user_info(std::chrono::milliseconds timeout, const std::string& access_token) {
  HttpRequest request;
  request.url = endpoints().tiktok_api + kUserInfoPath;
  request.headers = {{"Authorization", "Bearer " + access_token}};
  request.timeout = timeout;
  const HttpOutcome outcome = http_send(request);
  if (!outcome.reply) return base::fail(no_reply_text(outcome, "user info fetch failed: "));
  const HttpReply& reply = *outcome.reply;
  // The token is masked once, up front, so the HTTP error and the log line below both quote the
  // masked text.
  const std::string body = redact_secrets(reply_text(reply), {access_token});
  if (!reply.success()) return base::fail("user info HTTP error: " + excerpt_chars(body, kUserInfoExcerptChars));
  auto parsed = model::read_json<UserInfoResponse>(body);
  if (!parsed.ok()) {
    log_line("[tiktok] user info parse failed. Raw body: " + body);
    return base::fail("user info parse: " + parsed.error());
  }
  // A reference into parsed: its strings are moved out in the return, so anything that reads them,
  // like the log line, has to come before.
  UserInfoUser& user = parsed->data.user;
  log_line("[tiktok] user info OK \xE2\x80\x94 display_name=" + json_quoted(user.display_name) +
           " username=" + json_quoted(user.username));
  return TiktokProfile{std::move(user.display_name), std::move(user.username), std::move(user.avatar_url)};
}

base::Result<TiktokStatus> start_tiktok_oauth() {
  // Clears a cancel request left over from an earlier attempt, so that it is not still set when
  // this one starts waiting.
  core::tiktok_oauth_cancel().store(false);
  // Bound before the URL is built because the state is made from the listener's port, and before
  // the browser opens so that the redirect finds a listener already in place.
  auto listener = bind_connect_listener();
  if (!listener.ok()) return base::fail(listener.error());
  const PkcePair pkce = make_pkce_pair();
  const std::string state = make_oauth_state(listener->port());
  const std::string url = endpoints().tiktok_authorize + "?" +
                          encode_query_pairs({{"client_key", client_credentials().tiktok_client_key},
                                              {"response_type", "code"},
                                              {"scope", kScope},
                                              {"redirect_uri", redirect_uri()},
                                              {"state", state},
                                              {"code_challenge", pkce.challenge},
                                              {"code_challenge_method", "S256"}});
  if (auto opened = open_in_browser(url); !opened.ok()) return base::fail("open browser: " + opened.error());
  // The listener is given away here, so its port must have been read before this point. The same
  // state that went into the URL is passed along for the callback.
  auto code = wait_for_tiktok_callback(std::move(listener).value(), state);
  if (!code.ok()) return std::move(code).take_error();

  auto exchanged = exchange_tiktok_code(*code, pkce.verifier);
  if (!exchanged.ok()) return std::move(exchanged).take_error();
  // The profile is required: if it cannot be read, the connect fails and the tokens just obtained
  // are dropped unsaved.
  auto profile = fetch_user_info(kConnectTimeout, exchanged->access_token);
  if (!profile.ok()) return std::move(profile).take_error();

  TiktokTokens tokens;
  tokens.access_token = exchanged->access_token;
  tokens.refresh_token = exchanged->refresh_token;
  tokens.expires_at = expires_at_after(unix_now_secs(), exchanged->expires_in);
  tokens.open_id = exchanged->open_id;
  tokens.display_name = profile->display_name;
  tokens.username = profile->username;
  tokens.avatar_url = profile->avatar_url;
  if (auto saved = save_tiktok_tokens(tokens); !saved.ok()) return std::move(saved).take_error();

  // Reached only after the tokens were saved, so a status returned from here describes a
  // connection that is in the store.
  TiktokStatus status = tiktok_status_from_tokens(tokens);
  status.username = tokens.username;  // the new connection answers "" rather than null
  return status;
}

base::Result<TiktokStatus> get_tiktok_status() {
  auto stored = load_tiktok_tokens();
  if (!stored.ok()) return std::move(stored).take_error();
  if (!stored->has_value()) return TiktokStatus{};
  const TiktokTokens& loaded = **stored;
  // The usual path ends here without a request to TikTok.
  if (!loaded.username.empty()) return tiktok_status_from_tokens(loaded);

  // A stored profile without a user name is read again from TikTok.
  constexpr std::string_view kClientBuild = "http client build: ";
  // Turns a failed repair into one log line and the stored status, so the caller gets an answer
  // instead of an error. The prefix has to match what no_reply_text writes for a client that could
  // not be built. It is cut off so as not to appear twice: "http client build: no TLS" is logged
  // as "http client build failed during status self-heal: no TLS".
  const auto report = [&](std::string_view step, const std::string& error) {
    if (error.starts_with(kClientBuild)) {
      log_line("[tiktok] http client build failed during status self-heal: " + error.substr(kClientBuild.size()));
    } else {
      log_line("[tiktok] " + std::string(step) + " failed during status self-heal: " + error);
    }
    return tiktok_status_from_tokens(loaded);
  };
  // The stored tokens are passed without a move because report still reads them if this or the
  // next step fails.
  auto fresh = ensure_fresh(kRepairTimeout, loaded);
  if (!fresh.ok()) return report("ensure_fresh", fresh.error());
  auto profile = fetch_user_info(kRepairTimeout, fresh->access_token);
  if (!profile.ok()) return report("fetch_user_info", profile.error());
  // Starts from the tokens ensure_fresh returned, not from loaded, so that saving the profile does
  // not put older tokens back in the store.
  TiktokTokens repaired = std::move(fresh).value();
  repaired.display_name = profile->display_name;
  repaired.username = profile->username;
  repaired.avatar_url = profile->avatar_url;
  (void)save_tiktok_tokens(repaired);  // a failed store does not change the answer
  // If TikTok again gave no user name, it is stored as "" and the next status call repeats the
  // repair.
  return tiktok_status_from_tokens(repaired);
}

base::Result<void> disconnect_tiktok() { return delete_tiktok_tokens(); }

}  // namespace accounts
