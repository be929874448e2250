/*
 * Checks how a start page's reply becomes markup that can be loaded directly: start_page_markup
 * gives the body with its Content-Security-Policy header written into the head, or nothing when
 * the reply has to be fetched. page_reply builds a reply that qualifies, and the tests alter its
 * parts. The last test pairs a table of refusals with one accepted reply.
 */
#include "platform/start_page.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The script in the head matters: a policy in a meta element governs only what comes after it, so
// the element must precede the script.
constexpr const char* kPage =
    "<!doctype html>\n<html lang=\"en\">\n  <head>\n    <meta charset=\"UTF-8\" />\n"
    "    <script>document.title = 'ran';</script>\n  </head>\n  <body><header>x</header>"
    "</body>\n</html>\n";

platform::SchemeReply page_reply(std::string body = kPage, Headers headers = {{"Content-Security-Policy", "p"}}) {
  platform::SchemeReply reply;
  reply.content_type = "text/html; charset=utf-8";
  reply.body = std::move(body);
  reply.headers = std::move(headers);
  return reply;
}

TEST(StartPageMarkup, ThePolicyGoesFirstIntoTheHeadWrittenAsAnAttribute) {
  // The tail needs escaping; single quotes stay as they are because the attribute is
  // double-quoted.
  const std::string policy = "default-src 'self' reelvane:; script-src 'self' 'unsafe-inline'; a\"b<c>&d";
  const auto markup = platform::start_page_markup(page_reply(kPage, {{"Content-Security-Policy", policy}}));
  ASSERT_TRUE(markup.has_value());
  const std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self' reelvane:; script-src 'self' "
      "'unsafe-inline'; a&quot;b&lt;c&gt;&amp;d\">";
  std::string expected = kPage;
  // 6 is the length of the opening head tag, so the policy lands right behind it, ahead of the
  // charset line.
  expected.insert(expected.find("<head>") + 6, meta);
  EXPECT_EQ(*markup, expected);
}

TEST(StartPageMarkup, FindsTheHeadWhateverItsCaseAndAttributesAndLeavesAPageWithoutHeadersAsItStands) {
  const auto upper = platform::start_page_markup(page_reply("<HTML><Head id=\"h\"><title>t</title></Head></HTML>"));
  ASSERT_TRUE(upper.has_value());
  EXPECT_EQ(*upper,
            "<HTML><Head id=\"h\"><meta http-equiv=\"Content-Security-Policy\" content=\"p\"><title>t</title></Head>"
            "</HTML>");
  EXPECT_EQ(platform::start_page_markup(page_reply(kPage, {})), std::optional<std::string>(kPage));
}

// A reply that markup loaded at its address could not stand for is fetched as before.
TEST(StartPageMarkup, AnswersNothingForWhatMustBeFetched) {
  struct Case {
    const char* what;
    platform::SchemeReply reply;
  };
  std::vector<Case> cases;
  // Starts each case from a fresh qualifying reply, so the one change is what refuses it.
  auto with = [&](const char* what, auto change) {
    platform::SchemeReply reply = page_reply();
    change(reply);
    cases.push_back({what, std::move(reply)});
  };
  with("not found", [](auto& r) { r.status = 404; });
  with("a script", [](auto& r) { r.content_type = "application/javascript"; });
  with("another character set", [](auto& r) { r.content_type = "text/html; charset=iso-8859-1"; });
  with("a NUL in the body", [](auto& r) { r.body.insert(10, 1, '\0'); });
  // "header" begins with "head", so matching the tag by prefix would put the policy in the body.
  with("no head, only a header element", [](auto& r) { r.body = "<html><body><header>x</header></body></html>"; });
  with("another header", [](auto& r) { r.headers.emplace_back("Cache-Control", "no-store"); });
  with("a policy given twice", [](auto& r) { r.headers.emplace_back("content-security-policy", "q"); });
  with("a report-only policy", [](auto& r) { r.headers = {{"Content-Security-Policy-Report-Only", "p"}}; });
  // Browsers ignore frame-ancestors, report-uri and sandbox in a meta policy, so markup would
  // silently drop them. Each directive stands second, after "a b; ", where a look at the first
  // alone would miss it.
  for (const char* directive : {"frame-ancestors 'none'", "report-uri /r", "REPORT-TO r", "sandbox"}) {
    with(directive, [&](auto& r) { r.headers = {{"Content-Security-Policy", std::string("a b; ") + directive}}; });
  }
  for (const Case& each : cases) {
    EXPECT_EQ(platform::start_page_markup(each.reply), std::nullopt) << each.what;
  }
  platform::SchemeReply plain = page_reply();
  plain.content_type = "TEXT/HTML";
  EXPECT_TRUE(platform::start_page_markup(plain).has_value()) << "HTML with no character set named";
}

}  // namespace
