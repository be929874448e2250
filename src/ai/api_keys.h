// The provider API keys: one entry per cloud provider in the user's credential store (platform/credentials.h),
// service "reelvane", account = the provider id. The four commands store, read, delete and list them; a key
// leaves this component only in the reply of load_api_key and is never logged.
//
// Any thread. The commands are asynchronous: the credential store may take up to its time limit (a locked or
// silent keyring), and no other command waits behind them. Every call goes to the credential store and nothing
// is kept in the process. Without a Secret Service every command fails with its own error text.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "core/commands.h"
#include "model/record.h"
#include "platform/credentials.h"

namespace ai {

inline constexpr std::string_view kKeyringService = platform::kAppCredentialService;
inline constexpr std::array<std::string_view, 5> kKeyProviders{"openai", "claude", "gemini", "groq", "openrouter"};

inline constexpr std::string_view kUnknownKeyProvider = "Unknown provider '{}'. Expected one of: {}";
inline constexpr std::string_view kApiKeyEmpty = "API key is empty";
using platform::kKeyringDeleteFailed;
using platform::kKeyringInitFailed;
using platform::kKeyringReadFailed;
using platform::kKeyringWriteFailed;

// One item of list_api_key_providers.
struct ApiKeyProvider {
  std::string provider;
  bool has_key = false;  // an entry exists and could be read

  static constexpr std::string_view kRecordName = "ApiKeyProvider";
  static constexpr auto json_fields() {
    return std::tuple{model::field("provider", &ApiKeyProvider::provider),
                      model::field("has_key", &ApiKeyProvider::has_key)};
  }
  friend bool operator==(const ApiKeyProvider&, const ApiKeyProvider&) = default;
};

// Succeeds for the five ids exactly (case and white space matter).
base::Result<void> validate_provider(std::string_view provider);

// The stored key exactly as stored, or none when the provider has none.
base::Result<std::optional<std::string>> load_api_key(std::string_view provider);
// Stores `key` exactly as given (a key that is blank once trimmed is refused), replacing an earlier one.
base::Result<void> save_api_key(std::string_view provider, std::string_view key);
// Deleting a key that is not there is no error.
base::Result<void> delete_api_key(std::string_view provider);
// The five providers in order; a key that cannot be read counts as absent (noted on standard error).
base::Result<std::vector<ApiKeyProvider>> list_api_key_providers();

// The four commands, for the subsystem's command list.
core::CommandList api_key_commands();

}  // namespace ai
