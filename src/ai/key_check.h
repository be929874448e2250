// verify_api_key: one authenticated, read-only request to a cloud provider with the user's key, answered with
// whether the provider answered, its HTTP status and, for a refusal, the provider's short reason code.
//
// The key travels only in the request's header; it is never logged, never part of an answer or an error text,
// and the request follows no redirect (a 3xx is the answer). At most 65,536 bytes of an error body are read.
// Any thread; blocks for up to the 15-second time limit. Calls share nothing, so several may run at once.
//
// Provider base addresses are settings: REELVANE_<PROVIDER>_API_BASE in the application environment (the same
// settings the clip-finding worker reads), else the providers' public hosts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/commands.h"
#include "model/records_reply.h"

namespace ai {

inline constexpr std::string_view kUnknownCheckProvider = "Unknown provider";
inline constexpr std::size_t kErrorBodyLimit = 65536;

// The reason code of a refusal's body: error.details[].reason, else the first text of error.code, error.type,
// error.status; only 1 to 60 characters of letters, digits, "-", "." and "_" pass. None for anything else,
// and for a body over the limit.
std::optional<std::string> refusal_reason(std::string_view body);

base::Result<model::ApiKeyCheck> verify_api_key(std::string_view provider, std::string_view key);

core::CommandList key_check_commands();

}  // namespace ai
