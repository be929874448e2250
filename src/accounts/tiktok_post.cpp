/*
 * Publishes a local video file to the connected TikTok account in two requests: one announces the
 * post and its size, the other sends the bytes to the address the first returned. The file's size
 * and the presence of a connection are checked before either, so those mistakes cost no post
 * request. The size measured at the start is used in the announcement, the upload headers and the
 * file body, which must agree. A refusal of the first request may also remove the stored tokens; a
 * refusal of the second does not.
 */
#include "accounts/tiktok_post.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <optional>

#include "accounts/http_client.h"
#include "accounts/redaction.h"
#include "accounts/remote_reply.h"
#include "accounts/settings.h"
#include "accounts/tiktok_refresh.h"
#include "accounts/token_store.h"
#include "base/text.h"
#include "core/worker_errors.h"
#include "model/json_writer.h"

namespace accounts {
namespace {

constexpr std::chrono::seconds kPostTimeout{600};
constexpr std::size_t kExcerptChars = 300;

struct PostInitData {
  std::string publish_id;
  std::string upload_url;

  static constexpr std::string_view kRecordName = "PostInitData";
  static constexpr auto json_fields() {
    return std::tuple{model::field("publish_id", &PostInitData::publish_id),
                      model::field("upload_url", &PostInitData::upload_url)};
  }
};

struct PostInitResponse {
  PostInitData data;
  static constexpr std::string_view kRecordName = "PostInitResponse";
  static constexpr auto json_fields() { return std::tuple{model::field("data", &PostInitResponse::data)}; }
};

struct TiktokErrorDetail {
  std::optional<std::string> code;
  std::optional<std::string> message;

  static constexpr std::string_view kRecordName = "TiktokErrorDetail";
  static constexpr auto json_fields() {
    return std::tuple{model::field("code", &TiktokErrorDetail::code),
                      model::field("message", &TiktokErrorDetail::message)};
  }
};

struct TiktokErrorEnvelope {
  std::optional<TiktokErrorDetail> error;
  static constexpr std::string_view kRecordName = "TiktokErrorEnvelope";
  static constexpr auto json_fields() { return std::tuple{model::field("error", &TiktokErrorEnvelope::error)}; }
};

// The init body; members in ascending byte order at every level.
std::string init_body(const std::string& caption, std::uint64_t size) {
  model::JsonValue post_info = model::JsonValue::object();
  post_info.set("disable_comment", false);
  post_info.set("disable_duet", false);
  post_info.set("disable_stitch", false);
  post_info.set("privacy_level", "PUBLIC_TO_EVERYONE");
  post_info.set("title", excerpt_chars(caption, kTiktokTitleChars));
  post_info.set("video_cover_timestamp_ms", 1000);
  model::JsonValue source_info = model::JsonValue::object();
  // The whole file is one chunk, so chunk_size equals video_size: a clip of 5,000,000 bytes is
  // announced with both at 5000000 and a count of 1, matching the later range "bytes
  // 0-4999999/5000000".
  source_info.set("chunk_size", size);
  source_info.set("source", "FILE_UPLOAD");
  source_info.set("total_chunk_count", 1);
  source_info.set("video_size", size);
  model::JsonValue body = model::JsonValue::object();
  body.set("post_info", std::move(post_info));
  body.set("source_info", std::move(source_info));
  return model::to_json_text(body);
}

// Adding a code here has a lasting effect: init_refusal deletes the stored tokens for every code
// this accepts. The comparison is exact, and the empty code of an unreadable body does not match.
bool is_authorisation_code(std::string_view code) {
  return code == "access_token_invalid" || code == "scope_not_authorized" || code == "no_permission";
}

// The text of a refused init request; an authorisation failure forgets the stored tokens.
std::string init_refusal(const HttpReply& reply, const std::string& access_token) {
  const std::string text = redact_secrets(reply_text(reply), {access_token});
  std::string code;
  // The excerpt is the fallback, kept when the body is not the error envelope or carries no
  // message.
  std::string message = excerpt_chars(text, kExcerptChars);
  if (auto envelope = model::read_json<TiktokErrorEnvelope>(text); envelope.ok() && envelope->error) {
    code = envelope->error->code.value_or("");
    if (envelope->error->message) message = *envelope->error->message;
  }
  const std::string status = status_with_reason(reply.status);
  // Either sign is enough. A 403 with "scope_not_authorized" forgets the tokens and asks for a
  // reconnect, while a 403 with a code outside the list is reported as a rejected post and leaves
  // the connection alone.
  if (reply.status == 401 || is_authorisation_code(code)) {
    (void)delete_tiktok_tokens();  // whether it worked or not, the user is told to reconnect
    return "TikTok auth error (" + status + " / " + code + "): " + message +
           ". Disconnect TikTok in Settings and reconnect to refresh your token.";
  }
  return "TikTok rejected this post (" + status + " / " + code + "): " + message;
}

// Opens the file and reads its first byte: "read video: {}" when that fails (a folder, no permission).
base::Result<void> check_readable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char byte = 0;
  // Opening alone is not proof, as a folder opens read-only and fails only when read. A read of 0
  // bytes counts as readable. If open fails, pread is skipped and errno is still the one from
  // open.
  const bool readable = fd >= 0 && ::pread(fd, &byte, 1, 0) >= 0;
  // Saved before close, which may overwrite errno.
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (!readable) return base::fail(fmt::format(fmt::runtime(core::texts::kReadVideo), base::os_error_text(error)));
  return base::ok();
}

}  // namespace

