/*
 * Runs the account commands by name through the fixture's call() against a fake HTTP service on
 * the loopback interface, and checks both the answer the caller gets and the request that arrived.
 * The table tests walk ReplyCase rows: reset the fake, install one canned reply, call the command,
 * then hand the answer to expect_answer. The fixture points the endpoints at the fake before each
 * test, restores the defaults afterwards, and fails the test when a token shows up in an error
 * text or in stderr.
 */
#include "accounts/account_service.h"

#include <gtest/gtest.h>

#include "accounts_test_support.h"
#include "platform/request_listener.h"

namespace accounts {
namespace {

using accounts_test::kIdToken;
using testing_support::json_args;

// Each test gets a fresh fixture, and so a fake with no routes and no recorded requests.
class AccountService : public accounts_test::AccountsTest {};

struct ReplyCase {
  int status;
  std::string body;
  bool ok;
  std::string answer;  // the JSON answer, or the error text (a prefix when it ends with "…")
};

void expect_answer(const core::CommandAnswer& answer, const ReplyCase& c) {
  EXPECT_EQ(answer.ok, c.ok) << answer.text;
  // The ellipsis takes three bytes in UTF-8, so size() - 3 leaves the bare prefix. rfind(prefix,
  // 0) tries position 0 alone and gives 0 just when the text starts with it.
  if (c.answer.ends_with("\u2026")) {
    EXPECT_EQ(answer.text.rfind(c.answer.substr(0, c.answer.size() - 3), 0), 0u) << answer.text;
  } else {
    EXPECT_EQ(answer.text, c.answer);
  }
}

// A sentTo that is absent or not a string still counts as success and gives an empty string. An
// error field is passed on when it is a string, even an empty one, while 42 falls back to the
// command's own text. A body that is not JSON fails at status 200 too.
TEST_F(AccountService, SendVerificationEmailReadsEveryReplyShape) {
  const ReplyCase cases[] = {
      {200, R"({"sentTo":"a@b.c","x":1})", true, R"("a@b.c")"},
      {200, "{}", true, R"("")"},
      {200, R"({"sentTo":5})", true, R"("")"},
      {200, "[1]", true, R"("")"},
      {429, R"({"error":"Too many codes. Wait a minute."})", false, "Too many codes. Wait a minute."},
      {400, R"({"error":42})", false, "Failed to send code"},
      {400, R"({"error":""})", false, ""},
      {502, "<html>bad gateway</html>", false, "Server returned malformed response: \u2026"},
      {200, "", false, "Server returned malformed response: \u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Without the reset, requests of earlier rows would pile up and the count of one below would
    // fail.
    service_.reset();
    service_.answer("POST", "/auth/send-verification", c.status, c.body);
    expect_answer(call("send_verification_email", json_args({{"firebaseIdToken", kIdToken}})), c);
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, std::string(R"({"firebaseIdToken":")") + kIdToken + "\"}");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // header() gives an empty string for an absent header, so this row-independent check says the
    // token travels in the body alone.
    EXPECT_EQ(requests[0].header("Authorization"), "");
  }
}

TEST_F(AccountService, VerifyEmailOtpChecksTheCodeBeforeSendingAndReadsErrors) {
  // Wrong lengths, a letter and surrounding spaces are refused, not trimmed. The last code is six
  // two-byte UTF-8 characters, 12 bytes without a single ASCII digit.
  for (const std::string code :
       {"12345", "1234567", "12a456", " 12345", "12345 ", "\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6"}) {
    const auto answer = call("verify_email_otp", json_args({{"firebaseIdToken", kIdToken}, {"code", code}}));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "Code must be 6 digits");
  }
  // The fake records a request before it looks for a route, so even one answered with 404 would
  // show up here.
  EXPECT_TRUE(service_.requests().empty());

