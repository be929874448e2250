/*
 * Waits on a loopback listener for the browser's OAuth redirect and turns it into an authorization
 * code or an error text. The flows share one loop in wait_for_callback; their differences sit in
 * two tables, rules_of for limits, cancel flags and returned texts, and page_texts for what the
 * browser shows. Each request is cut down from its head to the target, the query and then decoded
 * pairs, which are checked for state, error and code in that order. Once a redirect is judged, its
 * page is written before the function returns, since the connection doesn't outlive the wait.
 */
#include "accounts/oauth_receiver.h"

#include <atomic>
#include <cstdio>

#include "base/text.h"
#include "core/cancel_flags.h"

namespace accounts {
namespace {

using Clock = std::chrono::steady_clock;

// Goes to next_request beside the overall deadline and is the same for every flow; a caller that
// shortens `limit` doesn't change it.
constexpr std::chrono::milliseconds kReadTimeout{5000};

// What differs between the four flows.
struct FlowRules {
  // Used only when the caller of wait_for_callback gives no limit of its own.
  std::chrono::milliseconds limit;
  std::atomic<bool>* cancel;  // null: the sign-in has none
  std::string_view timeout_text;
  std::string_view provider_error_prefix;  // + the decoded `error`
  std::string_view state_text;
  std::string_view missing_code_text;
  bool not_found_without_query;   // TikTok and Instagram answer 404 to a target without "?"
  bool not_found_on_empty_query;  // Instagram also to "/?"
};

// The values are positional, so they must follow the field order of FlowRules; the two trailing
// flags are easy to swap unnoticed. With no default case, the compiler can warn when a new flow
// has no entry.
FlowRules rules_of(OAuthFlow flow) {
  switch (flow) {
    case OAuthFlow::SignIn:
      return {std::chrono::seconds(90),
              nullptr,
              "Sign-in timed out. Try again.",
              "OAuth error: ",
              "State mismatch (possible CSRF).",
              "No auth code.",
              false,
              false};
    case OAuthFlow::Tiktok:
      return {std::chrono::seconds(300),
              &core::tiktok_oauth_cancel(),
              "TikTok connect timed out. Try again.",
              "TikTok rejected the connect request: ",
              "OAuth state mismatch (possible CSRF). Try again.",
              "Redirect was missing the code parameter.",
              true,
              false};
    case OAuthFlow::Youtube:
      return {std::chrono::seconds(300),
              &core::youtube_oauth_cancel(),
              "YouTube connect timed out. Try again.",
              "Google rejected the connect request: ",
              "OAuth state mismatch (possible CSRF). Try again.",
              "Redirect was missing the code parameter.",
              false,
              false};
    case OAuthFlow::Instagram:
      return {std::chrono::seconds(300),
              &core::instagram_oauth_cancel(),
              "Instagram connect timed out. Try again.",
              "Instagram rejected the connect request: ",
              "OAuth state mismatch (possible CSRF). Try again.",
              "Redirect was missing the code parameter.",
              true,
              true};
  }
  return {};
}

// Only "<" changes, so the result belongs in element text, such as the h1 and p of
// instagram_document, and not in an attribute value, where a quote would end it.
std::string escape_less_than(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '<')
      out += "&lt;";
    else
      out.push_back(c);
  }
  return out;
}

// `status_line` comes without its line break. No Content-Length is sent, so the closing of the
// connection marks the end of the body; keeping the connection open would leave the browser
// waiting for more.
std::string page(std::string_view status_line, std::string_view document) {
  std::string out(status_line);
  out += "\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n";
  out += document;
  return out;
}

constexpr std::string_view kBaseStyle =
    "html,body{margin:0;height:100%;background:#09090b;color:#fff;"
    "font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,Helvetica,Arial,sans-serif}";

// The start of every page up to its style rules: doctype, title and the shared colours.
std::string document_head(std::string_view title) {
  std::string doc = "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>";
  doc += title;
  doc += "</title><style>";
  doc += kBaseStyle;
  return doc;
}

