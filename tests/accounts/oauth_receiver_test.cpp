/*
 * Runs wait_for_callback against real loopback connections and checks the helpers that parse
 * requests and build pages. A socket test calls start_wait, which binds a port and runs the wait
 * on its own thread, then sends raw bytes to that port and reads the answer. The answer shows what
 * a browser would get, and the future shows whether the wait ended and with which code or error
 * text. A request that should leave the wait running is followed by a valid redirect that
 * completes it. The last three tests call the helpers directly and need no thread.
 */
#include "accounts/oauth_receiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "accounts_test_support.h"
#include "core/cancel_flags.h"
#include "support/connect_flood.h"
#include "support/eventually.h"

namespace accounts {
namespace {

using accounts_test::get_line;
using accounts_test::raw_exchange;
using std::chrono::milliseconds;

// Passed to each wait as the expected state and repeated by valid_target. It holds letters and
// digits only, so it can stand in a query without percent-encoding.
constexpr char kState[] = "eyJwb3J0IjoxLCJub25jZSI6ImFiYyJ9";

// A wait in progress. The future comes from std::async, so destroying it blocks until the wait has
// returned: a test that leaves early on a failed ASSERT still sits here until the wait ends or
// reaches its limit.
struct RunningWait {
  std::uint16_t port;
  std::future<base::Result<std::string>> result;
};

// Binds on the caller's thread and only then starts the wait, so the port is known before any test
// code connects to it.
RunningWait start_wait(OAuthFlow flow, milliseconds limit = milliseconds(20000)) {
  auto listener = platform::RequestListener::bind_loopback();
  EXPECT_TRUE(listener.ok());
  // Must be read before the next statement, which moves the listener into the lambda.
  const std::uint16_t port = listener->port();
  // launch::async forces a thread of its own; under the default policy the wait could be deferred
  // until get(), and nobody would serve the port meanwhile. The lambda is mutable because the
  // captured listener is moved on into the wait.
  auto result = std::async(std::launch::async, [flow, limit, l = std::move(listener).value()]() mutable {
    return wait_for_callback(flow, std::move(l), kState, limit);
  });
  return {port, std::move(result)};
}

// An answer without a line break is returned whole, since find gives npos. A connection closed
// without an answer therefore compares equal to "".
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// The redirect that completes a wait; its result is then "good".
std::string valid_target() { return std::string("/?code=good&state=") + kState; }

const OAuthFlow kFlows[] = {OAuthFlow::SignIn, OAuthFlow::Tiktok, OAuthFlow::Youtube, OAuthFlow::Instagram};
const char* flow_name(OAuthFlow flow) {
  switch (flow) {
    case OAuthFlow::SignIn: return "sign-in";
    case OAuthFlow::Tiktok: return "tiktok";
    case OAuthFlow::Youtube: return "youtube";
    case OAuthFlow::Instagram: return "instagram";
  }
  return "";
}

// What a request does to a wait: the first line of the answer (or "" for none), and either the text the wait
// ends with or, when it goes on, "" (proven by a valid redirect that follows and completes it).
struct Expect {
  // The status line without its line break.
  std::string answer;
  // A leading '=' marks success: "=a/b c" means the wait returns the code "a/b c". Other text is
  // the expected error.
  std::string ends_with;  // "" = the wait goes on
};

// Every case runs once per flow with a fresh wait and port, so one request cannot influence the
// next. The rows show where the flows part: sign-in takes "/favicon.ico" as a failed state check,
// TikTok and Instagram answer 404 and go on, and Instagram answers 404 even to "/?".
TEST(OAuthReceiver, EachFlowTreatsEachKindOfRequestAsSpecified) {
  const std::string bad = "HTTP/1.1 400 Bad Request";
  const std::string missing = "HTTP/1.1 404 Not Found";
  const std::string state_ok = std::string("state=") + kState;
  // A request that reaches the state check without the expected state ends the wait with the flow's
  // state-mismatch text.
  const Expect sign_in_state{bad, "State mismatch (possible CSRF)."};
  const Expect connect_state{bad, "OAuth state mismatch (possible CSRF). Try again."};
  // The four Expect columns follow the order sign-in, TikTok, YouTube, Instagram; a new row must
  // keep it, because all four have the same type and a swap would still compile.
  const struct {
    std::string name;
    std::string request;  // raw bytes; "" = connect and close at once
    Expect sign_in, tiktok, youtube, instagram;
  } cases[] = {
      {"favicon", get_line("/favicon.ico"), sign_in_state, {missing, ""}, connect_state, {missing, ""}},
      {"bare question mark", get_line("/?"), sign_in_state, connect_state, connect_state, {missing, ""}},
      {"no query", get_line("/callback"), sign_in_state, {missing, ""}, connect_state, {missing, ""}},
      {"empty connection", "", {"", ""}, {"", ""}, {"", ""}, {"", ""}},
      {"no target", "GARBAGE\r\n\r\n", {"", ""}, {missing, ""}, {"", ""}, {missing, ""}},
      {"error with the state",
       get_line("/?error=access_denied&" + state_ok + "&code=x"),
       {bad, "OAuth error: access_denied"},
       {bad, "TikTok rejected the connect request: access_denied"},
       {bad, "Google rejected the connect request: access_denied"},
       {bad, "Instagram rejected the connect request: access_denied"}},
      {"error without a state", get_line("/?error=access_denied"), sign_in_state, connect_state, connect_state,
       connect_state},
      {"error with a wrong state", get_line("/?error=x&state=forged"), sign_in_state, connect_state, connect_state,
       connect_state},
      {"code with a wrong state", get_line("/?code=evil&state=forged"), sign_in_state, connect_state, connect_state,
       connect_state},
      {"code without a state", get_line("/?code=evil"), sign_in_state, connect_state, connect_state, connect_state},
      {"state in upper case", get_line(std::string("/?code=evil&STATE=") + kState), sign_in_state, connect_state,
       connect_state, connect_state},
      {"state without code",
       get_line("/?" + state_ok),
       {bad, "No auth code."},
       {bad, "Redirect was missing the code parameter."},
       {bad, "Redirect was missing the code parameter."},
       {bad, "Redirect was missing the code parameter."}},
      {"state with an empty code",
       get_line("/?code=&" + state_ok),
       {bad, "No auth code."},
       {bad, "Redirect was missing the code parameter."},
       {bad, "Redirect was missing the code parameter."},
       {bad, "Redirect was missing the code parameter."}},
      {"second state ignored", get_line("/?state=forged&" + state_ok + "&code=x"), sign_in_state, connect_state,
       connect_state, connect_state},
      {"encoded code",
       get_line("/?code=a%2Fb+c&" + state_ok),
       {"HTTP/1.1 200 OK", "=a/b c"},
       {"HTTP/1.1 200 OK", "=a/b c"},
       {"HTTP/1.1 200 OK", "=a/b c"},
       {"HTTP/1.1 200 OK", "=a/b c"}},
  };
  for (const auto& c : cases) {
    for (const OAuthFlow flow : kFlows) {
      SCOPED_TRACE(c.name + " / " + flow_name(flow));
      const Expect& expect = flow == OAuthFlow::SignIn    ? c.sign_in
                             : flow == OAuthFlow::Tiktok  ? c.tiktok
                             : flow == OAuthFlow::Youtube ? c.youtube
                                                          : c.instagram;
      // The limit is far beyond the test's patience: a wait that ends must end with the request itself.
      RunningWait wait = start_wait(flow, std::chrono::minutes(30));
      const std::string answer = raw_exchange(wait.port, c.request);
      EXPECT_EQ(status_line(answer), expect.answer);
      // A 404 is compared as a whole, headers and body included, and not only by its status line.
      if (expect.answer == missing) {
        EXPECT_EQ(answer, not_found_response());
      }
      if (expect.ends_with.empty()) {
        // 150 ms without a result only suggests that the wait goes on. The proof is the valid
        // redirect below, which a finished wait could not answer.
        EXPECT_EQ(wait.result.wait_for(milliseconds(150)), std::future_status::timeout) << "the wait ended";
        const std::string done = raw_exchange(wait.port, get_line(valid_target()));
        EXPECT_EQ(status_line(done), "HTTP/1.1 200 OK");
        const auto result = wait.result.get();
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result.value(), "good");
      } else {
        // Checked before get(), which has no time limit of its own, so that a wait that fails to
        // end is reported as such.
        ASSERT_EQ(wait.result.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the wait went on";
        const auto result = wait.result.get();
        // Indexing is fine here because the branch above took the empty text. For "=a/b c"
        // substr(1) leaves "a/b c", the decoded form of "a%2Fb+c".
        if (expect.ends_with[0] == '=') {
          ASSERT_TRUE(result.ok()) << result.error();
          EXPECT_EQ(result.value(), expect.ends_with.substr(1));
        } else {
          ASSERT_FALSE(result.ok());
          EXPECT_EQ(result.error(), expect.ends_with);
        }
      }
      // The listener is closed once the wait has returned.
      EXPECT_EQ(accounts_test::connect_loopback(wait.port), -1);
    }
  }
}

// A browser may open a connection ahead of need and leave it silent. A receiver that served
// connections strictly one after another would sit on it for the whole 5 s read timeout, so the 4
// s bound tells the two behaviours apart.
TEST(OAuthReceiver, AnIdlePreconnectDoesNotHoldUpTheRedirect) {
  for (const OAuthFlow flow : kFlows) {
    RunningWait wait = start_wait(flow);
    // Opened before the redirect, so it is ahead of it in the queue.
    const int idle = accounts_test::connect_loopback(wait.port);
    ASSERT_GE(idle, 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(status_line(raw_exchange(wait.port, get_line(valid_target()))), "HTTP/1.1 200 OK");
    EXPECT_EQ(wait.result.get().value(), "good");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)) << flow_name(flow);
    ::close(idle);
  }
}

TEST(OAuthReceiver, AConnectFloodDoesNotDropTheRedirect) {
  // Another local program opens connections from two threads as fast as it can and never sends a byte, while the
  // browser's redirect arrives; each of ten waits must get it.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    // A lost redirect ends the wait with its time-out instead.
    RunningWait wait = start_wait(OAuthFlow::SignIn, std::chrono::seconds(60));
    testing_support::ConnectFlood flood(wait.port, 200);
    // The redirect is sent only after more than 500 connections were opened, so it arrives in the
    // middle of the flood and not ahead of it.
    EXPECT_TRUE(testing_support::eventually([&] { return flood.opened() > 500; }));
    const std::string answer = raw_exchange(wait.port, get_line(valid_target()));
    // The answer is already in hand, so ending the flood here cannot help the redirect through.
    flood.stop();
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
    const auto result = wait.result.get();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), "good");
  }
}

