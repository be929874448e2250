/*
 * Turns one approval in the browser into a stored Instagram record, and answers status queries
 * from that record. start_instagram_oauth is a strict chain in which each request needs the result
 * before it: the code buys a short-lived token, that buys a long-lived one, and the long-lived one
 * reads the profile. The record is saved only at the end, so a failure before the save leaves an
 * earlier connection's record as it was. Error replies go through instagram_error_text where a
 * readable reason is wanted.
 */
#include "accounts/instagram_connection.h"

#include <chrono>

#include "accounts/http_client.h"
#include "accounts/oauth_helpers.h"
#include "accounts/oauth_receiver.h"
#include "accounts/remote_reply.h"
#include "accounts/settings.h"
#include "accounts/token_store.h"
#include "core/cancel_flags.h"

namespace accounts {
namespace {

// This token is used for one request, the exchange for the long-lived token, and is not stored.
struct ShortLivedTokenResponse {
  std::string access_token;
  std::uint64_t user_id = 0;  // read and not used: the account id comes from the profile

  static constexpr std::string_view kRecordName = "ShortLivedTokenResponse";
  static constexpr auto json_fields() {
    return std::tuple{model::field("access_token", &ShortLivedTokenResponse::access_token),
                      model::field("user_id", &ShortLivedTokenResponse::user_id)};
  }
};

// `expires_in` is a lifetime in seconds, not a point in time; it is added to the current time
// before the record is saved.
struct LongLivedTokenResponse {
  std::string access_token;
  std::int64_t expires_in = 0;

  static constexpr std::string_view kRecordName = "LongLivedTokenResponse";
  static constexpr auto json_fields() {
    return std::tuple{model::field("access_token", &LongLivedTokenResponse::access_token),
                      model::field("expires_in", &LongLivedTokenResponse::expires_in)};
  }
};

// The id is kept as text and stored as the account id, which publishing later puts into its
// request paths.
struct UserInfoResponse {
  std::string id;
  std::string username;

  static constexpr std::string_view kRecordName = "UserInfoResponse";
  static constexpr auto json_fields() {
    return std::tuple{model::field("id", &UserInfoResponse::id), model::field("username", &UserInfoResponse::username)};
  }
};

// The fields are optional so that an error object with some of them absent still yields what it
// has.
struct GraphErrorDetail {
  std::optional<std::int64_t> code;
  std::optional<std::string> message;
  std::optional<std::string> error_user_msg;

  static constexpr std::string_view kRecordName = "GraphErrorDetail";
  static constexpr auto json_fields() {
    return std::tuple{model::field("code", &GraphErrorDetail::code),
                      model::field("message", &GraphErrorDetail::message),
                      model::field("error_user_msg", &GraphErrorDetail::error_user_msg)};
  }
};

// `error` is optional so that JSON without an error object can be told apart and shown as a raw
// excerpt.
struct GraphErrorEnvelope {
  std::optional<GraphErrorDetail> error;

