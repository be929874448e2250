/*
 * These tests drive the YouTube connect, status, disconnect and cancel commands from end to end
 * against a fake HTTP service, a fake browser and a fixed clock. A connect goes from the authorize
 * page to the token exchange and then the channel lookup, and only a complete success replaces the
 * stored tokens. Each test therefore looks at both the command's answer and what the token store
 * holds afterwards. The fixture must prepare the clock and an empty YouTube entry before a command
 * runs.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <atomic>
#include <fstream>

#include "accounts/oauth_receiver.h"
#include "accounts/token_store.h"
#include "accounts/youtube_connection.h"
#include "accounts_test_support.h"
#include "core/cancel_flags.h"
#include "private_secret_service.h"
#include "support/temp_dir.h"

namespace accounts {
namespace {

using accounts_test::FakeBrowser;
using accounts_test::kAccessToken;
using accounts_test::kRefreshToken;

// With the clock fixed, expiry times can be compared exactly: a token valid for 3599 seconds is
// stored as expiring at 1800003599.
constexpr std::uint64_t kNow = 1'800'000'000;

class Youtube : public accounts_test::AccountsTest {
 protected:
  void SetUp() override {
    // Checked first, so that the delete below cannot reach a keyring outside the private session.
    ASSERT_TRUE(accounts_test::inside_private_secret_service());
    AccountsTest::SetUp();
    set_unix_clock([] { return kNow; });
    ASSERT_TRUE(delete_youtube_tokens().ok());
  }
  void TearDown() override {
    // The clock override outlives the fixture object, so it is removed here; otherwise later tests
    // in this process would still see the fixed time.
    set_unix_clock(nullptr);
    AccountsTest::TearDown();
  }
  void configure(Endpoints& fakes) override {
    fakes.youtube_api = service_.base();
    fakes.youtube_upload = service_.base() + "/upload";
  }
  // Sets up the three steps of a connect in the order they are requested. The status parameters
  // let a case make the token or the channel step fail.
  void serve_connect(std::string token_body, std::string channel_body, int token_status = 200,
                     int channel_status = 200) {
    accounts_test::serve_authorize(service_, "/o/oauth2/v2/auth", {});
    service_.answer("POST", "/token", token_status, std::move(token_body));
    service_.answer("GET", "/youtube/v3/channels", channel_status, std::move(channel_body));
  }
  // The extra text is placed just before the closing brace, so it has to start with a comma to
  // keep the JSON valid.
  static std::string tokens_body(const std::string& extra = "") {
    return std::string(R"({"access_token":")") + kAccessToken + R"(","refresh_token":")" + kRefreshToken +
           R"(","expires_in":3599)" + extra + "}";
  }
  // Two channels are listed so that a test can tell that the first one is chosen.
  static std::string channels() {
    return R"({"items":[{"id":"UC1","snippet":{"title":"First"}},{"id":"UC2","snippet":{"title":"Second"}}]})";
  }
};

TEST_F(Youtube, ConnectsThroughTheBrowserStoresTheFirstChannelAndReportsIt) {
  core::youtube_oauth_cancel().store(true);  // a cancel sent before the connect has no effect on it
  serve_connect(tokens_body(), channels());
  FakeBrowser browser;
  const auto answer = call("start_youtube_oauth");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, R"({"connected":true,"channel_id":"UC1","channel_title":"First"})");
  EXPECT_NE(browser.visits().at(0).page.find("YouTube connected"), std::string::npos);

  const YoutubeTokens stored = load_youtube_tokens()->value();
  // The stored expiry is an absolute time, the clock plus expires_in, not the duration that the
  // server sent.
  EXPECT_EQ(stored,
            (YoutubeTokens{kAccessToken, kRefreshToken, static_cast<std::int64_t>(kNow) + 3599, "UC1", "First"}));
  const auto requests = service_.requests();
  // One request for each step: authorize, token, channels. Index 2 below is therefore the channel
  // lookup, which must carry the new access token.
  ASSERT_EQ(requests.size(), 3u);
  const QueryPairs auth =
      parse_query_string(browser.visits().at(0).url.substr(browser.visits().at(0).url.find('?') + 1));
  std::vector<std::string> keys;
  // Collecting the keys in sequence checks their order as well as their presence.
  for (const auto& pair : auth) keys.push_back(pair.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "state",
                                            "code_challenge", "code_challenge_method", "access_type", "prompt"}));
  EXPECT_EQ(std::string(kYoutubeScopes).size(), 95u);
  EXPECT_EQ(*find_query_param(auth, "prompt"), "consent");
  EXPECT_EQ(requests[2].header("Authorization"), std::string("Bearer ") + kAccessToken);
  EXPECT_EQ(requests[2].param("part"), "snippet");
  EXPECT_EQ(requests[2].param("mine"), "true");
  EXPECT_EQ(call("get_youtube_status").text, R"({"connected":true,"channel_id":"UC1","channel_title":"First"})");
  // Disconnecting succeeds with a null answer, and so does a second disconnect when nothing is
  // stored any more.
  EXPECT_EQ(call("disconnect_youtube").text, "null");
  EXPECT_EQ(call("disconnect_youtube").text, "null");
  EXPECT_EQ(call("get_youtube_status").text, R"({"connected":false,"channel_id":null,"channel_title":null})");
}

TEST_F(Youtube, AFailedConnectLeavesTheEarlierChannelStored) {
  const YoutubeTokens earlier{"old-a", "old-r", 5, "UC0", "Earlier"};
  const std::string long_body(1000, 'x');
  // Shows that the 300 limit on quoted error bodies counts characters, not bytes. The 299 letters
  // and the two-byte é make 300 characters in 301 bytes, so é is kept whole and "zzz" is dropped.
  const std::string multibyte = std::string(299, 'y') + "\xC3\xA9" + "zzz";
  const struct {
    int token_status;
    std::string token_body;
    std::string channel_body;
    std::string text;  // a prefix when it ends with "…"
  } cases[] = {
      {400, long_body, channels(), "Google rejected token exchange: " + long_body.substr(0, 300)},
      {400, multibyte, channels(), "Google rejected token exchange: " + std::string(299, 'y') + "\xC3\xA9"},
      {400, "", channels(), "Google rejected token exchange: "},
      {200, std::string(R"({"access_token":"a","expires_in":1})"), channels(),
       "Google didn't return a refresh token. Try disconnecting and reconnecting (this can happen if you've "
       "connected before)."},
      {200, std::string(R"({"access_token":"a","refresh_token":null,"expires_in":1})"), channels(),
       "Google didn't return a refresh token. Try disconnecting and reconnecting (this can happen if you've "
       "connected before)."},
      {200, R"({"access_token":"a","refresh_token":"r","expires_in":3599.0})", channels(),
       "token exchange parse: \u2026"},
      {200, R"({"access_token":"a","refresh_token":"r","expires_in":"3599"})", channels(),
       "token exchange parse: \u2026"},
      {200, tokens_body(), R"({"items":[]})",
       "This Google account has no YouTube channel. Create one at youtube.com first."},
      {200, tokens_body(), R"({"kind":"x"})", "channel parse: \u2026"},
      {200, tokens_body(), R"({"items":[{"id":"UC1"}]})", "channel parse: \u2026"},
      {200, tokens_body(), R"({"items":[{"id":"UC1","snippet":{}}]})", "channel parse: \u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Stored anew for every case, so the comparison at the end of the loop shows what this one
    // failure did to the entry.
    ASSERT_TRUE(save_youtube_tokens(earlier).ok());
    // Clears the fake service before this case's answers are set, so that none from the previous
    // round applies.
    service_.reset();
    serve_connect(c.token_body, c.channel_body, c.token_status);
    FakeBrowser browser;
    const auto answer = call("start_youtube_oauth");
    EXPECT_FALSE(answer.ok);
    // The ellipsis takes three bytes in UTF-8. Cutting three from "channel parse: …" leaves
    // "channel parse: " as the prefix to compare, so the parser's own wording stays free.
    if (c.text.ends_with("\u2026")) {
      EXPECT_EQ(answer.text.rfind(c.text.substr(0, c.text.size() - 3), 0), 0u) << answer.text;
    } else {
      EXPECT_EQ(answer.text, c.text);
    }
    EXPECT_EQ(load_youtube_tokens()->value(), earlier);
  }
  // An empty refresh token counts as present.
  service_.reset();
  // A negative lifetime is accepted and added as it is, which stores an expiry of 1799999995, five
  // seconds before the clock.
  serve_connect(R"({"access_token":"a","refresh_token":"","expires_in":-5})", channels());
  FakeBrowser browser;
  EXPECT_TRUE(call("start_youtube_oauth").ok);
  EXPECT_EQ(load_youtube_tokens()->value().refresh_token, "");
  EXPECT_EQ(load_youtube_tokens()->value().expires_at, static_cast<std::int64_t>(kNow) - 5);
}

TEST_F(Youtube, CancelEndsAConnectThatWaitsForTheBrowser) {
  // The browser never comes back; the user presses cancel once the page is open.
  set_browser_opener([](const std::string&) -> base::Result<void> {
    // The cancel is sent from its own thread so that the opener can return and let the connect go
    // on to its wait.
    std::thread([] { testing_support::call_command("cancel_youtube_oauth"); }).detach();
    return base::ok();
  });
  const auto started = std::chrono::steady_clock::now();
  const auto answer = call("start_youtube_oauth");
  set_browser_opener(nullptr);
  EXPECT_EQ(answer.text, "Cancelled.");
  // Bounds the wait, so a connect that ignored the cancel and ended much later would fail here.
  // The steady clock is not affected by the fixed test time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // The cancelled connect must also lower the flag again.
  EXPECT_FALSE(core::youtube_oauth_cancel().load());
  // The cancel took effect before the token exchange: nothing was requested from the service.
  EXPECT_TRUE(service_.requests().empty());
}

}  // namespace
}  // namespace accounts
