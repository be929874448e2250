// The user's credential store: secrets kept by the Secret Service (libsecret) of the desktop session, one entry
// per (service, account) pair, persisting across restarts. There is no fallback: without a Secret Service every
// operation fails with kind Unreachable.
//
// Any thread; every call blocks on the session bus, for at most kCredentialTimeLimit (a Secret Service that
// does not answer, or an unlock prompt left open, ends in the TimedOut failure). Secrets are never logged here, and
// error texts never carry them. A secret read into memory is the caller's to keep or drop.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

enum class CredentialFailureKind {
  Platform,     // the Secret Service answered with an error
  Unreachable,  // no Secret Service on the session bus (or no session bus)
  NoEntry,      // nothing stored under the pair
  NotUtf8,      // the stored secret is not valid UTF-8 text
  TooLong,      // a name or the secret is longer than the store accepts
  Invalid,      // a name or the secret is not acceptable
  Ambiguous,    // more than one entry matches the pair
  TimedOut,     // the Secret Service did not answer within kCredentialTimeLimit
};

struct CredentialFailure {
  CredentialFailureKind kind;
  std::string text;  // the store's error text for this kind, e.g. "Couldn't access platform secure storage: ..."
};

// Texts of the kinds; {} is filled as each says.
inline constexpr std::string_view kCredentialPlatformFailure = "Platform secure storage failure: {}";
inline constexpr std::string_view kCredentialUnreachable = "Couldn't access platform secure storage: {}";
inline constexpr std::string_view kCredentialNoEntry = "No matching entry found in secure storage";
inline constexpr std::string_view kCredentialNotUtf8 = "Data is not UTF-8 encoded";
inline constexpr std::string_view kCredentialTooLong = "Attribute '{}' is longer than platform limit of {} chars";
inline constexpr std::string_view kCredentialInvalid = "Attribute {} is invalid: {}";
inline constexpr std::string_view kCredentialAmbiguous = "Entry is matched by {} credentials: {}";
inline constexpr std::string_view kCredentialTimedOut =
    "Couldn't access platform secure storage: the keyring did not answer within {} seconds. Unlock it (or start "
    "it) and try again.";

// How long one operation may wait for the Secret Service, an unlock prompt included.
inline constexpr std::chrono::milliseconds kCredentialTimeLimit{30000};
// Changes the limit of later operations (tests).
void set_credential_time_limit_for_test(std::chrono::milliseconds limit);

// The application's service name for its entries, and the texts that its callers put before a failure's text.
inline constexpr std::string_view kAppCredentialService = "reelvane";
inline constexpr std::string_view kKeyringInitFailed = "keyring init failed: {}";
inline constexpr std::string_view kKeyringReadFailed = "keyring read failed: {}";
inline constexpr std::string_view kKeyringWriteFailed = "keyring write failed: {}";
inline constexpr std::string_view kKeyringDeleteFailed = "keyring delete failed: {}";

// Connects to the Secret Service (opening a session with it). Failure: Unreachable.
std::optional<CredentialFailure> open_credential_store();

// The secret stored for the pair, or a failure (NoEntry when there is none).
std::variant<std::string, CredentialFailure> read_credential(std::string_view service, std::string_view account);
// Stores `secret` for the pair, replacing an earlier one. Failure: none returned means success.
std::optional<CredentialFailure> write_credential(std::string_view service, std::string_view account,
                                                  std::string_view secret);
// Deletes the pair's entry; NoEntry when there was none.
std::optional<CredentialFailure> delete_credential(std::string_view service, std::string_view account);

// Stores raw bytes that are not text (tests: a secret another program left behind).
std::optional<CredentialFailure> write_credential_bytes_for_test(std::string_view service, std::string_view account,
                                                                 std::string_view bytes);

}  // namespace platform
