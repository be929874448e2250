// The native client of the maker's account service: e-mail verification codes, the product-update e-mail
// preference and the application notices. The identity token of the interface's sign-in service travels
// unchanged inside the JSON bodies; it is never inspected, stored or logged. One request per call, no retries,
// the service's base looked up afresh every time (settings.h: account_api_base_url).
// Any thread; calls share nothing.
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "base/result.h"
#include "model/json.h"
#include "model/record.h"

namespace accounts {

struct ProductUpdatesState {
  bool enabled = false;
  bool can_send = true;
  std::string email;

  static constexpr std::string_view kRecordName = "ProductUpdatesState";
  static constexpr auto json_fields() {
    return std::tuple{model::field("enabled", &ProductUpdatesState::enabled),
                      model::field("canSend", &ProductUpdatesState::can_send),
                      model::field("email", &ProductUpdatesState::email)};
  }
};

// The address the code was sent to ("" when the service does not say).
base::Result<std::string> send_verification_email(const std::string& firebase_id_token);
// Checks the six-digit code the user typed.
base::Result<void> verify_email_otp(const std::string& firebase_id_token, const std::string& code);
// Reads the preference, and sets it first when `enabled` is given.
base::Result<ProductUpdatesState> product_updates(const std::string& firebase_id_token, std::optional<bool> enabled);
// The notices document as the service sends it (objects written back with sorted keys); at most 16384 bytes.
base::Result<model::JsonValue> app_notices();

inline constexpr std::size_t kNoticesLimitBytes = 16384;

}  // namespace accounts
