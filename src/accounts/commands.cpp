/*
 * Makes the account, connection and posting functions callable by command name. `commands()`
 * returns one list in which each entry pairs a name with a lambda that captures nothing; an entry
 * with arguments also names a record whose `json_fields()` ties JSON keys to the members the
 * lambda reads. The lambdas pass these on and return the called function's result as it is, and
 * only the Google sign-in goes through a wrapper here. No argument is checked at this level:
 * limits such as the six-digit code or the clip size are enforced by the functions called.
 */
#include "accounts/commands.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "accounts/account_service.h"
#include "accounts/clip_host.h"
#include "accounts/google_sign_in.h"
#include "accounts/instagram_connection.h"
#include "accounts/instagram_publish.h"
#include "accounts/tiktok_connection.h"
#include "accounts/tiktok_post.h"
#include "accounts/youtube_connection.h"
#include "accounts/youtube_upload.h"

namespace accounts {
namespace {

using core::async_command;
using model::field;

// The argument records share one pattern: members in snake case, JSON keys in camel case. The
// strings in `json_fields()` are what callers must send, so renaming a member is harmless but
// changing a string breaks its callers.
struct TokenArgs {
  std::string firebase_id_token;

  static constexpr std::string_view kRecordName = "TokenArgs";
  static constexpr auto json_fields() { return std::tuple{field("firebaseIdToken", &TokenArgs::firebase_id_token)}; }
};

struct VerifyArgs {
  std::string firebase_id_token;
  std::string code;

  static constexpr std::string_view kRecordName = "VerifyArgs";
  static constexpr auto json_fields() {
    return std::tuple{field("firebaseIdToken", &VerifyArgs::firebase_id_token), field("code", &VerifyArgs::code)};
  }
};

struct ProductUpdatesArgs {
  std::string firebase_id_token;
  // Three states matter: true and false set the preference, while an empty value only reads it. A
  // plain bool would lose the read-only case and turn each query into a change.
  std::optional<bool> enabled;

  static constexpr std::string_view kRecordName = "ProductUpdatesArgs";
  static constexpr auto json_fields() {
    return std::tuple{field("firebaseIdToken", &ProductUpdatesArgs::firebase_id_token),
                      field("enabled", &ProductUpdatesArgs::enabled)};
  }
};

// Member order is free here, since JSON is matched by key, but the handler in `commands()` hands
// the values on by position.
struct YoutubePostArgs {
  std::string video_path;
  std::string title;
  std::string description;
  std::vector<std::string> tags;

  static constexpr std::string_view kRecordName = "YoutubePostArgs";
  static constexpr auto json_fields() {
    return std::tuple{field("videoPath", &YoutubePostArgs::video_path), field("title", &YoutubePostArgs::title),
                      field("description", &YoutubePostArgs::description), field("tags", &YoutubePostArgs::tags)};
  }
};

struct TiktokPostArgs {
  std::string video_path;
  std::string caption;

  static constexpr std::string_view kRecordName = "TiktokPostArgs";
  static constexpr auto json_fields() {
    return std::tuple{field("videoPath", &TiktokPostArgs::video_path), field("caption", &TiktokPostArgs::caption)};
  }
};

struct InstagramPostArgs {
  // An address and not a local path, unlike the YouTube and TikTok records: Instagram fetches the
  // video itself. For a local clip it is the `public_url` that `upload_instagram_temp_clip`
  // returns.
  std::string video_url;
  std::string caption;

  static constexpr std::string_view kRecordName = "InstagramPostArgs";
  static constexpr auto json_fields() {
    return std::tuple{field("videoUrl", &InstagramPostArgs::video_url), field("caption", &InstagramPostArgs::caption)};
  }
};

// The token is needed beside the path because the clip host takes it as the bearer token of the
// upload.
struct TempClipArgs {
  std::string video_path;
  std::string firebase_id_token;

  static constexpr std::string_view kRecordName = "TempClipArgs";
  static constexpr auto json_fields() {
    return std::tuple{field("videoPath", &TempClipArgs::video_path),
                      field("firebaseIdToken", &TempClipArgs::firebase_id_token)};
  }
};

struct TempClipCleanupArgs {
  std::string r2_key;
  std::string firebase_id_token;

