/*
 * Runs the Instagram connect, status and disconnect commands against a scripted service. A connect
 * passes through the authorization page, trades the code for a short-lived token, extends that to
 * a long-lived one, and reads the profile before anything is stored. The token store is the state
 * the commands share, so tests check it both directly and through get_instagram_status. The last
 * test needs none of this and calls the error text function alone.
 */
#include "accounts/instagram_connection.h"

#include <gtest/gtest.h>

#include "accounts/oauth_receiver.h"
#include "accounts/token_store.h"
#include "accounts_test_support.h"
#include "core/cancel_flags.h"
#include "private_secret_service.h"

namespace accounts {
namespace {

using accounts_test::kAccessToken;

constexpr std::uint64_t kNow = 1'800'000'000;
// Differs from kAccessToken so that the tests can tell which of the two tokens a step sends and
// which one is stored.
constexpr char kShortToken[] = "short-lived-SECRET-91ab";

class Instagram : public accounts_test::AccountsTest {
 protected:
  void SetUp() override {
    // Must precede the delete below, which would otherwise remove an account from a store that is
    // not private to the tests.
    ASSERT_TRUE(accounts_test::inside_private_secret_service());
    AccountsTest::SetUp();
    set_unix_clock([] { return kNow; });
    // Each test starts without an account, whatever the one before it left behind.
    ASSERT_TRUE(delete_instagram_tokens());
  }
  void TearDown() override {
    set_unix_clock(nullptr);
    AccountsTest::TearDown();
  }
  void configure(Endpoints& fakes) override {
    fakes.instagram_authorize = service_.base() + "/oauth/authorize";
    fakes.instagram_api = service_.base();
    // The extra /graph prefix keeps the extension call, /graph/access_token, apart from the code
    // exchange at /oauth/access_token.
    fakes.instagram_graph = service_.base() + "/graph";
  }
  // The defaults describe a connect that succeeds, so a case changes only the step it is about.
  // The exchange gives a numeric user_id that differs from the profile's id, which shows which of
  // the two is kept.
  struct Replies {
    int exchange_status = 200;
    std::string exchange = std::string(R"({"access_token":")") + kShortToken + R"(","user_id":17841400000000001})";
    int extend_status = 200;
    std::string extend = std::string(R"({"access_token":")") + kAccessToken + R"(","expires_in":5183944})";
    int profile_status = 200;
    std::string profile = R"({"id":"17841405","username":"reel.maker","account_type":"BUSINESS"})";
  };
  // Every step is scripted even when an earlier one is meant to fail, so a connect that wrongly
  // carried on would succeed and be noticed.
  void serve_connect(const Replies& replies) {
    accounts_test::serve_forwarding_authorize(service_, "/oauth/authorize", {});
    service_.answer("POST", "/oauth/access_token", replies.exchange_status, replies.exchange);
    service_.answer("GET", "/graph/access_token", replies.extend_status, replies.extend);
    service_.answer("GET", "/graph/v21.0/me", replies.profile_status, replies.profile);
  }
};

TEST_F(Instagram, ConnectsThroughTheRedirectPageStoresTheLongLivedTokenAndTheProfile) {
  core::instagram_oauth_cancel().store(true);  // a cancel sent before the connect has no effect on it
  serve_connect({});
  accounts_test::FakeBrowser browser;
  const auto answer = call("start_instagram_oauth");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, R"({"connected":true,"ig_user_id":"17841405","username":"reel.maker"})");
  const auto visits = browser.visits();
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_NE(visits[0].page.find("Instagram connected"), std::string::npos);

  // The authorization URL: exactly five pairs in order, the redirect URI and the scope's comma encoded.
  const std::string redirect = service_.base() + "/oauth/instagram";
  const std::string query = visits[0].url.substr(visits[0].url.find('?') + 1);
  // The state is random, so it is read back from the URL and placed in the expected query; all
  // other parts are fixed.
  const std::string state = *find_query_param(parse_query_string(query), "state");
  EXPECT_EQ(query, "client_id=" + client_credentials().instagram_app_id + "&redirect_uri=" + percent_encode(redirect) +
                       "&response_type=code&scope=instagram_business_basic%2Cinstagram_business_content_publish" +
                       "&state=" + state);
  EXPECT_NE(query.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);

