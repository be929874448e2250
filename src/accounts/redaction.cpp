/*
 * Replaces credentials in a copy of the text, first by JSON member name and then by known value,
 * scanning characters instead of parsing so that cut or malformed JSON is handled too.
 */
#include "accounts/redaction.h"

#include <array>

namespace accounts {
namespace {

constexpr std::array<std::string_view, 5> kSecretMembers = {"access_token", "refresh_token", "id_token",
                                                            "client_secret", "code_verifier"};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Masks the string value that follows `"name"` and a colon at every place the member appears.
void mask_member(std::string& text, std::string_view name) {
  const std::string quoted = "\"" + std::string(name) + "\"";
  std::size_t from = 0;
  while ((from = text.find(quoted, from)) != std::string::npos) {
    std::size_t at = from + quoted.size();
    // Moves on before the checks below, so each `continue` resumes behind this name and the loop
    // always advances.
    from = at;
    while (at < text.size() && is_json_space(text[at])) ++at;
    if (at >= text.size() || text[at] != ':') continue;
    ++at;
    while (at < text.size() && is_json_space(text[at])) ++at;
    if (at >= text.size() || text[at] != '"') continue;
    const std::size_t start = at + 1;
    std::size_t end = start;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    // Stepping over an escaped character can overshoot when the text is cut right after a
    // backslash; the clamp brings `end` back to the text's end.
    end = std::min(end, text.size());
    text.replace(start, end - start, kRedacted);
    from = start + kRedacted.size();
  }
}

}  // namespace

std::string redact_secrets(std::string_view text, std::initializer_list<std::string_view> known) {
  std::string out(text);
  for (const std::string_view name : kSecretMembers) mask_member(out, name);
  for (const std::string_view secret : known) {
    // An empty string is found at every position, so it would insert markers between all the
    // characters.
    if (secret.empty()) continue;
    std::size_t at = 0;
    while ((at = out.find(secret, at)) != std::string::npos) {
      out.replace(at, secret.size(), kRedacted);
      // Resumes behind the marker, so a secret that occurs inside the marker's own text can't loop
      // forever.
      at += kRedacted.size();
    }
  }
  return out;
}

}  // namespace accounts
