/*
 * Splits a link into scheme, user info, host, port, path segments, query and fragment, and returns
 * nothing when a part cannot be accepted. parse_web_url drives it by cutting pieces off one
 * shrinking view, so its steps depend on their order: scheme, fragment, authority, query, then
 * path. Hosts of special schemes are percent-decoded, converted to ASCII and, if they end in a
 * number, rewritten as dotted IPv4, so different spellings of one host compare equal. Other
 * schemes keep their host text as written, apart from bracketed IPv6. parse_form_urlencoded
 * separately turns a query into decoded name and value pairs.
 */
#include "media/web_url.h"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <array>
#include <memory>

#include "base/text.h"
#include "media/tool_text.h"

namespace media {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Needs a character that is_ascii_hex accepts. Setting bit 0x20 folds upper case to lower: 'B'
// becomes 'b', giving 1 + 10 = 11.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Decodes in one pass and never rescans its output, so "%2541" becomes "%41", not "A". A "%"
// without two hex digits after it is copied as it stands.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) && is_ascii_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// No value means the scheme has no port to leave out, so an explicit port is then kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Code points a host may never hold; a domain additionally refuses C0 controls, "%" and DEL.
bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}
// Runs on the host after decoding, so a "%" still present here came from an encoded one, such as
// "%2541".
bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// One IPv4 part: decimal, octal with a leading 0, or hexadecimal with 0x.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" counts as zero. A lone "0" does not get here empty, since both prefixes need at
  // least two characters.
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = hex_value(c);
    } else if ((radix == 10 && is_ascii_digit(c)) || (radix == 8 && c >= '0' && c <= '7')) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    // The clamp below keeps value near 2^40 at most, so multiplying by 16 and adding a digit
    // cannot wrap 64 bits. Without it, a long run of digits could wrap round to a small,
    // valid-looking number.
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate: far past every limit
  }
  return value;
}

// Gives at least one part, even for empty text, so callers may use back() unchecked. Empty parts
// are kept: "a..b" gives "a", "" and "b". The parts are views into text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Decides whether a host must be an IPv4 address. Only the last part counts, after dropping one
// trailing dot, so "example.1" is treated as an address and then refused by parse_ipv4 because
// "example" is no number.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (const char c : last.substr(2)) {
      if (!is_ascii_hex(c)) return false;
    }
    return true;
  }
  return false;
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  // Part i lands in byte i from the top. For "127.1" that is 1 + (127 << 24).
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Takes the text between the brackets and puts them back on the result. Going through the binary
// form gives one spelling: "0:0:0:0:0:0:0:1" comes out as "[::1]". Zone suffixes, which start with
// "%", are refused.
std::optional<std::string> parse_ipv6(std::string_view inside) {
  std::array<unsigned char, 16> bytes{};
  const std::string text(inside);
  if (text.find('%') != std::string::npos || inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) {
    return std::nullopt;
  }
  char written[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, bytes.data(), written, sizeof written) == nullptr) return std::nullopt;
  return "[" + std::string(written) + "]";
}

// UTS #46 processing as browsers do it: nontransitional, with the bidirectional and joiner checks.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  static const auto deleter = [](UIDNA* idna) { uidna_close(idna); };
  // Opened once per thread and reused. If opening fails, the null pointer stays, and later calls
  // on that thread return no value.
  thread_local std::unique_ptr<UIDNA, decltype(deleter)> idna(
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status), deleter);
  if (!idna || U_FAILURE(status)) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  status = U_ZERO_ERROR;
  // ICU reports bad names in info.errors and call failures in status, so both must be checked. A
  // result too long for the buffer sets a failing status and refuses the host.
  const int32_t length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                                out.data(), static_cast<int32_t>(out.size()), &info, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // Hyphen placement and label lengths are not errors on the web; everything else is.
  const std::uint32_t tolerated = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~tolerated) != 0) return std::nullopt;
  out.resize(static_cast<size_t>(length));
  return out;
}

