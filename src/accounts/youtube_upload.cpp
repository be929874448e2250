/*
 * Publishes a clip in a fixed order: local checks first, then a usable access token, then a
 * request that announces the video, then the file itself. The size measured at the start runs
 * through all of it: it is announced to YouTube, set as the length of the PUT and given to the
 * file body, so the clip must not change meanwhile. A token is renewed at most once per post and
 * stored before it is used. The first failing step ends the post with its own text.
 */
#include "accounts/youtube_upload.h"

#include <optional>

#include "accounts/http_client.h"
#include "accounts/oauth_helpers.h"
#include "accounts/remote_reply.h"
#include "accounts/settings.h"
#include "accounts/token_store.h"
#include "accounts/upload_file.h"
#include "model/json_writer.h"

namespace accounts {
namespace {

// Has no refresh_token: a renewal replaces the access token and its expiry and keeps the stored
// refresh token.
struct RefreshTokenResponse {
  std::string access_token;
  std::int64_t expires_in = 0;
  static constexpr std::string_view kRecordName = "RefreshTokenResponse";
  static constexpr auto json_fields() {
    return std::tuple{model::field("access_token", &RefreshTokenResponse::access_token),
                      model::field("expires_in", &RefreshTokenResponse::expires_in)};
  }
};

struct UploadResponse {
  std::string id;
  static constexpr std::string_view kRecordName = "UploadResponse";
  static constexpr auto json_fields() { return std::tuple{model::field("id", &UploadResponse::id)}; }
};

struct GoogleErrorDetail {
  std::optional<std::string> message;
  std::optional<std::string> status;
  static constexpr std::string_view kRecordName = "GoogleErrorDetail";
  static constexpr auto json_fields() {
    return std::tuple{model::field("message", &GoogleErrorDetail::message),
                      model::field("status", &GoogleErrorDetail::status)};
  }
};

struct GoogleErrorResponse {
  std::optional<GoogleErrorDetail> error;
  static constexpr std::string_view kRecordName = "GoogleErrorResponse";
  static constexpr auto json_fields() { return std::tuple{model::field("error", &GoogleErrorResponse::error)}; }
};

// Applies to each request separately: renewal, start and upload together may take up to 3 x 600 =
// 1800 seconds.
constexpr std::chrono::seconds kPostTimeout{600};

// "{status}: {message}" of a failed YouTube request.
std::string google_error(const HttpReply& reply) {
  const std::string text = reply_text(reply);
  // The excerpt is the fallback for a body that does not parse or has no message; when Google's
  // own message is there, it replaces the excerpt and is not cut.
  std::string message = excerpt_chars(text, 300);
  if (auto parsed = model::read_json<GoogleErrorResponse>(text); parsed.ok()) {
    if (parsed->error && parsed->error->message) message = *parsed->error->message;
  }
  // The bracket closed here is opened by the caller's text, as in "YouTube upload failed (", so a
  // new caller must end its prefix with one.
  return status_with_reason(reply.status) + "): " + message;
}

bool is_header_safe(const std::string& value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // Passes tab and 0x20 to 0x7E, so a line break (0x0A), DEL (0x7F) and bytes of non-ASCII text
    // such as 0xC3 are refused.
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

base::Result<std::string> fresh_access_token(YoutubeTokens tokens) {
  // 60 seconds left leads to a renewal, 61 returns the stored token without any request.
  if (seconds_left(tokens.expires_at, unix_now_secs()) > 60) return tokens.access_token;
  const ClientCredentials& credentials = client_credentials();
  const HttpOutcome outcome = http_send(form_post(endpoints().google_token,
                                                  {{"client_id", credentials.google_client_id},
                                                   {"client_secret", credentials.google_client_secret},
                                                   {"refresh_token", tokens.refresh_token},
                                                   {"grant_type", "refresh_token"}},
                                                  kPostTimeout));
  if (!outcome.reply) return base::fail(no_reply_text(outcome, "token refresh request failed: "));
  if (!outcome.reply->success()) {
    return base::fail("token refresh rejected: " + excerpt_chars(reply_text(*outcome.reply), 300));
  }
  auto renewed = parse_reply<RefreshTokenResponse>(*outcome.reply, "token refresh parse: ");
  if (!renewed) return std::move(renewed).take_error();
  // tokens is a copy of the whole record, so the channel fields and the refresh token go back to
  // the store unchanged.
  tokens.access_token = renewed->access_token;
  tokens.expires_at = expires_at_after(unix_now_secs(), renewed->expires_in);
  if (auto saved = save_youtube_tokens(tokens); !saved.ok()) return std::move(saved).take_error();
  return tokens.access_token;
}

}  // namespace

base::Result<YoutubeUploadResult> post_to_youtube(const YoutubePostRequest& request) {
  auto checked_size = video_file_size(request.video_path);
  if (!checked_size) return std::move(checked_size).take_error();
  const std::uint64_t size = *checked_size;
  auto stored = load_youtube_tokens();
  if (!stored.ok()) return std::move(stored).take_error();
  if (!stored->has_value()) return base::fail("YouTube isn't connected. Click Connect YouTube first.");
  auto access_token = fresh_access_token(**stored);
  if (!access_token.ok()) return std::move(access_token).take_error();

  model::JsonValue snippet = model::JsonValue::object();
  snippet.set("categoryId", "22");
  // Longer texts are shortened rather than refused: 5200 characters of description go out as the
  // first 5000.
  snippet.set("description", excerpt_chars(request.description, 5000));
  model::JsonValue tags = model::JsonValue::array();
  for (const auto& tag : request.tags) tags.push_back(tag);
  snippet.set("tags", std::move(tags));
  snippet.set("title", excerpt_chars(request.title, 100));
  model::JsonValue status = model::JsonValue::object();
  status.set("privacyStatus", "public");
  status.set("selfDeclaredMadeForKids", false);
  model::JsonValue metadata = model::JsonValue::object();
  metadata.set("snippet", std::move(snippet));
  metadata.set("status", std::move(status));

  HttpRequest init;
  init.method = "POST";
  // The part parameter names the top-level objects of metadata; an object added there needs its
  // name added here.
  init.url = endpoints().youtube_upload + "/youtube/v3/videos?uploadType=resumable&part=snippet,status";
  // The X-Upload headers describe the video still to come, while Content-Type describes the JSON
  // body of this request.
  init.headers = {{"Authorization", "Bearer " + *access_token},
                  {"Content-Type", "application/json; charset=utf-8"},
                  {"X-Upload-Content-Type", "video/*"},
                  {"X-Upload-Content-Length", std::to_string(size)}};
  init.body = model::to_json_text(metadata);
  init.timeout = kPostTimeout;
  const HttpOutcome started = http_send(init);
  if (!started.reply) return base::fail(no_reply_text(started, "upload init request: "));
  if (!started.reply->success()) return base::fail("YouTube rejected upload init (" + google_error(*started.reply));
  const std::optional<std::string> location = started.reply->header("Location");
  // The value becomes the next request's URL, so one with control or non-ASCII bytes is treated
  // like a missing one and gets the same text.
  if (!location || !is_header_safe(*location))
    return base::fail("upload init succeeded but Location header is missing");

  // The file is streamed from disk; a file that cannot be read is reported as such before the request.
  if (auto readable = check_video_readable(request.video_path); !readable) return std::move(readable).take_error();
  HttpRequest upload;
  upload.method = "PUT";
  upload.url = *location;
  upload.headers = {{"Authorization", "Bearer " + *access_token},
                    {"Content-Type", "video/*"},
                    {"Content-Length", std::to_string(size)}};
  upload.file = FileBody{request.video_path, 0, size};
  upload.timeout = kPostTimeout;
  const HttpOutcome finished = http_send(upload);
  if (!finished.reply) return base::fail(no_reply_text(finished, "upload PUT failed: "));
  if (!finished.reply->success()) return base::fail("YouTube upload failed (" + google_error(*finished.reply));
  // A success status with a body that holds no readable id still ends as an error.
  auto uploaded = parse_reply<UploadResponse>(*finished.reply, "upload response parse: ");
  if (!uploaded) return std::move(uploaded).take_error();
  return YoutubeUploadResult{uploaded->id};
}

}  // namespace accounts