base::Result<TiktokPublishResult> post_to_tiktok(const std::string& video_path, const std::string& caption) {
  struct stat info {};
  if (::stat(video_path.c_str(), &info) != 0) return base::fail("video file does not exist: " + video_path);
  if (::stat(video_path.c_str(), &info) != 0) return base::fail("stat file: " + base::os_error_text(errno));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // Also protects the range header below, where size - 1 would wrap round for an unsigned 0.
  if (size == 0) return base::fail("Video file is empty.");
  // Exactly 67,108,864 bytes still passes. The division drops the fraction, so a clip of
  // 70,000,000 bytes is reported as 66 MB.
  if (size > kTiktokMaxClipBytes) {
    return base::fail("Clip is " + std::to_string(size / (1024 * 1024)) +
                      " MB which exceeds the 64 MB single-chunk upload limit. Re-export at lower bitrate.");
  }

  auto stored = load_tiktok_tokens();
  if (!stored.ok()) return std::move(stored).take_error();
  if (!stored->has_value()) return base::fail("TikTok isn't connected. Click Connect TikTok first.");
  // Both the init request and the masking of later replies use the token returned here, which may
  // differ from the stored one.
  auto tokens = ensure_fresh(kPostTimeout, std::move(**stored));
  if (!tokens.ok()) return std::move(tokens).take_error();

  HttpRequest init;
  init.method = "POST";
  init.url = endpoints().tiktok_api + "/v2/post/publish/video/init/";
  init.headers = {{"Authorization", "Bearer " + tokens->access_token},
                  {"Content-Type", "application/json; charset=UTF-8"}};
  init.body = init_body(caption, size);
  init.timeout = kPostTimeout;
  const HttpOutcome started = http_send(init);
  if (!started.reply) return base::fail(no_reply_text(started, "post init request: "));
  if (!started.reply->success()) return base::fail(init_refusal(*started.reply, tokens->access_token));
  auto initialised = parse_reply<PostInitResponse>(*started.reply, "post init parse: ");
  if (!initialised.ok()) return std::move(initialised).take_error();

  // The file is streamed from disk during the upload; one that cannot be read is reported before it.
  if (auto readable = check_readable(video_path); !readable.ok()) return std::move(readable).take_error();
  // The bearer token is not sent with this request; the address returned by the init request is
  // used as it came.
  HttpRequest upload;
  upload.method = "PUT";
  upload.url = initialised->data.upload_url;
  upload.headers = {{"Content-Type", "video/mp4"},
                    {"Content-Length", std::to_string(size)},
                    {"Content-Range", "bytes 0-" + std::to_string(size - 1) + "/" + std::to_string(size)}};
  // Offset 0 and the full size: the part of the file sent has to match the length and range
  // declared above.
  upload.file = FileBody{video_path, 0, size};
  upload.timeout = kPostTimeout;
  const HttpOutcome finished = http_send(upload);
  if (!finished.reply) return base::fail(no_reply_text(finished, "upload PUT failed: "));
  if (!finished.reply->success()) {
    const std::string text = redact_secrets(reply_text(*finished.reply), {tokens->access_token});
    return base::fail("TikTok upload failed (" + status_with_reason(finished.reply->status) +
                      "): " + excerpt_chars(text, kExcerptChars));
  }
  // Returned once the upload is accepted; nothing here waits for TikTok to finish processing the
  // video.
  return TiktokPublishResult{std::move(initialised->data.publish_id)};
}

}  // namespace accounts
