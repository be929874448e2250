// Connecting one Instagram professional account through Instagram's business login (authorization code, no
// PKCE; the maker's redirect page forwards the code to the loopback port carried in the state), the exchange for
// a long-lived token, the profile read and the stored `InstagramTokens` record; the status from that record
// alone; disconnect. Also the one-line text of an Instagram error reply, shared with publishing.
// Threads: start_instagram_oauth blocks its thread for up to 300 s (the loopback wait); the others are quick.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/result.h"
#include "model/record.h"

namespace accounts {

struct InstagramStatus {
  bool connected = false;
  std::optional<std::string> ig_user_id;
  std::optional<std::string> username;

  static constexpr std::string_view kRecordName = "InstagramStatus";
  static constexpr auto json_fields() {
    return std::tuple{model::field("connected", &InstagramStatus::connected),
                      model::field("ig_user_id", &InstagramStatus::ig_user_id),
                      model::field("username", &InstagramStatus::username)};
  }
};

base::Result<InstagramStatus> start_instagram_oauth();
base::Result<InstagramStatus> get_instagram_status();
base::Result<void> disconnect_instagram();

inline constexpr std::string_view kInstagramScope = "instagram_business_basic,instagram_business_content_publish";
// The redirect URI: the maker's redirect page on its web host (Endpoints::redirect_pages).
std::string instagram_redirect_uri();

// The text of an Instagram error reply: the detail's error_user_msg (else its message), followed by
// " (code N)" when a code is given; any other body gives its first 300 characters.
std::string instagram_error_text(std::string_view body);

}  // namespace accounts
