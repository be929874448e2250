#include "accounts/google_sign_in.h"

#include <gtest/gtest.h>

#include "accounts/oauth_receiver.h"
#include "accounts_test_support.h"
#include "platform/env_store.h"
#include "support/temp_dir.h"

namespace accounts {
namespace {

using accounts_test::FakeBrowser;
using accounts_test::kAccessToken;
using accounts_test::kIdToken;

class GoogleSignIn : public accounts_test::AccountsTest {
 protected:
  void answer_tokens(int status, std::string body) { service_.answer("POST", "/token", status, std::move(body)); }
  // The reply carries expires_in, scope and token_type beside the two tokens; the success test
  // expects an answer without them.
  std::string good_tokens() {
    return std::string(R"({"access_token":")") + kAccessToken + R"(","expires_in":3599,"id_token":")" + kIdToken +
           R"(","scope":"openid","token_type":"Bearer"})";
  }
};

// One debug folder serves two passes, first without and then with the preconnect, and a third
// sign-in follows with a folder that is missing.
TEST_F(GoogleSignIn, CompletesThroughTheBrowserWithAndWithoutAnIdlePreconnect) {
  testing_support::TempDir debug;
  // Set the way the application sets it: in its environment store, not in the process environment.
  platform::env_set(kDebugDirVariable, debug.path().string());
  for (const bool preconnect : {false, true}) {
    SCOPED_TRACE(preconnect);
    // The request count below covers one pass only. Without a fresh log the second pass would find
    // four requests instead of two.
    service_.reset();
    accounts_test::serve_authorize(service_, "/o/oauth2/v2/auth", {});
    answer_tokens(200, good_tokens());
    FakeBrowser browser(preconnect);
    const auto answer = call("start_google_oauth");
    ASSERT_TRUE(answer.ok) << answer.text;
    // The answer has id_token before access_token, the reverse of the service's reply, so the
    // command has to build its own JSON rather than pass the reply through.
    EXPECT_EQ(answer.text, std::string(R"({"id_token":")") + kIdToken + R"(","access_token":")" + kAccessToken + "\"}");

    const auto visits = browser.visits();
    // A fatal check, because the lines below index visits[0].
    ASSERT_EQ(visits.size(), 1u);
    // "HTTP/1.1 200 OK" is 15 characters long, so this compares the whole status line without its
    // line ending.
    EXPECT_EQ(visits[0].page.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_NE(visits[0].page.find("Switch back to Reelvane"), std::string::npos);
    // The debug file must hold the opened URL byte for byte; even a trailing newline would fail
    // here.
    EXPECT_EQ(testing_support::read_file(debug / "oauth_url.txt"), visits[0].url);

    // The authorization URL: nine parameters in order, each percent-encoded.
    const std::string& url = visits[0].url;
    const std::string query = url.substr(url.find('?') + 1);
    const QueryPairs pairs = parse_query_string(query);
    std::vector<std::string> keys;
    for (const auto& pair : pairs) keys.push_back(pair.first);
    // Comparing whole vectors catches a wrong order, a missing key and a repeated key in one
    // check.
    EXPECT_EQ(keys, (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope", "code_challenge",
                                              "code_challenge_method", "state", "access_type", "prompt"}));
    // Searched in the raw query, because parsing removes the encoding under test. The ampersands
    // on both sides show that the value ends where expected.
    EXPECT_NE(query.find("&scope=openid%20email%20profile&"), std::string::npos);
    EXPECT_NE(query.find("&redirect_uri=http%3A%2F%2Flocalhost%3A"), std::string::npos);
    EXPECT_EQ(*find_query_param(pairs, "client_id"), client_credentials().google_client_id);
    // 16 bytes are 128 bits, which take 22 characters at 6 bits each in unpadded base64url.
    EXPECT_EQ(find_query_param(pairs, "state")->size(), 22u);

    // The exchange: six form pairs in order; the verifier matches the challenge sent to the browser.
    const auto requests = service_.requests();
    // Entry 0 is the browser's visit to the authorization page and entry 1 is the token exchange.
    // The redirect goes to the command's own receiver, so it does not appear in this log.
    ASSERT_EQ(requests.size(), 2u);
    const auto& exchange = requests[1];
    EXPECT_EQ(exchange.method, "POST");
    EXPECT_EQ(exchange.header("Content-Type"), "application/x-www-form-urlencoded");
    const QueryPairs form = parse_query_string(exchange.body);
    std::vector<std::string> form_keys;
    for (const auto& pair : form) form_keys.push_back(pair.first);
    EXPECT_EQ(form_keys, (std::vector<std::string>{"client_id", "client_secret", "code", "code_verifier", "grant_type",
                                                   "redirect_uri"}));
    EXPECT_EQ(*find_query_param(form, "client_secret"), client_credentials().google_client_secret);
    EXPECT_EQ(*find_query_param(form, "code"), "auth-code-1");
    EXPECT_EQ(*find_query_param(form, "grant_type"), "authorization_code");
    EXPECT_EQ(pkce_challenge(*find_query_param(form, "code_verifier")), *find_query_param(pairs, "code_challenge"));
    // OAuth requires the exchange to repeat the redirect URI of the authorization request, port
    // included. Both sides are compared after decoding.
    EXPECT_EQ(*find_query_param(form, "redirect_uri"), *find_query_param(pairs, "redirect_uri"));
  }
  // A debug folder that does not exist does not stop the sign-in.
  platform::env_set(kDebugDirVariable, (debug.path() / "missing").string());
  service_.reset();
  accounts_test::serve_authorize(service_, "/o/oauth2/v2/auth", {});
  answer_tokens(200, good_tokens());
  {
    FakeBrowser browser;
    EXPECT_TRUE(call("start_google_oauth").ok);
  }
  // The variable outlives this test in the environment store, so it is removed before other tests
  // run the sign-in.
  platform::env_unset(kDebugDirVariable);
}