  static constexpr std::string_view kRecordName = "TempClipCleanupArgs";
  static constexpr auto json_fields() {
    // The spelling differs between the two directions: the upload result gives the key as
    // `r2_key`, while this command expects it back as `r2Key`.
    return std::tuple{field("r2Key", &TempClipCleanupArgs::r2_key),
                      field("firebaseIdToken", &TempClipCleanupArgs::firebase_id_token)};
  }
};

// Turns a standard exception from the sign-in into an ordinary failure result, so the caller gets
// a message. Something thrown that does not derive from std::exception still passes through.
base::Result<TokenResponse> start_google_oauth() {
  try {
    return run_google_sign_in();
  } catch (const std::exception& error) {
    return base::fail(std::string("oauth task panicked: ") + error.what());
  }
}

}  // namespace

// The names are the contract with the callers, so renaming one breaks whoever invokes it. Commands
// without arguments take `core::NoArgs`; for the others, the template argument and the lambda's
// parameter must be the same record. Several connection lambdas call a function with the same name
// as their command, but the two are tied together only by the entry itself.
core::CommandList commands() {
  return {
      async_command("start_google_oauth", [](const core::NoArgs&) { return start_google_oauth(); }),
      async_command<TokenArgs>("send_verification_email",
                               [](const TokenArgs& a) { return send_verification_email(a.firebase_id_token); }),
      async_command<VerifyArgs>("verify_email_otp",
                                [](const VerifyArgs& a) { return verify_email_otp(a.firebase_id_token, a.code); }),
      async_command<ProductUpdatesArgs>(
          "product_updates",
          [](const ProductUpdatesArgs& a) { return product_updates(a.firebase_id_token, a.enabled); }),
      async_command("app_notices", [](const core::NoArgs&) { return app_notices(); }),
      async_command("start_youtube_oauth", [](const core::NoArgs&) { return start_youtube_oauth(); }),
      async_command("get_youtube_status", [](const core::NoArgs&) { return get_youtube_status(); }),
      async_command("disconnect_youtube", [](const core::NoArgs&) { return disconnect_youtube(); }),
      async_command<YoutubePostArgs>("post_to_youtube",
                                     [](const YoutubePostArgs& a) {
                                       // Filled by position: path, title, description, tags. Title
                                       // and description are both strings, so swapping them would
                                       // probably compile and post the wrong texts.
                                       return post_to_youtube({a.video_path, a.title, a.description, a.tags});
                                     }),
      async_command("start_tiktok_oauth", [](const core::NoArgs&) { return start_tiktok_oauth(); }),
      async_command("get_tiktok_status", [](const core::NoArgs&) { return get_tiktok_status(); }),
      async_command("disconnect_tiktok", [](const core::NoArgs&) { return disconnect_tiktok(); }),
      async_command<TiktokPostArgs>("post_to_tiktok",
                                    [](const TiktokPostArgs& a) { return post_to_tiktok(a.video_path, a.caption); }),
      async_command("start_instagram_oauth", [](const core::NoArgs&) { return start_instagram_oauth(); }),
      async_command("get_instagram_status", [](const core::NoArgs&) { return get_instagram_status(); }),
      async_command("disconnect_instagram", [](const core::NoArgs&) { return disconnect_instagram(); }),
      async_command<InstagramPostArgs>("post_to_instagram",
                                       [](const InstagramPostArgs& a) {
                                         // Also by position, the address first and then the
                                         // caption, both strings.
                                         return post_to_instagram({a.video_url, a.caption});
                                       }),
      async_command<TempClipArgs>(
          "upload_instagram_temp_clip",
          [](const TempClipArgs& a) { return upload_instagram_temp_clip(a.video_path, a.firebase_id_token); }),
      async_command<TempClipCleanupArgs>(
          "cleanup_instagram_temp_clip",
          [](const TempClipCleanupArgs& a) { return cleanup_instagram_temp_clip(a.r2_key, a.firebase_id_token); }),
  };
}

}  // namespace accounts
