/*
 * Copies a clip to the temporary host and deletes it again. The upload checks the local file
 * first, then posts it as the request body and parses the reply into a public address and a
 * storage key; that key is what the cleanup call needs later. Nothing here remembers the key or
 * starts the cleanup, so the caller must keep it.
 */
#include "accounts/clip_host.h"

#include <chrono>

#include "accounts/http_client.h"
#include "accounts/remote_reply.h"
#include "accounts/settings.h"
#include "accounts/upload_file.h"
#include "model/json_writer.h"

namespace accounts {

base::Result<TempClipUpload> upload_instagram_temp_clip(const std::string& video_path,
                                                        const std::string& firebase_id_token) {
  auto size = video_file_size(video_path);
  if (!size) return std::move(size).take_error();
  // A file of exactly 104857600 bytes is accepted. The size in the message is in whole MiB,
  // rounded down: 157810688 bytes (150.5 MiB) reads as 150 MB.
  if (*size > kTempClipLimitBytes) {
    return base::fail("Clip is " + std::to_string(*size / 1048576) +
                      " MB which exceeds the 100 MB upload limit. Re-export at lower bitrate.");
  }
  // Checked before the request is built, so an unreadable file gives its own error instead of a
  // failed upload.
  if (auto readable = check_video_readable(video_path); !readable) return std::move(readable).take_error();
  HttpRequest upload;
  upload.method = "POST";
  upload.url = endpoints().clip_host + "/instagram/upload";
  upload.headers = {{"Authorization", "Bearer " + firebase_id_token},
                    {"Content-Type", "video/mp4"},
                    {"Content-Length", std::to_string(*size)}};
  // The size measured above serves the limit, Content-Length and this body, so the three agree
  // with each other; the file must not change until the request ends.
  upload.file = FileBody{video_path, 0, *size};
  upload.timeout = std::chrono::seconds(300);
  const HttpOutcome outcome = http_send(upload);
  if (!outcome.reply) return base::fail(no_reply_text(outcome, "upload request failed: "));
  if (!outcome.reply->success()) {
    // Only the first part of the host's answer is quoted, at most 300 characters, to keep an error
    // page from filling the message.
    return base::fail("Upload bridge rejected (" + status_with_reason(outcome.reply->status) +
                      "): " + excerpt_chars(reply_text(*outcome.reply), 300));
  }
  return parse_reply<TempClipUpload>(*outcome.reply, "upload response parse: ");
}

// `r2_key` is the value from the `TempClipUpload` of the earlier upload. A successful status is
// enough; the reply's body is not read.
base::Result<void> cleanup_instagram_temp_clip(const std::string& r2_key, const std::string& firebase_id_token) {
  model::JsonValue body = model::JsonValue::object();
  body.set("r2_key", r2_key);
  HttpRequest cleanup;
  cleanup.method = "POST";
  cleanup.url = endpoints().clip_host + "/instagram/cleanup";
  cleanup.headers = {{"Authorization", "Bearer " + firebase_id_token}, {"Content-Type", "application/json"}};
  cleanup.body = model::to_json_text(body);
  cleanup.timeout = std::chrono::seconds(30);
  const HttpOutcome outcome = http_send(cleanup);
  if (!outcome.reply) return base::fail(no_reply_text(outcome, "cleanup request failed: "));
  if (!outcome.reply->success()) {
    return base::fail("Cleanup failed (" + status_with_reason(outcome.reply->status) +
                      "): " + excerpt_chars(reply_text(*outcome.reply), 300));
  }
  return base::ok();
}

}  // namespace accounts