  static constexpr std::string_view kRecordName = "GraphErrorEnvelope";
  static constexpr auto json_fields() { return std::tuple{model::field("error", &GraphErrorEnvelope::error)}; }
};

// Applies to each request separately. The three requests after the browser step can together add
// up to 90 s to the wait for the callback.
constexpr std::chrono::seconds kConnectTimeout{30};

}  // namespace

// The authorization URL and the code exchange must carry the same redirect address, so
// start_instagram_oauth calls this once and uses the result for both.
std::string instagram_redirect_uri() { return endpoints().redirect_pages + "/oauth/instagram"; }

// A message "Invalid token" with code 190 gives "Invalid token (code 190)"; without a code the
// message stands alone. An error object with neither text falls through to the raw excerpt, even
// if it has a code.
std::string instagram_error_text(std::string_view body) {
  if (auto envelope = model::read_json<GraphErrorEnvelope>(body); envelope && envelope->error) {
    const GraphErrorDetail& detail = *envelope->error;
    std::optional<std::string> text = detail.error_user_msg ? detail.error_user_msg : detail.message;
    if (text) return detail.code ? *text + " (code " + std::to_string(*detail.code) + ")" : *text;
  }
  return excerpt_chars(body, 300);
}

base::Result<InstagramStatus> start_instagram_oauth() {
  // The flag is shared and outlives a single attempt, so it is cleared first; a cancel left over
  // from an earlier attempt would otherwise still be set.
  core::instagram_oauth_cancel().store(false);
  auto listener = bind_connect_listener();
  if (!listener) return std::move(listener).take_error();
  // The state is built from the port, so the listener has to be bound before this line.
  const std::string state = make_oauth_state(listener->port());
  // Held for the whole flow, so that the authorization URL and the three requests use one set of
  // addresses.
  const Endpoints where = endpoints();
  const ClientCredentials& credentials = client_credentials();
  const std::string redirect_uri = instagram_redirect_uri();
  const std::string url = where.instagram_authorize + "?" +
                          encode_query_pairs({{"client_id", credentials.instagram_app_id},
                                              {"redirect_uri", redirect_uri},
                                              {"response_type", "code"},
                                              {"scope", std::string(kInstagramScope)},
                                              {"state", state}});
  if (auto opened = open_in_browser(url); !opened) return base::fail("open browser: " + opened.error());
  auto code = wait_for_instagram_callback(std::move(listener).value(), state);
  if (!code) return std::move(code).take_error();

  // Code exchange: a short-lived token.
  const HttpOutcome exchanged = http_send(form_post(where.instagram_api + "/oauth/access_token",
                                                    {{"client_id", credentials.instagram_app_id},
                                                     {"client_secret", credentials.instagram_app_secret},
                                                     {"grant_type", "authorization_code"},
                                                     {"redirect_uri", redirect_uri},
                                                     {"code", code.value()}},
                                                    kConnectTimeout));
  if (!exchanged.reply) return base::fail(no_reply_text(exchanged, "token exchange request: "));
  if (!exchanged.reply->success()) {
    return base::fail("Instagram rejected token exchange: " + instagram_error_text(reply_text(*exchanged.reply)));
  }
  auto short_lived = parse_reply<ShortLivedTokenResponse>(*exchanged.reply, "token exchange parse: ");
  if (!short_lived) return std::move(short_lived).take_error();

  // The long-lived token. Instagram takes the app secret in this query; it is never part of a text.
  const HttpOutcome extended =
      http_send(get_request(where.instagram_graph + "/access_token?grant_type=ig_exchange_token&client_secret=" +
                                percent_encode(credentials.instagram_app_secret) +
                                "&access_token=" + percent_encode(short_lived->access_token),
                            kConnectTimeout));
  if (!extended.reply) return base::fail(no_reply_text(extended, "long-lived token request: "));
  if (!extended.reply->success()) {
    const std::string body = reply_text(*extended.reply);
    // The message gives the readable reason first and then up to 500 characters of the body. When
    // the body is no Instagram error object, both parts show its beginning, the first limited to
    // 300 characters.
    return base::fail("Long-lived token exchange failed (" + status_with_reason(extended.reply->status) +
                      "): " + instagram_error_text(body) + " | raw: " + excerpt_chars(body, 500));
  }
  auto long_lived = parse_reply<LongLivedTokenResponse>(*extended.reply, "long-lived token parse: ");
  if (!long_lived) return std::move(long_lived).take_error();

  // The profile.
  const HttpOutcome profile = http_send(get_request(
      where.instagram_graph + "/v21.0/me?fields=id,username&access_token=" + percent_encode(long_lived->access_token),
      kConnectTimeout));
  if (!profile.reply) return base::fail(no_reply_text(profile, "user info request failed: "));
  if (!profile.reply->success()) {
    return base::fail("user info HTTP error: " + excerpt_chars(reply_text(*profile.reply), 300));
  }
  auto user = parse_reply<UserInfoResponse>(*profile.reply, "user info parse: ");
  if (!user) return std::move(user).take_error();

  // The expiry is stored as a point in time so that later checks need only the clock. An
  // `expires_in` of 5184000, for example, puts it 60 days from now.
  const InstagramTokens record{long_lived->access_token, expires_at_after(unix_now_secs(), long_lived->expires_in),
                               user->id, user->username};
  // The account is reported as connected only after the record has been saved; a failed save fails
  // the whole flow.
  if (auto saved = save_instagram_tokens(record); !saved) return std::move(saved).take_error();
  return InstagramStatus{true, user->id, user->username};
}

// Sends no request and does not look at the expiry, so a record with an expired token still reads
// as connected. A load that fails is an error, whereas an absent record is a normal answer with
// `connected` false.
base::Result<InstagramStatus> get_instagram_status() {
  auto stored = load_instagram_tokens();
  if (!stored) return std::move(stored).take_error();
  if (!stored->has_value()) return InstagramStatus{};
  return InstagramStatus{true, (*stored)->ig_user_id, (*stored)->username};
}

base::Result<void> disconnect_instagram() { return delete_instagram_tokens(); }

}  // namespace accounts
