/*
 * Publishes a video that Instagram fetches by address. post_to_instagram checks the address, loads
 * the stored tokens, lets fresh_access_token renew them if needed, creates a container, has
 * wait_until_finished poll it, and then publishes it. The container id links creation, polling and
 * publishing, and the one access token settled at the start serves these calls. The first failure
 * ends the post. The only state shared between posts in memory is the replaceable wait function,
 * guarded by a mutex.
 */
#include "accounts/instagram_publish.h"

#include <mutex>
#include <optional>
#include <thread>

#include "accounts/http_client.h"
#include "accounts/instagram_connection.h"
#include "accounts/oauth_helpers.h"
#include "accounts/remote_reply.h"
#include "accounts/settings.h"
#include "accounts/token_store.h"
#include "core/worker_errors.h"

namespace accounts {
namespace {

// The new lifetime counts from the renewal and replaces the old expiry instead of extending it.
struct RefreshResponse {
  std::string access_token;
  std::int64_t expires_in = 0;

  static constexpr std::string_view kRecordName = "RefreshResponse";
  static constexpr auto json_fields() {
    return std::tuple{model::field("access_token", &RefreshResponse::access_token),
                      model::field("expires_in", &RefreshResponse::expires_in)};
  }
};

// This id names the container in the status URL and is sent as `creation_id` when publishing; it
// is not the id returned to the caller.
struct ContainerCreateResponse {
  std::string id;
  static constexpr std::string_view kRecordName = "ContainerCreateResponse";
  static constexpr auto json_fields() { return std::tuple{model::field("id", &ContainerCreateResponse::id)}; }
};

// Only `status_code` steers the polling. `status` is free text, used to explain a failure.
struct ContainerStatusResponse {
  std::string status_code;
  std::optional<std::string> status;

