/*
 * Decides whether a scheme reply can be loaded as plain markup, and builds that markup. The tests
 * on status, type, headers and head run in turn, and the first that fails ends the work with
 * nothing, so a caller gets either complete markup or none. The body is changed only when a policy
 * came with the reply. The helpers keep no state between calls.
 */
#include "platform/start_page.h"

#include <array>
#include <string_view>

#include "base/text.h"

namespace platform {
namespace {

constexpr std::string_view kPolicyHeader = "Content-Security-Policy";
// The directives a policy given by a meta element does not hold.
constexpr std::array<std::string_view, 4> kHeaderOnlyDirectives = {"frame-ancestors", "report-uri", "report-to",
                                                                   "sandbox"};

// A type without parameters passes, as does a lone charset parameter, quoted or not. Anything
// further fails: "text/html; charset=utf-8; x=1" gives false.
bool is_html_in_utf8(std::string_view content_type) {
  const size_t end = content_type.find(';');
  if (!base::equals_ascii_ignoring_case(base::trim_ascii_whitespace(content_type.substr(0, end)), "text/html")) {
    return false;
  }
  if (end == std::string_view::npos) return true;
  const std::string parameters = base::ascii_lower(content_type.substr(end + 1));
  const std::string_view charset = base::trim_ascii_whitespace(parameters);
  return charset == "charset=utf-8" || charset == "charset=\"utf-8\"";
}

// An empty directive, as after a closing ';', has an empty name, matches nothing and so refuses no
// policy.
bool meta_holds(std::string_view policy) {
  while (!policy.empty()) {
    const size_t end = policy.find(';');
    const std::string_view directive = base::trim_ascii_whitespace(policy.substr(0, end));
    const std::string name = base::ascii_lower(directive.substr(0, directive.find_first_of(" \t\n\r\f")));
    for (const std::string_view header_only : kHeaderOnlyDirectives) {
      if (name == header_only) return false;
    }
    if (end == std::string_view::npos) break;
    policy.remove_prefix(end + 1);
  }
  return true;
}

// Where the head's start tag ends (just after its '>'), or npos: the first "<head" followed by '>' or a space.
size_t after_head_tag(std::string_view markup) {
  const std::string lower = base::ascii_lower(markup);
  for (size_t at = lower.find("<head"); at != std::string::npos; at = lower.find("<head", at + 1)) {
    const size_t next = at + 5;
    if (next >= lower.size()) return std::string::npos;
    const char c = lower[next];
    // Passes over longer names such as "<header>", where the next character is 'e'.
    if (c != '>' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '/') continue;
    const size_t close = lower.find('>', next);
    return close == std::string::npos ? std::string::npos : close + 1;
  }
  return std::string::npos;
}

}  // namespace

std::optional<std::string> start_page_markup(const SchemeReply& reply) {
  if (reply.status != 200 || !is_html_in_utf8(reply.content_type)) return std::nullopt;
  if (reply.body.find('\0') != std::string::npos) return std::nullopt;
  std::optional<std::string_view> policy;
  for (const auto& [name, value] : reply.headers) {
    // A second policy header is refused like a foreign one, as only one value is carried over.
    if (!base::equals_ascii_ignoring_case(name, kPolicyHeader) || policy.has_value()) return std::nullopt;
    policy = value;
  }
  if (policy && !meta_holds(*policy)) return std::nullopt;
  const size_t at = after_head_tag(reply.body);
  if (at == std::string::npos) return std::nullopt;
  if (!policy) return reply.body;
  std::string markup = reply.body;
  // For "<html><head><title>" the position is 12, right before "<title>". The policy is escaped
  // because it becomes a quoted attribute value.
  markup.insert(at, "<meta http-equiv=\"Content-Security-Policy\" content=\"" + base::html_escape(*policy) + "\">");
  return markup;
}

}  // namespace platform