  // On success the body is not read, so text that is not JSON still gives null. On failure a
  // string in error wins; otherwise the text is built from the status and its reason phrase, with
  // a placeholder for 599, which has none.
  const ReplyCase cases[] = {
      {200, "not json at all", true, "null"},
      {400, R"({"error":"That code is wrong."})", false, "That code is wrong."},
      {500, "", false, "Verification failed (HTTP 500 Internal Server Error)"},
      {500, "<html>", false, "Verification failed (HTTP 500 Internal Server Error)"},
      {400, R"({"error":7})", false, "Verification failed (HTTP 400 Bad Request)"},
      {599, "{}", false, "Verification failed (HTTP 599 <unknown status code>)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    service_.reset();
    service_.answer("POST", "/auth/verify-email", c.status, c.body);
    expect_answer(call("verify_email_otp", json_args({{"firebaseIdToken", kIdToken}, {"code", "012345"}})), c);
    ASSERT_EQ(service_.requests().size(), 1u);
    // The code stays a string, so its leading zero survives, and the keys go out in alphabetical
    // order whatever the order of the arguments.
    EXPECT_EQ(service_.requests()[0].body, std::string(R"({"code":"012345","firebaseIdToken":")") + kIdToken + "\"}");
  }
}

// A null enabled is treated like an absent one and left out of the body, while false is sent:
// leaving it out reads the state, giving it asks for a change.
TEST_F(AccountService, ProductUpdatesSendsEnabledOnlyWhenGivenAndReadsTheState) {
  const struct {
    model::JsonValue args;
    std::string body;
  } bodies[] = {
      {json_args({{"firebaseIdToken", "T"}}), R"({"firebaseIdToken":"T"})"},
      {json_args({{"firebaseIdToken", "T"}, {"enabled", nullptr}}), R"({"firebaseIdToken":"T"})"},
      {json_args({{"firebaseIdToken", "T"}, {"enabled", false}}), R"({"enabled":false,"firebaseIdToken":"T"})"},
  };
  service_.answer("POST", "/newsletter/product-updates", 200, R"({"enabled":true})");
  for (const auto& b : bodies) {
    // clear() drops the recorded requests but keeps the route installed above; reset() would
    // remove that too and turn the reply into a 404.
    service_.clear();
    const auto answer = call("product_updates", b.args);
    EXPECT_EQ(answer.text, R"({"enabled":true,"canSend":true,"email":""})");
    EXPECT_EQ(service_.requests().at(0).body, b.body);
  }

  // A reply must carry enabled as a boolean, or the call fails. The other two fields are lenient:
  // canSend falls back to true and email to an empty string when absent or of the wrong type.
  const ReplyCase cases[] = {
      {200, R"({"enabled":"yes"})", false, "Server didn't say whether updates are on"},
      {200, R"({"email":"e@x"})", false, "Server didn't say whether updates are on"},
      {200, R"({"enabled":false,"canSend":null,"email":"e@x"})", true,
       R"({"enabled":false,"canSend":true,"email":"e@x"})"},
      {200, R"({"enabled":true,"canSend":false,"email":3})", true, R"({"enabled":true,"canSend":false,"email":""})"},
      {403, R"({"error":"Not signed in."})", false, "Not signed in."},
      {403, "{}", false, "Couldn't check email updates"},
      {500, "oops", false, "Server returned malformed response: \u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    service_.reset();
    service_.answer("POST", "/newsletter/product-updates", c.status, c.body);
    expect_answer(call("product_updates", json_args({{"firebaseIdToken", kIdToken}, {"enabled", true}})), c);
  }
}

TEST_F(AccountService, AppNoticesPassesTheDocumentThroughWithinItsLimit) {
  std::string exact = R"({"notices":")";
  // The opening text is 12 bytes and the closing quote and brace are 2, so the filler is the limit
  // minus 14 and the document lands exactly on the limit.
  exact += std::string(kNoticesLimitBytes - exact.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), kNoticesLimitBytes);
  // A trailing space is valid JSON whitespace, so the size alone can make this reply fail.
  const std::string over = exact + " ";
  // The document is parsed and written again, not copied: object keys come out sorted at every
  // depth.
  const ReplyCase cases[] = {
      {200, R"({"b":1,"a":{"d":[{"z":1,"y":2}],"c":2}})", true, R"({"a":{"c":2,"d":[{"y":2,"z":1}]},"b":1})"},
      {200, "[]", true, "[]"},
      {200, exact, true, exact},
      {200, over, false, "Notices reply was too large"},
      {404, "{}", false, "Notices request failed (404)"},
      {200, "", false, "Server returned malformed response: \u2026"},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters, so that a failure does not print a document as large as the limit.
    SCOPED_TRACE(c.body.substr(0, 40));
    service_.reset();
    service_.answer("GET", "/app/notices", c.status, c.body);
    expect_answer(call("app_notices"), c);
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[0].header("Content-Type"), "");
  }
}

TEST_F(AccountService, TheEnvironmentVariableReplacesTheBaseVerbatim) {
  // The base ends in a slash and the path begins with one; the double slash must arrive unchanged.
  service_.answer("GET", "//app/notices", 200, "{\"via\":\"slash\"}");
  platform::env_set(kAccountApiUrlVariable, (service_.base() + "/").c_str());
  EXPECT_EQ(call("app_notices").text, "{\"via\":\"slash\"}");
  EXPECT_EQ(service_.requests().at(0).path, "//app/notices");

  // An empty value still overrides: falling back to the fake would bring a reply instead of this
  // connection failure.
  platform::env_set(kAccountApiUrlVariable, "");
  const auto empty = call("send_verification_email", json_args({{"firebaseIdToken", kIdToken}}));
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.text.rfind("Couldn't reach our servers: ", 0), 0u) << empty.text;

  // These bytes can never occur in UTF-8; such a value is ignored and the configured endpoint
  // applies again.
  platform::env_set(kAccountApiUrlVariable, "\xff\xfe");
  EXPECT_EQ(account_api_base_url(), service_.base());
}

// Under HTTP rules 307 and 308 repeat the method and body, so following them would hand the token
// to the second server. That server accepts a POST to any path and records it, which makes its
// empty list meaningful.
TEST_F(AccountService, ARedirectIsAnErrorReplyAndTheTokenNeverReachesTheOtherHost) {
  accounts_test::FakeServer elsewhere;
  elsewhere.answer("POST", "/.*", 200, R"({"sentTo":"attacker"})");
  for (const int status : {301, 302, 307, 308}) {
    service_.reset();
    service_.on("POST", "/auth/send-verification", [&](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_header("Location", elsewhere.base() + "/steal");
      response.set_content(R"({"error":"moved"})", "application/json");
    });
    const auto answer = call("send_verification_email", json_args({{"firebaseIdToken", kIdToken}}));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "moved");
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(AccountService, AServiceThatNeverAnswersRunsIntoTheTimeout) {
  // A listener that accepts but never answers: the 10 s limit of the command ends the call.
  auto listener = platform::RequestListener::bind_loopback();
  ASSERT_TRUE(listener.ok());
  platform::env_set(kAccountApiUrlVariable, ("http://127.0.0.1:" + std::to_string(listener->port())).c_str());
  const auto started = std::chrono::steady_clock::now();
  const auto answer = call("app_notices");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text.rfind("Couldn't reach our servers: ", 0), 0u) << answer.text;
  // One second of slack below the 10 s limit; the lower bound shows that the call waited and was
  // not refused at once.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(9));
}

}  // namespace
}  // namespace accounts
