/*
 * Connects a channel in one blocking run: a loopback listener is bound, the browser is sent to
 * Google's consent page, the code that comes back is traded for tokens, and the access token is
 * used to look up the channel. The record is saved last, so a failure at an earlier step leaves a
 * previous connection as it was. The status and disconnect functions work on that saved record
 * alone and send nothing to Google.
 */
#include "accounts/youtube_connection.h"

#include <cstdint>

#include "accounts/http_client.h"
#include "accounts/oauth_helpers.h"
#include "accounts/oauth_receiver.h"
#include "accounts/remote_reply.h"
#include "accounts/settings.h"
#include "accounts/token_store.h"
#include "core/cancel_flags.h"
#include "platform/request_listener.h"

namespace accounts {
namespace {

// refresh_token is optional so that a reply without one still parses and start_youtube_oauth can
// answer with its own advice instead of a parse error.
struct AuthCodeTokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::int64_t expires_in = 0;

  static constexpr std::string_view kRecordName = "AuthCodeTokenResponse";
  static constexpr auto json_fields() {
    return std::tuple{model::field("access_token", &AuthCodeTokenResponse::access_token),
                      model::field("refresh_token", &AuthCodeTokenResponse::refresh_token),
                      model::field("expires_in", &AuthCodeTokenResponse::expires_in)};
  }
};

struct ChannelSnippet {
  std::string title;
  static constexpr std::string_view kRecordName = "ChannelSnippet";
  static constexpr auto json_fields() { return std::tuple{model::field("title", &ChannelSnippet::title)}; }
};

struct ChannelItem {
  std::string id;
  ChannelSnippet snippet;
  static constexpr std::string_view kRecordName = "ChannelItem";
  static constexpr auto json_fields() {
    return std::tuple{model::field("id", &ChannelItem::id), model::field("snippet", &ChannelItem::snippet)};
  }
};

struct ChannelListResponse {
  std::vector<ChannelItem> items;
  static constexpr std::string_view kRecordName = "ChannelListResponse";
  static constexpr auto json_fields() { return std::tuple{model::field("items", &ChannelListResponse::items)}; }
};

// Bounds the token exchange and the channel read each on its own, not the two together.
constexpr std::chrono::seconds kConnectTimeout{30};

// A remote step's reply read as `Record`, with the step's three failure texts.
template <class Record>
base::Result<Record> read_reply(const HttpOutcome& outcome, std::string_view request_text, std::string_view http_text,
                                std::string_view parse_text) {
  if (!outcome.reply) return base::fail(no_reply_text(outcome, request_text));
  if (!outcome.reply->success()) {
    return base::fail(std::string(http_text) + excerpt_chars(reply_text(*outcome.reply), 300));
  }
  return parse_reply<Record>(*outcome.reply, parse_text);
}

}  // namespace

base::Result<YoutubeStatus> start_youtube_oauth() {
  // The flag outlives a single attempt; a cancel left over from an earlier one would otherwise
  // still be set.
  core::youtube_oauth_cancel().store(false);
  auto listener = bind_connect_listener();
  if (!listener) return std::move(listener).take_error();
  const Endpoints where = endpoints();
  const ClientCredentials& credentials = client_credentials();
  // The port is known only once the listener is bound, so binding comes first. The token exchange
  // repeats this exact string, because OAuth requires the redirect address to match the one the
  // code was issued for.
  const std::string redirect_uri = "http://localhost:" + std::to_string(listener->port());
  // Only the challenge, a hash of the verifier, goes through the browser; the verifier stays here
  // until the exchange, where it proves that the same party started the flow.
  const PkcePair pkce = make_pkce_pair();
  const std::string state = make_random_state();
  // Offline access together with the consent prompt asks Google for a refresh token even if the
  // account granted access before.
  const std::string url = where.google_authorize + "?" +
                          encode_query_pairs({{"client_id", credentials.google_client_id},
                                              {"redirect_uri", redirect_uri},
                                              {"response_type", "code"},
                                              {"scope", kYoutubeScopes},
                                              {"state", state},
                                              {"code_challenge", pkce.challenge},
                                              {"code_challenge_method", "S256"},
                                              {"access_type", "offline"},
                                              {"prompt", "consent"}});
  if (auto opened = open_in_browser(url); !opened.ok()) return base::fail("open browser: " + opened.error());
  auto code = wait_for_youtube_callback(std::move(listener).value(), state);
  if (!code.ok()) return std::move(code).take_error();

  const HttpRequest exchange = form_post(where.google_token,
                                         {{"client_id", credentials.google_client_id},
                                          {"client_secret", credentials.google_client_secret},
                                          {"code", code.value()},
                                          {"code_verifier", pkce.verifier},
                                          {"grant_type", "authorization_code"},
                                          {"redirect_uri", redirect_uri}},
                                         kConnectTimeout);
  auto tokens = read_reply<AuthCodeTokenResponse>(
      http_send(exchange), "token exchange request: ", "Google rejected token exchange: ", "token exchange parse: ");
  if (!tokens.ok()) return std::move(tokens).take_error();
  if (!tokens->refresh_token) {
    return base::fail(
        "Google didn't return a refresh token. Try disconnecting and reconnecting (this can happen if you've "
        "connected before).");
  }
  // Taken before the channel request, so the time that request needs does not push the stored
  // expiry later than the real one.
  const std::int64_t expires_at = expires_at_after(unix_now_secs(), tokens->expires_in);

  HttpRequest channel;
  channel.url = where.youtube_api + "/youtube/v3/channels?part=snippet&mine=true";
  channel.headers.push_back({"Authorization", "Bearer " + tokens->access_token});
  channel.timeout = kConnectTimeout;
  auto list = read_reply<ChannelListResponse>(
      http_send(channel), "channel fetch failed: ", "channel fetch HTTP error: ", "channel parse: ");
  if (!list.ok()) return std::move(list).take_error();
  if (list->items.empty())
    return base::fail("This Google account has no YouTube channel. Create one at youtube.com first.");
  const ChannelItem& first = list->items.front();

  // Filled by position in the order YoutubeTokens declares its fields; four of the five are
  // strings, so a swap among them would compile and mix them up.
  YoutubeTokens record{tokens->access_token, *tokens->refresh_token, expires_at, first.id, first.snippet.title};
  if (auto saved = save_youtube_tokens(record); !saved.ok()) return std::move(saved).take_error();
  return YoutubeStatus{true, first.id, first.snippet.title};
}

// Here connected means that a record is stored; whether Google still accepts its tokens is not
// asked.
base::Result<YoutubeStatus> get_youtube_status() {
  auto stored = load_youtube_tokens();
  if (!stored.ok()) return std::move(stored).take_error();
  if (!stored->has_value()) return YoutubeStatus{};
  return YoutubeStatus{true, (*stored)->channel_id, (*stored)->channel_title};
}

base::Result<void> disconnect_youtube() { return delete_youtube_tokens(); }

}  // namespace accounts