TEST_F(GoogleSignIn, TheProvidersDenialAndAForgedRedirectEachEndTheFlow) {
  {
    accounts_test::serve_authorize(service_, "/o/oauth2/v2/auth",
                                   {.code = "", .error = "access_denied", .state = std::nullopt, .redirect_uri = ""});
    FakeBrowser browser;
    const auto answer = call("start_google_oauth");
    EXPECT_EQ(answer.text, "OAuth error: access_denied");
    EXPECT_NE(browser.visits().at(0).page.find("Google reported: access_denied"), std::string::npos);
  }
  // A page that knows the port sends a redirect with a made-up state first: it gets the state page, and the
  // sign-in ends at once with the mismatch, before any code is exchanged.
  service_.reset();
  answer_tokens(200, good_tokens());
  // This handler runs while the command is already waiting for its redirect, so the forged request
  // is delivered before the browser has even received the real Location.
  service_.on("GET", "/o/oauth2/v2/auth", [](const httplib::Request& request, httplib::Response& response) {
    // The redirect URI contains the receiver's port, which is how the handler knows where to send
    // the forged request.
    const std::string redirect = request.get_param_value("redirect_uri");
    const std::string forged = FakeBrowser::deliver(redirect + "/?code=forged&state=forged", false, nullptr);
    EXPECT_EQ(forged.substr(0, 24), "HTTP/1.1 400 Bad Request");
    EXPECT_NE(forged.find("Sign-in state didn't match. Try again."), std::string::npos);
    // The real redirect comes too late: the wait has ended.
    response.status = 302;
    response.set_header("Location", redirect + "/?code=real&state=" + percent_encode(request.get_param_value("state")));
  });
  FakeBrowser browser;
  const auto answer = call("start_google_oauth");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "State mismatch (possible CSRF).");
  // Good tokens were on offer, so only the absence of a /token request shows that neither code was
  // redeemed.
  for (const auto& request : service_.requests()) EXPECT_NE(request.path, "/token");
}

