// Masks credentials in remote reply text before it is quoted in an error text or a diagnostic line: the string
// values of the JSON members that carry tokens or secrets, and any known secret value wherever it appears.
// A reply that carries no credential comes back unchanged, so quoted excerpts keep their exact characters.
// Any thread; pure.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace accounts {

// What stands in the place of a masked value.
inline constexpr std::string_view kRedacted = "[redacted]";

// `text` with the string value of every member named access_token, refresh_token, id_token, client_secret or
// code_verifier replaced by kRedacted (also when the text is cut inside the value), and every non-empty value
// of `known` replaced wherever it occurs.
std::string redact_secrets(std::string_view text, std::initializer_list<std::string_view> known = {});

}  // namespace accounts
