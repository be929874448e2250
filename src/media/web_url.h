// Parsing of absolute web addresses the way browsers do (the WHATWG URL Standard), as far as the online import
// needs it: the scheme, the credentials, the host, the path segments and the query of http and https links,
// and enough of every other scheme to tell that it is one. A host comes out as browsers write it: domains
// mapped to lower-case ASCII (UTS #46), IPv4 addresses in dotted form, IPv6 addresses in brackets.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace media {

struct WebUrl {
  std::string scheme;    // lower-case, without ":"
  std::string username;  // as written (percent-escapes kept); empty when none
  std::string password;
  std::optional<std::string> host;         // none for opaque links such as "javascript:..."
  std::optional<std::uint16_t> port;       // none when absent or the scheme's default
  std::vector<std::string> path_segments;  // the pieces between "/" after the leading one, dots resolved
  std::optional<std::string> query;        // without "?"
  std::optional<std::string> fragment;
};

// The parsed address, or none when `input` is not an absolute address.
std::optional<WebUrl> parse_web_url(std::string_view raw);

// A query decoded as application/x-www-form-urlencoded: name and value pairs in order, "+" read as a space,
// percent-escapes decoded, invalid UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

}  // namespace media