TEST(OAuthReceiver, AnIdleConnectionIsDroppedAfterItsReadTimeoutAndTheWaitGoesOn) {
  RunningWait wait = start_wait(OAuthFlow::Youtube);
  const int idle = accounts_test::connect_loopback(wait.port);
  ASSERT_GE(idle, 0);
  // The receiver closes the silent connection after 5 s without answering it.
  EXPECT_EQ(accounts_test::read_until_close(idle), "");
  ::close(idle);
  // A zero wait only polls the future: time-out means that dropping the silent connection did not
  // end the wait. About 15 s of the default 20 s limit remain for the redirect.
  EXPECT_EQ(wait.result.wait_for(milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(status_line(raw_exchange(wait.port, get_line(valid_target()))), "HTTP/1.1 200 OK");
  EXPECT_EQ(wait.result.get().value(), "good");
}

// The cut falls inside the code, "go" and "od". A receiver that parsed the first piece alone would
// see the code "go" and no state, and would end with a state mismatch.
TEST(OAuthReceiver, ARequestLineSplitOverSeveralPacketsIsReadToItsEnd) {
  RunningWait wait = start_wait(OAuthFlow::SignIn);
  const int fd = accounts_test::connect_loopback(wait.port);
  accounts_test::send_all(fd, "GET /?code=go");
  // Gives the receiver time to read the first piece by itself; sent back to back, both pieces
  // could arrive in a single read.
  std::this_thread::sleep_for(milliseconds(200));
  accounts_test::send_all(fd, std::string("od&state=") + kState + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(status_line(accounts_test::read_until_close(fd)), "HTTP/1.1 200 OK");
  ::close(fd);
  EXPECT_EQ(wait.result.get().value(), "good");
}

TEST(OAuthReceiver, TimesOutWithTheFlowsText) {
  const struct {
    OAuthFlow flow;
    std::string timeout;
  } cases[] = {
      {OAuthFlow::SignIn, "Sign-in timed out. Try again."},
      {OAuthFlow::Tiktok, "TikTok connect timed out. Try again."},
      {OAuthFlow::Youtube, "YouTube connect timed out. Try again."},
      {OAuthFlow::Instagram, "Instagram connect timed out. Try again."},
  };
  for (const auto& c : cases) {
    // Nothing connects to this port, so only the 300 ms limit can end the wait, and get() blocks
    // for about that long.
    RunningWait quiet = start_wait(c.flow, milliseconds(300));
    EXPECT_EQ(quiet.result.get().error(), c.timeout);
  }
}

// The flags are process-wide. A flag left set would end the next connect of that platform at once,
// which is why each cancelled wait must also clear its own.
TEST(OAuthReceiver, CancelEndsAPlatformWaitAndClearsItsFlag) {
  const struct {
    OAuthFlow flow;
    // A pointer, because an atomic can't be copied into the table.
    std::atomic<bool>* flag;
  } cases[] = {{OAuthFlow::Tiktok, &core::tiktok_oauth_cancel()},
               {OAuthFlow::Youtube, &core::youtube_oauth_cancel()},
               {OAuthFlow::Instagram, &core::instagram_oauth_cancel()}};
  for (const auto& c : cases) {
    // Set before the wait starts: ends in its first pass.
    c.flag->store(true);
    RunningWait early = start_wait(c.flow);
    EXPECT_EQ(early.result.get().error(), "Cancelled.");
    EXPECT_FALSE(c.flag->load());
    // Set while it waits, with an idle connection open: ends within a pass.
    RunningWait running = start_wait(c.flow);
    const int idle = accounts_test::connect_loopback(running.port);
    // Lets the wait get past its first pass and take up the idle connection, so this half does not
    // repeat the early case.
    std::this_thread::sleep_for(milliseconds(150));
    const auto asked = std::chrono::steady_clock::now();
    c.flag->store(true);
    EXPECT_EQ(running.result.get().error(), "Cancelled.");
    // One second is far below both the 5 s read timeout and the 20 s limit, so neither of them can
    // be what ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    EXPECT_FALSE(c.flag->load());
    ::close(idle);
  }
}

// Escapes that are incomplete or not hexadecimal stay as written. "%FF" decodes to a byte that is
// not UTF-8, which empties the whole result. "%2B" must give "+" and not a space, so a decoded
// plus is not translated again.
TEST(OAuthReceiver, DecodesPercentEscapesPlusSignsAndRejectsNonUtf8) {
  const struct {
    std::string in, out;
  } cases[] = {{"%41", "A"}, {"%4a", "J"}, {"a+b", "a b"},         {"%zz", "%zz"}, {"x%4", "x%4"},
               {"%", "%"},   {"%FF", ""},  {"%C3%A9", "\xC3\xA9"}, {"", ""},       {"%2B", "+"}};
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(OAuthReceiver, SplitsQueriesKeepingEmptyPiecesAndTheFirstMatch) {
  // Split at each '&' this gives six pieces, two of them empty, and each piece is cut at its first
  // '=' only: "c=x=y" becomes c and "x=y".
  const QueryPairs pairs = parse_query_string("a=1&&b&c=x=y&a=2&");
  const QueryPairs expected = {{"a", "1"}, {"", ""}, {"b", ""}, {"c", "x=y"}, {"a", "2"}, {"", ""}};
  EXPECT_EQ(pairs, expected);
  EXPECT_EQ(parse_query_string(""), (QueryPairs{{"", ""}}));
  // The first match wins and names are case-sensitive. This is what makes a forged first state or
  // an upper-case STATE fail in the table test above.
  EXPECT_EQ(find_query_param(pairs, "a"), "1");
  EXPECT_EQ(find_query_param(pairs, "A"), std::nullopt);
  EXPECT_EQ(request_target("GET  /x?y   HTTP/1.1\r\nHost: a\r\n"), "/x?y");
  // Only the first line is searched, so a path on the second line is not taken for the target.
  EXPECT_EQ(request_target("GET\r\n/x"), std::nullopt);
  EXPECT_EQ(request_target(""), std::nullopt);
}

TEST(OAuthReceiver, ErrorPagesEscapeTheMessageForTheirPage) {
  const std::string raw = "<b>&\"x\"";
  for (const OAuthFlow flow : {OAuthFlow::SignIn, OAuthFlow::Tiktok, OAuthFlow::Youtube}) {
    const std::string html = render_error_page(flow, raw);
    EXPECT_NE(html.find("&lt;b&gt;&amp;&quot;x&quot;"), std::string::npos) << html;
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    // rfind with position 0 can match only at the start, so the result 0 means that the page
    // begins with exactly these headers.
    EXPECT_EQ(html.rfind(
                  "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n", 0),
              0u);
  }
  // The Instagram page escapes '<' alone and leaves '>', '&' and quotes as they are; the third
  // argument gets the same treatment.
  const std::string instagram = render_error_page(OAuthFlow::Instagram, raw, "<t>");
  EXPECT_NE(instagram.find("&lt;b>&\"x\""), std::string::npos);
  EXPECT_NE(instagram.find("&lt;t>"), std::string::npos);
  EXPECT_EQ(not_found_response().size(), 64u);
  EXPECT_NE(done_page(OAuthFlow::Youtube).find("YouTube connected"), std::string::npos);
  // Without a length the body ends where the connection closes.
  EXPECT_EQ(done_page(OAuthFlow::Youtube).find("Content-Length"), std::string::npos);
}

}  // namespace
}  // namespace accounts