// All arguments are copied in as they stand. `badge` relies on this, being an HTML character
// reference such as "&#10003;", so outside text would have to be escaped before it gets here.
std::string column_document(std::string_view title, std::string_view badge, std::string_view badge_style,
                            std::string_view headline, std::string_view message) {
  std::string doc = document_head(title);
  doc +=
      "body{display:flex;align-items:center;justify-content:center;text-align:center}"
      ".col{display:flex;flex-direction:column;align-items:center;gap:14px;max-width:420px;padding:24px}"
      ".badge{width:48px;height:48px;border-radius:50%;display:flex;align-items:center;justify-content:center;"
      "font-size:22px;";
  // Lands inside the .badge rule, which is still open; the next piece begins with the brace that
  // closes it. The argument must therefore be bare declarations without braces.
  doc += badge_style;
  doc +=
      "}h1{font-size:22px;font-weight:600;margin:0}p{color:#a1a1aa;font-size:14px;margin:0;line-height:1.5}"
      "</style></head><body><div class=\"col\"><div class=\"badge\">";
  doc += badge;
  doc += "</div><h1>";
  doc += headline;
  doc += "</h1><p>";
  doc += message;
  doc += "</p></div></body></html>";
  return doc;
}

// `message` must arrive already escaped, as render_error_page does it; nothing is escaped here.
std::string error_document(std::string_view title, std::string_view headline, std::string_view message,
                           std::string_view note) {
  std::string doc = document_head(title);
  doc +=
      "body{display:flex;align-items:center;justify-content:center;text-align:center}"
      ".col{max-width:420px;padding:24px}h1{color:#ef4444;font-size:22px;font-weight:600;margin:0 0 12px}"
      "p{margin:0 0 10px;font-size:14px;line-height:1.5}.note{color:#a1a1aa;font-size:13px}"
      "</style></head><body><div class=\"col\"><h1>";
  doc += headline;
  doc += "</h1><p>";
  doc += message;
  doc += "</p><p class=\"note\">";
  doc += note;
  doc += "</p></div></body></html>";
  return doc;
}

std::string instagram_document(std::string_view title, std::string_view headline, std::string_view message,
                               bool error) {
  std::string doc = document_head(title);
  doc += "body{padding:48px;box-sizing:border-box;text-align:center}h1{font-size:22px;font-weight:600;margin:0 0 12px";
  // The h1 rule above is still open, so both branches must supply its closing brace; the error
  // page only adds the red colour.
  doc += error ? ";color:#ef4444}" : "}";
  doc += "p{color:#a1a1aa;font-size:14px;margin:0}</style></head><body><h1>";
  doc += headline;
  doc += "</h1><p>";
  doc += message;
  doc += "</p></body></html>";
  return doc;
}

// Gives -1 for a non-digit, since 0 is a valid value; percent_decode tests for >= 0 before it
// combines two digits.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The message of each page a wait writes: provider error, state mismatch, missing code.
struct PageTexts {
  std::string_view state_title, state_message, code_title, code_message;
};

// The titles stay empty except for Instagram, the one flow whose error page shows the title it is
// given.
PageTexts page_texts(OAuthFlow flow) {
  switch (flow) {
    case OAuthFlow::SignIn: return {{}, "Sign-in state didn't match. Try again.", {}, "No auth code in redirect."};
    case OAuthFlow::Tiktok:
    case OAuthFlow::Youtube: return {{}, "state mismatch", {}, "no code in redirect"};
    case OAuthFlow::Instagram:
      return {"State mismatch", "Possible CSRF \u2014 try again from Reelvane.", "Missing code",
              "The redirect didn't carry an auth code."};
  }
  return {};
}

}  // namespace

// Works in one pass, so decoded output is not decoded again: "%2541" gives "%41". "a%20b+c%4"
// gives "a b c%4", the cut escape at the end being kept as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '+') {
      // Both digits must lie inside the text: for "%4" at the very end, i + 2 equals the size and
      // the "%" is copied literally.
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(static_cast<unsigned char>(text[i + 1])) >= 0 &&
               hex_value(static_cast<unsigned char>(text[i + 2])) >= 0) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(text[i + 2]))));
      // Skips the two digits; the loop's own increment steps past the "%".
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  // Checked on the whole result, because one character may span several escapes. A single bad byte
  // such as "%FF" empties the entire value, so a `code` like that counts as missing.
  if (!base::is_valid_utf8(out)) return {};
  return out;
}

// Splitting comes before decoding, so an encoded separator stays part of its value: "a=1%262&b"
// gives ("a", "1&2") and ("b", ""). An empty query gives one pair of empty strings, not an empty
// list.
QueryPairs parse_query_string(std::string_view query) {
  QueryPairs pairs;
  std::size_t start = 0;
  for (;;) {
    const std::size_t amp = query.find('&', start);
    const std::string_view piece =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(percent_decode(piece), std::string());
    } else {
      pairs.emplace_back(percent_decode(piece.substr(0, eq)), percent_decode(piece.substr(eq + 1)));
    }
    // Tested after the piece is stored, so the text behind the last "&" is kept, even when it is
    // empty.
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return pairs;
}

