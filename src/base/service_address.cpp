/*
 * Decides whether an address may receive requests by splitting it into views and testing scheme
 * and host. Both public functions go through parse_address and read the parts only after it
 * succeeds. The views point into the caller's text, so the origin is copied before it is returned.
 */
#include "base/service_address.h"

namespace base {
namespace {

struct Parts {
  std::string_view scheme;  // "http" or "https"
  std::string_view host;    // as written ("[::1]" keeps its brackets)
  std::string_view origin;  // scheme://host[:port]
};

bool parse_address(std::string_view address, Parts& parts) {
  const size_t colon = address.find("://");
  if (colon == std::string_view::npos) return false;
  parts.scheme = address.substr(0, colon);
  if (parts.scheme != "http" && parts.scheme != "https") return false;
  const size_t start = colon + 3;
  const size_t end = address.find_first_of("/?#", start);
  const std::string_view authority = address.substr(start, end == std::string_view::npos ? end : end - start);
  if (authority.empty() || authority.find_first_of("@ \t\r\n\\") != std::string_view::npos) return false;
  std::string_view host = authority;
  std::string_view port;
  if (host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    // For "[::1]:80" the port becomes ":80"; splitting at the first colon would cut inside the
    // brackets.
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
  } else if (const size_t at = host.find(':'); at != std::string_view::npos) {
    port = host.substr(at);
    host = host.substr(0, at);
  }
  if (host.empty()) return false;
  if (!port.empty()) {
    // The size counts the colon, so one to five digits pass.
    if (port.front() != ':' || port.size() < 2 || port.size() > 6) return false;
    for (char c : port.substr(1)) {
      if (c < '0' || c > '9') return false;
    }
  }
  parts.host = host;
  parts.origin = address.substr(0, start + authority.size());
  return true;
}

bool is_loopback_host(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

}  // namespace

std::string loopback_http_origin(std::string_view address) {
  Parts parts;
  if (!parse_address(address, parts) || parts.scheme != "http" || !is_loopback_host(parts.host)) return {};
  return std::string(parts.origin);
}

bool is_service_address(std::string_view address) {
  Parts parts;
  if (!parse_address(address, parts)) return false;
  return parts.scheme == "https" || is_loopback_host(parts.host);
}

}  // namespace base