std::optional<std::string> parse_special_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Decoding comes before the ASCII conversion and the forbidden-byte check, so "ex%61mple.com"
  // becomes "example.com" and the slash hidden in "a%2Fb.com" is caught.
  const std::string decoded = base::utf8_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(decoded);
  if (!ascii || ascii->empty()) return std::nullopt;
  for (const char c : *ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // There is no falling back to a name: once the host ends in a number, a failed IPv4 parse
  // refuses the link.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// Hosts of non-special schemes are neither decoded nor lowercased, and an empty one is allowed.
std::optional<std::string> parse_opaque_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  for (const char c : input) {
    if (c != '%' && is_forbidden_host_byte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return std::string(input);
}

bool is_single_dot(std::string_view segment) { return segment == "." || base::ascii_lower(segment) == "%2e"; }
// Encoded dots count as dots, so "%2E%2e" climbs a level just as ".." does.
bool is_double_dot(std::string_view segment) {
  const std::string lower = base::ascii_lower(segment);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// Percent-encodes what the path percent-encode set holds (controls, space, quote, #, <, >, ?, `, {, }, and
// every byte above ASCII).
std::string encode_path_piece(std::string_view piece) {
  static constexpr std::string_view kEncoded = " \"#<>?`{}";
  std::string out;
  for (const char c : piece) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x1F || byte >= 0x7F || kEncoded.find(c) != std::string_view::npos) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Resolves dot segments while splitting, so "/a/b/../c" gives "a", "c". An empty path gives one
// empty segment.
std::vector<std::string> parse_special_path(std::string_view path) {
  std::vector<std::string> segments;
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) path.remove_prefix(1);
  std::string buffer;
  // Runs one step past the end so that the last segment is flushed by the same code as the others.
  for (size_t i = 0; i <= path.size(); ++i) {
    const bool at_end = i == path.size();
    const bool separator = !at_end && (path[i] == '/' || path[i] == '\\');
    if (!at_end && !separator) {
      buffer.push_back(path[i]);
      continue;
    }
    if (is_double_dot(buffer)) {
      // Climbing above the root is ignored: "/../a" gives just "a".
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment, which stands for the trailing slash:
      // "/a/b/.." gives "a" and "".
      if (at_end) segments.emplace_back();
    } else if (is_single_dot(buffer)) {
      if (at_end) segments.emplace_back();
    } else {
      segments.push_back(encode_path_piece(buffer));
    }
    buffer.clear();
  }
  return segments;
}

std::string_view strip_c0_and_space(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<WebUrl> parse_web_url(std::string_view raw) {
  std::string input;
  for (const char c : strip_c0_and_space(raw)) {
    // Tabs and line breaks are dropped anywhere in the link, even inside the scheme or host,
    // before anything is matched.
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  std::string_view rest = input;

  WebUrl url;
  // Scheme: an ASCII letter, then letters, digits, "+", "-" and ".", then ":".
  if (rest.empty() || !is_ascii_alpha(rest.front())) return std::nullopt;
  size_t colon = 1;
  while (colon < rest.size() && (is_ascii_alpha(rest[colon]) || is_ascii_digit(rest[colon]) || rest[colon] == '+' ||
                                 rest[colon] == '-' || rest[colon] == '.')) {
    ++colon;
  }
  if (colon >= rest.size() || rest[colon] != ':') return std::nullopt;
  url.scheme = base::ascii_lower(rest.substr(0, colon));
  rest.remove_prefix(colon + 1);

  // Fragment and query come off the end first; what is left is the authority and the path.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  const bool special = is_special_scheme(url.scheme);

  if (special && url.scheme == "file") {
    // Local files: the link only has to be recognisable as one.
    url.host = std::string();
    // Path and query are not filled in for local files; a fragment cut off above is kept.
    return url;
  }

  if (special || rest.substr(0, 2) == "//") {
    if (special) {
      while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    } else {
      rest.remove_prefix(2);
    }
    const std::string_view ends = special ? "/\\?" : "/?";
    const size_t authority_end = std::min(rest.find_first_of(ends), rest.size());
    std::string_view authority = rest.substr(0, authority_end);
    rest.remove_prefix(authority_end);

    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      if (authority.empty()) return std::nullopt;
      const size_t split_at = userinfo.find(':');
      url.username = std::string(userinfo.substr(0, split_at));
      if (split_at != std::string_view::npos) url.password = std::string(userinfo.substr(split_at + 1));
    }

    // Host and port: a colon inside brackets belongs to an IPv6 address.
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    size_t search_from = 0;
    if (!authority.empty() && authority.front() == '[') {
      const size_t close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      // Searching from the closing bracket skips the address's own colons. Text between the
      // bracket and the port stays in host_text and makes the host parser refuse it.
      search_from = close;
    }
    if (const size_t port_colon = authority.find(':', search_from); port_colon != std::string_view::npos) {
      host_text = authority.substr(0, port_colon);
      port_text = authority.substr(port_colon + 1);
    }
    if (special && host_text.empty()) return std::nullopt;
    auto host = special ? parse_special_host(host_text) : parse_opaque_host(host_text);
    if (!host) return std::nullopt;
    url.host = std::move(*host);

    if (port_text && !port_text->empty()) {
      std::uint32_t port = 0;
      for (const char c : *port_text) {
        if (!is_ascii_digit(c)) return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit also keeps the 32-bit value from overflowing on a long port.
        if (port > 65535) return std::nullopt;
      }
      if (port != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(port);
    }
  }

  std::string_view path = rest;
  if (const size_t question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    path = rest.substr(0, question);
  }
  if (special || url.host) {
    url.path_segments = parse_special_path(path);
  } else {
    url.path_segments.push_back(std::string(path));  // an opaque path, such as "alert(1)"
  }
  return url;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto sequence : split(query, '&')) {
    if (sequence.empty()) continue;
    const size_t equals = sequence.find('=');
    std::string name(sequence.substr(0, equals));
    std::string value(equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1));
    // "+" must become a space before percent-decoding; the other way round, the real plus in
    // "a%2Bb" would turn into a space too.
    for (char& c : name) c = c == '+' ? ' ' : c;
    for (char& c : value) c = c == '+' ? ' ' : c;
    // Splitting on "&" and "=" is done by now, so an encoded "%26" or "%3D" stays part of its name
    // or value. Repeated names are kept, in query order.
    pairs.emplace_back(base::utf8_lossy(percent_decode(name)), base::utf8_lossy(percent_decode(value)));
  }
  return pairs;
}

}  // namespace media