// With duplicates the first one counts: "code=1&code=2" gives "1". An absent key gives nullopt and
// a key without a value gives "", a difference the `error` check in wait_for_callback depends on.
std::optional<std::string> find_query_param(const QueryPairs& pairs, std::string_view key) {
  for (const auto& [name, value] : pairs) {
    if (name == key) return value;
  }
  return std::nullopt;
}

// "GET /?code=x HTTP/1.1" gives "/?code=x". Neither the method nor the version is checked, and a
// line with fewer than two words gives nullopt.
std::optional<std::string> request_target(std::string_view request) {
  // Without a line break this is npos and substr takes the whole text, so a head that was cut
  // short can still yield a target.
  const std::size_t end = request.find('\n');
  std::string_view line = request.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  std::size_t i = 0;
  while (i < line.size() && is_space(line[i])) ++i;
  while (i < line.size() && !is_space(line[i])) ++i;  // the method
  while (i < line.size() && is_space(line[i])) ++i;
  const std::size_t begin = i;
  while (i < line.size() && !is_space(line[i])) ++i;
  if (i == begin) return std::nullopt;
  return std::string(line.substr(begin, i - begin));
}

std::string done_page(OAuthFlow flow) {
  constexpr std::string_view kOk = "HTTP/1.1 200 OK";
  // Shared by the three connect flows; sign-in has its own wording because it continues in the
  // app.
  constexpr std::string_view kMessage = "Switch back to Reelvane. You can close this tab.";
  switch (flow) {
    case OAuthFlow::SignIn:
      return page(kOk,
                  column_document("Reelvane - Switch back", "&#8592;",
                                  "border:1px solid rgba(167,139,250,.5);color:#a78bfa;"
                                  "background:rgba(139,92,246,.15)",
                                  "Switch back to Reelvane", "Continuing your sign-in there. You can close this tab."));
    case OAuthFlow::Tiktok:
      return page(kOk, column_document("Reelvane - TikTok connected", "&#9658;",
                                       "border:1px solid rgba(228,228,231,.4);color:#fff;"
                                       "background:rgba(228,228,231,.12)",
                                       "TikTok connected", kMessage));
    case OAuthFlow::Youtube:
      return page(kOk, column_document("Reelvane - YouTube connected", "&#10003;",
                                       "border:1px solid rgba(34,197,94,.5);color:#22c55e;"
                                       "background:rgba(34,197,94,.12)",
                                       "YouTube connected", kMessage));
    case OAuthFlow::Instagram:
      return page(kOk, instagram_document("Reelvane - Instagram connected", "Instagram connected", kMessage, false));
  }
  return {};
}

// Callers pass raw text, because the escaping happens here. `title` reaches the page only for
// Instagram; the other flows have fixed headlines.
std::string render_error_page(OAuthFlow flow, std::string_view message, std::string_view title) {
  constexpr std::string_view kBad = "HTTP/1.1 400 Bad Request";
  constexpr std::string_view kNote = "You can close this tab and try again in Reelvane.";
  switch (flow) {
    case OAuthFlow::SignIn:
      return page(kBad, error_document("Reelvane - Sign-in error", "Sign-in didn't complete",
                                       base::html_escape(message), kNote));
    case OAuthFlow::Tiktok:
      return page(kBad, error_document("Reelvane - TikTok connect failed", "Couldn't connect TikTok",
                                       base::html_escape(message), kNote));
    case OAuthFlow::Youtube:
      return page(kBad, error_document("Reelvane - YouTube connect failed", "Couldn't connect YouTube",
                                       base::html_escape(message), kNote));
    case OAuthFlow::Instagram:
      return page(kBad, instagram_document("Reelvane - Instagram connect failed", escape_less_than(title),
                                           escape_less_than(message), true));
  }
  return {};
}