// The state is the genuine one, so the flow gets past the state check and stops at the empty code,
// still before any exchange.
TEST_F(GoogleSignIn, ARedirectWithAnEmptyCodeIsAMissingCode) {
  service_.reset();
  answer_tokens(200, good_tokens());
  service_.on("GET", "/o/oauth2/v2/auth", [](const httplib::Request& request, httplib::Response& response) {
    response.status = 302;
    // get_param_value returns the decoded state, so it is encoded again before it goes into the
    // new URL.
    response.set_header("Location", request.get_param_value("redirect_uri") +
                                        "/?code=&state=" + percent_encode(request.get_param_value("state")));
  });
  FakeBrowser browser;
  const auto answer = call("start_google_oauth");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "No auth code.");
  EXPECT_NE(browser.visits().at(0).page.find("No auth code in redirect."), std::string::npos);
  for (const auto& request : service_.requests()) EXPECT_NE(request.path, "/token");
}

// The rows cover three outcomes. A body with an OAuth error gives its description when that is a
// string, even an empty one, and the error name when it is null or absent. Other non-200 replies,
// an unfollowed 302 among them, give the status and the body. A 200 reply that cannot be read as
// tokens gives a parse error.
TEST_F(GoogleSignIn, ExchangeFailuresGiveTheirTexts) {
  const struct {
    int status;
    std::string body;
    std::string text;
  } cases[] = {
      {400, R"({"error":"invalid_grant","error_description":"Bad Request"})",
       "Google rejected the sign-in code: Bad Request"},
      {400, R"({"error":"invalid_grant"})", "Google rejected the sign-in code: invalid_grant"},
      {400, R"({"error":"invalid_grant","error_description":null})", "Google rejected the sign-in code: invalid_grant"},
      {401, R"({"error":"invalid_client","error_description":""})", "Google rejected the sign-in code: "},
      {400, "<html>nope</html>", "Token exchange failed (400 Bad Request): <html>nope</html>"},
      {503, R"({"status":"down"})", "Token exchange failed (503 Service Unavailable): {\"status\":\"down\"}"},
      {302, "", "Token exchange failed (302 Found): "},
      {200, std::string(R"({"access_token":")") + kAccessToken + "\"}",
       "parse token response: missing field `id_token`"},
      {200, "[]", "parse token response: invalid type: sequence, expected struct TokenResponse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    service_.reset();
    accounts_test::serve_authorize(service_, "/o/oauth2/v2/auth", {});
    answer_tokens(c.status, c.body);
    FakeBrowser browser;
    const auto answer = call("start_google_oauth");
    EXPECT_FALSE(answer.ok);
    // Only the leading part is compared, so a row can leave out whatever detail follows its text.
    // An answer shorter than the row's text still fails.
    EXPECT_EQ(answer.text.substr(0, c.text.size()), c.text) << answer.text;
    // The browser was told the sign-in goes on; the failure reaches only the interface.
    EXPECT_EQ(browser.visits().at(0).page.substr(0, 15), "HTTP/1.1 200 OK");
  }
}

TEST_F(GoogleSignIn, ABrowserThatCannotStartEndsTheFlow) {
  // The opener fails instead of launching anything, so no redirect can ever arrive and the command
  // has to return by itself.
  set_browser_opener([](const std::string&) -> base::Result<void> { return base::fail("No such file or directory"); });
  const auto answer = call("start_google_oauth");
  // The opener is global, so it is cleared before the check.
  set_browser_opener(nullptr);
  EXPECT_EQ(answer.text, "open browser: No such file or directory");
}

TEST_F(GoogleSignIn, AnUnreachableTokenEndpointIsARequestFailure) {
  // Starts from the current endpoints and moves only the token URL, so the authorization step
  // still succeeds and the failure falls in the exchange.
  Endpoints moved = endpoints();
  moved.google_token = "http://127.0.0.1:1/token";
  set_endpoints(moved);
  accounts_test::serve_authorize(service_, "/o/oauth2/v2/auth", {});
  FakeBrowser browser;
  const auto answer = call("start_google_oauth");
  // rfind with position 0 is a starts-with test. The reason after the prefix comes from the
  // network layer and is left open.
  EXPECT_EQ(answer.text.rfind("token exchange request: ", 0), 0u) << answer.text;
}

}  // namespace
}  // namespace accounts