  const auto requests = service_.requests();
  // In order: the authorization page, the code exchange, the token extension and the profile.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].header("Content-Type"), "application/x-www-form-urlencoded");
  // Comparing the whole body fixes the order of the pairs and shows that the redirect URI is the
  // same as in the authorization request.
  EXPECT_EQ(requests[1].body, "client_id=" + client_credentials().instagram_app_id +
                                  "&client_secret=" + client_credentials().instagram_app_secret +
                                  "&grant_type=authorization_code&redirect_uri=" + percent_encode(redirect) +
                                  "&code=auth-code-1");
  EXPECT_EQ(requests[2].path, "/graph/access_token");
  EXPECT_EQ(requests[2].param("grant_type"), "ig_exchange_token");
  EXPECT_EQ(requests[2].param("client_secret"), client_credentials().instagram_app_secret);
  EXPECT_EQ(requests[2].param("access_token"), kShortToken);
  EXPECT_EQ(requests[3].param("fields"), "id,username");
  // The profile call already uses the long-lived token, sent as a parameter and not in an
  // Authorization header.
  EXPECT_EQ(requests[3].param("access_token"), kAccessToken);
  EXPECT_EQ(requests[3].header("Authorization"), "");

  // The expiry is the clock plus expires_in: 1800000000 + 5183944 = 1805183944. The id is the
  // profile's, not the number from the exchange.
  EXPECT_EQ(load_instagram_tokens()->value(),
            (InstagramTokens{kAccessToken, static_cast<std::int64_t>(kNow) + 5183944, "17841405", "reel.maker"}));
  EXPECT_EQ(call("get_instagram_status").text, answer.text);
  EXPECT_EQ(call("disconnect_instagram").text, "null");
  // Disconnecting again with nothing stored is no error and gives the same answer.
  EXPECT_EQ(call("disconnect_instagram").text, "null");
  EXPECT_EQ(call("get_instagram_status").text, R"({"connected":false,"ig_user_id":null,"username":null})");
}

// A connect may replace the stored account only after all its steps succeed. Each row therefore
// saves an earlier account first and expects to find it unchanged.
TEST_F(Instagram, AFailedConnectGivesItsTextAndLeavesTheEarlierAccountStored) {
  const InstagramTokens earlier{"old-token", 5, "1", "earlier"};
  const std::string page(600, 'p');
  // This body has a readable message, yet the profile step is expected to quote its first 300
  // characters as they are. The padding makes it long enough to show the cut.
  const std::string long_profile = R"({"error":{"message":"Invalid token","code":190},"pad":")" + page + "\"}";
  struct Case {
    const char* name;
    Replies replies;
    std::string text;  // a prefix when `prefix` is set
    bool prefix = false;
  };
  // Builds replies in which only the code exchange differs from a successful connect.
  auto exchange = [](int status, std::string body) {
    Replies r;
    r.exchange_status = status;
    r.exchange = std::move(body);
    return r;
  };
  Replies extend_400;
  extend_400.extend_status = 400;
  extend_400.extend = page;
  Replies extend_json;
  // 599 has no standard reason phrase, which brings out the placeholder in the expected text.
  extend_json.extend_status = 599;
  extend_json.extend = R"({"error":{"message":"Session expired","code":463}})";
  Replies extend_unreadable;
  extend_unreadable.extend = R"({"access_token":"x"})";
  Replies profile_500;
  profile_500.profile_status = 500;
  profile_500.profile = long_profile;
  Replies profile_no_name;
  profile_no_name.profile = R"({"id":"1"})";
  // A user message wins over the plain message, even when empty, and the code is added only beside
  // a message. Without a message, or when text trails the JSON, the body itself is quoted up to
  // 300 characters. user_id must be a non-negative whole number, not text. A failed extension
  // quotes twice: the error text, then up to 500 characters of the raw body.
  const Case cases[] = {
      {"user message with code", exchange(400, R"({"error":{"error_user_msg":"Bad code","message":"m","code":190}})"),
       "Instagram rejected token exchange: Bad code (code 190)"},
      {"message only", exchange(400, R"({"error":{"message":"Only message"}})"),
       "Instagram rejected token exchange: Only message"},
      {"empty user message", exchange(400, R"({"error":{"error_user_msg":"","code":190}})"),
       "Instagram rejected token exchange:  (code 190)"},
      {"error null", exchange(400, R"({"error":null})"), R"(Instagram rejected token exchange: {"error":null})"},
      {"code only", exchange(400, R"({"error":{"code":5}})"),
       R"(Instagram rejected token exchange: {"error":{"code":5}})"},
      {"not JSON", exchange(400, page), "Instagram rejected token exchange: " + page.substr(0, 300)},
      {"trailing text", exchange(400, R"({"error":{"message":"m"}} x)"),
       R"(Instagram rejected token exchange: {"error":{"message":"m"}} x)"},
      {"empty body", exchange(400, ""), "Instagram rejected token exchange: "},
      {"no user_id", exchange(200, R"({"access_token":"s"})"), "token exchange parse: ", true},
      {"user_id as text", exchange(200, R"({"access_token":"s","user_id":"17"})"), "token exchange parse: ", true},
      {"negative user_id", exchange(200, R"({"access_token":"s","user_id":-1})"), "token exchange parse: ", true},
      {"fractional user_id", exchange(200, R"({"access_token":"s","user_id":1.5})"), "token exchange parse: ", true},
      {"long-lived plain 400", extend_400,
       "Long-lived token exchange failed (400 Bad Request): " + page.substr(0, 300) + " | raw: " + page.substr(0, 500)},
      {"long-lived graph error", extend_json,
       "Long-lived token exchange failed (599 <unknown status code>): Session expired (code 463) | raw: " +
           extend_json.extend},
      {"long-lived without expiry", extend_unreadable, "long-lived token parse: ", true},
      {"profile error", profile_500, "user info HTTP error: " + long_profile.substr(0, 300)},
      {"profile without username", profile_no_name, "user info parse: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Saved again for each row, so a row that damaged the record cannot affect the next one.
    ASSERT_TRUE(save_instagram_tokens(earlier));
    service_.reset();
    serve_connect(c.replies);
    accounts_test::FakeBrowser browser;
    const auto answer = call("start_instagram_oauth");
    EXPECT_FALSE(answer.ok);
    if (c.prefix) {
      EXPECT_EQ(answer.text.rfind(c.text, 0), 0u) << answer.text;
      // The parser's own wording is left open, but there must be some.
      EXPECT_GT(answer.text.size(), c.text.size()) << "the reason follows the prefix";
    } else {
      EXPECT_EQ(answer.text, c.text);
    }
    EXPECT_EQ(load_instagram_tokens()->value(), earlier);
    EXPECT_EQ(call("get_instagram_status").text, R"({"connected":true,"ig_user_id":"1","username":"earlier"})");
  }
}

TEST_F(Instagram, TheBrowserThatCannotStartEndsTheConnectAtOnce) {
  set_browser_opener([](const std::string&) -> base::Result<void> { return base::fail("No such file or directory"); });
  // steady_clock is unaffected by the pinned Unix clock. The five-second bound leaves room for a
  // slow machine while still catching a command that waits for a redirect.
  const auto started = std::chrono::steady_clock::now();
  const auto answer = call("start_instagram_oauth");
  set_browser_opener(nullptr);
  EXPECT_EQ(answer.text, "open browser: No such file or directory");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // The command itself contacts nothing before the browser has been sent to the authorization
  // page.
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(Instagram, StatusComesFromTheStoredRecordAloneAndDisconnectSendsNothing) {
  ASSERT_TRUE(save_instagram_tokens({"t", -100, "42", "past"}));  // expired long ago: still connected
  EXPECT_EQ(call("get_instagram_status").text, R"({"connected":true,"ig_user_id":"42","username":"past"})");
  EXPECT_EQ(call("disconnect_instagram").text, "null");
  EXPECT_EQ(call("get_instagram_status").text, R"({"connected":false,"ig_user_id":null,"username":null})");
  // No reply was scripted in this test; the empty log shows that neither command used the network.
  EXPECT_TRUE(service_.requests().empty());
}

// Uses plain TEST because the function works on a string alone and needs no service, clock or
// token store.
TEST(InstagramErrorText, MessagesCodesAndExcerpts) {
  const std::string long_text(400, 'z');
  // A null user message gives way to the plain message, while an empty message is kept as empty
  // text. A message that is not a string counts as absent, so the body is quoted. Leading spaces
  // and negative codes are accepted, and 400 characters are cut to 300.
  const struct {
    std::string body;
    std::string text;
  } cases[] = {
      {R"({"error":{"error_user_msg":"U","message":"M","code":190}})", "U (code 190)"},
      {R"( {"error":{"message":"M","code":-4}} )", "M (code -4)"},
      {R"({"error":{"message":"M","error_user_msg":null}})", "M"},
      {R"({"error":{"message":""}})", ""},
      {R"({"error":{"code":1}})", R"({"error":{"code":1}})"},
      {R"({"other":1})", R"({"other":1})"},
      {R"({"error":{"message":5}})", R"({"error":{"message":5}})"},
      {long_text, long_text.substr(0, 300)},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(instagram_error_text(c.body), c.text) << c.body;
}

}  // namespace
}  // namespace accounts