// The view refers to a string literal and so stays valid for the whole run of the program.
std::string_view not_found_response() {
  return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

base::Result<std::string> wait_for_callback(OAuthFlow flow, platform::RequestListener listener,
                                            const std::string& expected_state,
                                            std::optional<std::chrono::milliseconds> limit) {
  const FlowRules rules = rules_of(flow);
  const PageTexts texts = page_texts(flow);
  // Fixed once before the loop, so ignored requests don't extend the wait. The steady clock keeps
  // changes to the system time from stretching or shortening it.
  const auto deadline = Clock::now() + limit.value_or(rules.limit);
  bool cancelled = false;
  const auto stop = [&] {
    // The exchange reads and clears the flag in one step, so a cancel can't slip in between and be
    // lost. As the flag is then false again, `cancelled` remembers the answer for later calls.
    // Sign-in has no flag and never stops this way.
    if (rules.cancel != nullptr && rules.cancel->exchange(false)) cancelled = true;
    return cancelled;
  };
  for (;;) {
    auto next = listener.next_request(deadline, stop, kReadTimeout);
    if (auto* end = std::get_if<platform::ListenEnd>(&next)) {
      // Every other end of listening is reported as the flow's timeout.
      if (*end == platform::ListenEnd::Stopped) return base::fail("Cancelled.");
      return base::fail(std::string(rules.timeout_text));
    }
    if (auto* error = std::get_if<base::Error>(&next)) return std::move(*error);
    // The end and error cases have returned above, so a request is what remains.
    auto& request = std::get<platform::ReceivedRequest>(next);

    const std::string text = base::utf8_lossy(request.head);
    const std::optional<std::string> target = request_target(text);
    std::string query;
    if (!target) {
      // No request line: a garbled or partial connection carries no redirect.
      if (rules.not_found_without_query) request.connection.write_all(not_found_response());
      // Ends this turn of the loop, which destroys `next` and the request in it before another one
      // is awaited.
      continue;
    }
    const std::size_t mark = target->find('?');
    // A target without a query, such as "/favicon.ico", gets a 404 from TikTok and Instagram and
    // the wait goes on. For sign-in and YouTube `query` stays empty, so the state check below
    // fails and ends the wait.
    if (mark == std::string::npos) {
      if (rules.not_found_without_query) {
        request.connection.write_all(not_found_response());
        continue;
      }
    } else {
      query = target->substr(mark + 1);
      // Applies to a bare "/?". In the other flows it goes on to the state check and ends the wait
      // there.
      if (query.empty() && rules.not_found_on_empty_query) {
        request.connection.write_all(not_found_response());
        continue;
      }
    }

    const QueryPairs pairs = parse_query_string(query);
    const std::optional<std::string> state = find_query_param(pairs, "state");
    if (!state || *state != expected_state) {
      // The redirect came, but not for this flow: the browser has its answer and the wait is over.
      request.connection.write_all(render_error_page(flow, texts.state_message, texts.state_title));
      return base::fail(std::string(rules.state_text));
    }
    // Comes before `code`, so a redirect that carries both is a refusal. An `error` that is
    // present but empty counts as well.
    if (const auto error = find_query_param(pairs, "error")) {
      if (flow == OAuthFlow::SignIn) {
        request.connection.write_all(render_error_page(flow, "Google reported: " + *error));
      } else {
        // TikTok and YouTube pass through here too, but their pages ignore the title.
        request.connection.write_all(render_error_page(flow, *error, "Instagram returned an error"));
      }
      // The caller gets the decoded provider text unescaped; only the browser's page has it
      // escaped.
      return base::fail(std::string(rules.provider_error_prefix) + *error);
    }
    const std::optional<std::string> code = find_query_param(pairs, "code");
    if (!code || code->empty()) {
      request.connection.write_all(render_error_page(flow, texts.code_message, texts.code_title));
      return base::fail(std::string(rules.missing_code_text));
    }
    // The result of the write isn't looked at, so a tab closed early doesn't cost the caller its
    // code.
    request.connection.write_all(done_page(flow));
    return *code;
  }
}

// Only the prefix is reworded, and the system's description behind it is kept: "bind listener: X"
// becomes "bind localhost: X". Any other text passes unchanged.
base::Result<platform::RequestListener> bind_connect_listener() {
  auto listener = platform::RequestListener::bind_loopback();
  if (listener) return listener;
  // The listener's own step names ("bind listener", "listener addr") read as the connect flows' texts.
  std::string text = listener.error();
  // Both old prefixes are 15 characters long, the offset used in the two substr calls; changing
  // either prefix means changing its offset.
  if (text.starts_with("bind listener: "))
    text = "bind localhost: " + text.substr(15);
  else if (text.starts_with("listener addr: "))
    text = "local addr: " + text.substr(15);
  return base::fail(text);
}

}  // namespace accounts