  static constexpr std::string_view kRecordName = "ContainerStatusResponse";
  static constexpr auto json_fields() {
    return std::tuple{model::field("status_code", &ContainerStatusResponse::status_code),
                      model::field("status", &ContainerStatusResponse::status)};
  }
};

struct PublishResponse {
  std::string id;
  static constexpr std::string_view kRecordName = "PublishResponse";
  static constexpr auto json_fields() { return std::tuple{model::field("id", &PublishResponse::id)}; }
};

// The limit for each request in this file, including the token renewal and every status check.
constexpr std::chrono::seconds kPostTimeout{120};

std::mutex wait_mutex;
std::function<void(std::chrono::seconds)> poll_wait;  // guarded by wait_mutex; empty = sleep

// Copies the function under the lock and calls it after releasing it. Holding the lock through the
// wait would block set_instagram_poll_wait for that time, and would deadlock if the wait function
// itself called it.
void wait_before_check(std::chrono::seconds interval) {
  std::function<void(std::chrono::seconds)> wait;
  {
    std::lock_guard lock(wait_mutex);
    wait = poll_wait;
  }
  if (wait) {
    wait(interval);
  } else {
    std::this_thread::sleep_for(interval);
  }
}

// The access token to post with: the stored one, or a renewed one (saved) when 7 days or less remain.
base::Result<std::string> fresh_access_token(InstagramTokens tokens, const std::string& graph) {
  // The window is 604800 s. With 604801 s left the stored token is used as it is; with exactly
  // 604800 s it is renewed.
  if (seconds_left(tokens.expires_at, unix_now_secs()) > kInstagramRenewWindowSecs) return tokens.access_token;
  const HttpOutcome outcome = http_send(get_request(
      graph + "/refresh_access_token?grant_type=ig_refresh_token&access_token=" + percent_encode(tokens.access_token),
      kPostTimeout));
  if (!outcome.reply) return base::fail(no_reply_text(outcome, "refresh request failed: "));
  if (!outcome.reply->success()) {
    return base::fail("token refresh rejected: " + excerpt_chars(reply_text(*outcome.reply), 300));
  }
  auto renewed = parse_reply<RefreshResponse>(*outcome.reply, "token refresh parse: ");
  if (!renewed) return std::move(renewed).take_error();
  // `tokens` is this function's own copy. Changing just the token and expiry carries the account
  // id and username over into the saved record.
  tokens.access_token = renewed->access_token;
  tokens.expires_at = expires_at_after(unix_now_secs(), renewed->expires_in);
  // A failed save also fails the post, although the renewed token is already in hand.
  if (auto saved = save_instagram_tokens(tokens); !saved) return std::move(saved).take_error();
  return tokens.access_token;
}

// Polls the container until Instagram has processed the video.
base::Result<void> wait_until_finished(const std::string& graph, const std::string& container,
                                       const std::string& access_token) {
  const std::string url = graph + "/v21.0/" + percent_encode(container) +
                          "?fields=status_code,status&access_token=" + percent_encode(access_token);
  // The first check comes at once and the others each wait first, so 36 checks contain 35 waits of
  // 5 s, or 175 s. That is the "3 minutes" of the final message; the time taken by the requests
  // comes on top.
  for (int check = 1; check <= kInstagramStatusChecks; ++check) {
    if (check > 1) wait_before_check(kInstagramStatusInterval);
    const HttpOutcome outcome = http_send(get_request(url, kPostTimeout));
    // A single failed check ends the polling; only an answer of IN_PROGRESS leads to another
    // round.
    if (!outcome.reply) return base::fail(no_reply_text(outcome, "status check request: "));
    if (!outcome.reply->success()) {
      return base::fail("Status check failed: " + instagram_error_text(reply_text(*outcome.reply)));
    }
    auto status = parse_reply<ContainerStatusResponse>(*outcome.reply, "status parse: ");
    if (!status) return std::move(status).take_error();
    if (status->status_code == "FINISHED") return base::ok();
    if (status->status_code == "IN_PROGRESS") continue;
    if (status->status_code == "ERROR" || status->status_code == "EXPIRED") {
      return base::fail("Instagram couldn't process the video (" + status->status_code +
                        "): " + status->status.value_or(std::string(core::texts::kNoDetail)));
    }
    // An unknown code fails at once with its name in the message, instead of being polled until
    // the checks run out.
    return base::fail("Unexpected status code from Instagram: " + status->status_code);
  }
  // Reached only when every check answered IN_PROGRESS.
  return base::fail("Instagram is still processing the video after 3 minutes. Try again or use a smaller clip.");
}

}  // namespace

// Applies to the whole process. A wait that has already taken its copy finishes with the old
// function, and the next one picks up the new.
void set_instagram_poll_wait(std::function<void(std::chrono::seconds)> wait) {
  std::lock_guard lock(wait_mutex);
  poll_wait = std::move(wait);
}

base::Result<InstagramPublishResult> post_to_instagram(const InstagramPostRequest& request) {
  // Checked before the tokens are loaded, so a local path or http address costs no request and no
  // renewal. The comparison is case-sensitive.
  if (!request.video_url.starts_with("https://")) {
    return base::fail("Instagram requires an HTTPS video URL it can fetch from. http:// or local paths won't work.");
  }
  auto stored = load_instagram_tokens();
  if (!stored) return std::move(stored).take_error();
  if (!stored->has_value()) return base::fail("Instagram isn't connected. Click Connect Instagram first.");
  // Refers into `stored`, which lives until the function returns. After a renewal its access token
  // is the old one, so the requests below use `*access_token`; the account id is unaffected.
  const InstagramTokens& tokens = **stored;
  const std::string graph = endpoints().instagram_graph;
  auto access_token = fresh_access_token(tokens, graph);
  if (!access_token) return std::move(access_token).take_error();
  const std::string user_path = graph + "/v21.0/" + percent_encode(tokens.ig_user_id);

  const HttpOutcome created = http_send(form_post(user_path + "/media",
                                                  {{"media_type", "REELS"},
                                                   {"video_url", request.video_url},
                                                   {"caption", request.caption},
                                                   {"access_token", *access_token}},
                                                  kPostTimeout));
  if (!created.reply) return base::fail(no_reply_text(created, "container create request: "));
  if (!created.reply->success()) {
    return base::fail("Instagram rejected container creation: " + instagram_error_text(reply_text(*created.reply)));
  }
  auto container = parse_reply<ContainerCreateResponse>(*created.reply, "container create parse: ");
  if (!container) return std::move(container).take_error();

  // The container must be FINISHED before it is published, so any other outcome returns here and
  // the publish request is not sent.
  if (auto finished = wait_until_finished(graph, container->id, *access_token); !finished) {
    return std::move(finished).take_error();
  }

  const HttpOutcome published = http_send(form_post(
      user_path + "/media_publish", {{"creation_id", container->id}, {"access_token", *access_token}}, kPostTimeout));
  if (!published.reply) return base::fail(no_reply_text(published, "publish request: "));
  if (!published.reply->success()) {
    return base::fail("Instagram publish failed: " + instagram_error_text(reply_text(*published.reply)));
  }
  // Instagram has accepted the publish request by now, so an error from this parse does not mean
  // that the Reel was not posted.
  auto media = parse_reply<PublishResponse>(*published.reply, "publish parse: ");
  if (!media) return std::move(media).take_error();
  return InstagramPublishResult{media->id};
}

}  // namespace accounts
