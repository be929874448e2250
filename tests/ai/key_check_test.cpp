/*
 * Tests the check of a provider API key at two levels: the rule that takes a short reason code
 * from an error body, and the verify_api_key command run against a loopback HTTP server. The
 * fixture points the base address of five providers at that server through environment values, so
 * the command's request lands there. A test sets the next answer, runs the command, then reads
 * back the recorded path and headers. The request handler and the test share the answer and the
 * record under one mutex.
 */
#include "ai/key_check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "platform/env_store.h"
#include "support/command_call.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace ai {
namespace {

using testing_support::call_command;
using testing_support::json_args;

TEST(RefusalReason, TakenFromTheErrorObjectOnlyWhenItLooksLikeACode) {
  struct Case {
    std::string body;
    std::optional<std::string> reason;
  };
  // The letters are all allowed in a code, so this case isolates the length rule.
  const std::string long_reason(61, 'A');
  // The rows show the order of choice. A text reason inside details wins; without one, a text code
  // comes before type, and a numeric code such as 401 is passed over. A text reason that breaks
  // the rules ends the search with an empty result. A message alone yields nothing, which matters
  // because it can quote part of the key.
  const Case cases[] = {
      {R"({"error":{"code":"invalid_api_key","type":"auth"}})", "invalid_api_key"},
      {R"({"error":{"code":401,"type":"authentication_error"}})", "authentication_error"},
      {R"({"error":{"code":400,"status":"INVALID_ARGUMENT","details":[{"@type":"x"},{"reason":"API_KEY_INVALID"}]}})",
       "API_KEY_INVALID"},
      {R"({"error":{"code":"c","details":[{"reason":")" + long_reason + R"("}]}})", std::nullopt},  // no fallback
      {R"({"error":{"code":"c","details":[{"reason":"has space"}]}})", std::nullopt},
      {R"({"error":{"code":"c","details":[{"reason":5}]}})", "c"},  // no text reason: the members decide
      {R"({"error":{"code":"c","details":"x"}})", "c"},
      {R"({"error":{"message":"Incorrect API key provided: sk-abc***xyz"}})", std::nullopt},
      {R"({"error":"invalid_key"})", std::nullopt},
      {R"({"code":"top_level"})", std::nullopt},
      {R"(["error"])", std::nullopt},
      {"<html><body>502 Bad Gateway</body></html>", std::nullopt},
      {"", std::nullopt},
      {R"({"error":{"type":"caf\u00e9"}})", std::nullopt},
      {R"({"error":{"type":"rate.limit-exceeded_1"}})", "rate.limit-exceeded_1"},
      {R"({"error":{"type":""}})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal_reason(c.body), c.reason) << c.body;
  // A body over 65,536 bytes is not examined.
  std::string padded = R"({"error":{"code":"too_big"},"pad":")" + std::string(70000, 'x') + "\"}";
  // The body is valid JSON with an acceptable code, so an empty result here can come only from the
  // size rule.
  EXPECT_EQ(refusal_reason(padded), std::nullopt);
}

// One loopback server for every provider; records the last request's path and headers.
class FakeProviders {
 public:
  FakeProviders() {
    // The pattern matches every path, so a GET to a wrong path is still recorded and shows up as a
    // mismatch in path().
    http_.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::string status_text, body;
      {
        std::lock_guard lock(mutex_);
        path_ = request.path;
        // Cleared for each request, so a header sent to an earlier provider cannot satisfy a later
        // check.
        headers_.clear();
        for (const auto& [name, value] : request.headers) headers_.emplace_back(name, value);
        response.status = status_;
        body = body_;
      }
      if (delay_ > std::chrono::milliseconds(0)) std::this_thread::sleep_for(delay_);
      response.set_content(body, "application/json");
    });
    http_.listen();
    for (const char* provider : {"OPENAI", "GROQ", "OPENROUTER", "CLAUDE", "GEMINI"}) {
      // The base ends in a slash and the expected paths start with one, so the command must join
      // them without doubling it.
      platform::env_set(std::string("REELVANE_") + provider + "_API_BASE", base() + "/");
    }
  }
  ~FakeProviders() {
    for (const char* provider : {"OPENAI", "GROQ", "OPENROUTER", "CLAUDE", "GEMINI"}) {
      // The values outlive the fixture unless removed, and would point later requests at a server
      // that is gone.
      platform::env_unset(std::string("REELVANE_") + provider + "_API_BASE");
    }
  }
  std::string base() const { return http_.base(); }
  // The answer stays in force until the next call, so one call can serve a whole loop over
  // providers.
  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  std::string path() {
    std::lock_guard lock(mutex_);
    return path_;
  }
  // HTTP header names ignore case, so the lookup does too, and the first match wins. An empty
  // optional means the header was absent, which differs from a header sent with an empty value.
  std::optional<std::string> header(const std::string& name) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : headers_) {
      if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return std::nullopt;
  }
  std::vector<std::string> header_names() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [key, value] : headers_) names.push_back(key);
    return names;
  }

  std::chrono::milliseconds delay_{0};

 private:
  std::mutex mutex_;
  int status_ = 200;                                          // guarded by mutex_
  std::string body_ = "{}";                                   // guarded by mutex_
  std::string path_;                                          // guarded by mutex_
  std::vector<std::pair<std::string, std::string>> headers_;  // guarded by mutex_
  testing_support::LoopbackHttp http_;                        // last: stops before the state its handlers use
};

TEST(VerifyApiKey, SendsEachProvidersRequestWithTheTrimmedKey) {
  FakeProviders fake;
  struct Case {
    const char* provider;
    const char* path;
    const char* header;
    const char* value;
  };
  const Case cases[] = {
      {"openai", "/v1/models", "Authorization", "Bearer sk-key"},
      {"groq", "/openai/v1/models", "Authorization", "Bearer sk-key"},
      {"openrouter", "/api/v1/key", "Authorization", "Bearer sk-key"},
      {"claude", "/v1/models", "x-api-key", "sk-key"},
      {"gemini", "/v1beta/models", "x-goog-api-key", "sk-key"},
  };
  // A well-formed code in a 200 body shows that success reports a null reason whatever the body
  // says.
  fake.answer(200, R"({"error":{"code":"ignored_on_success"}})");
  for (const Case& c : cases) {
    auto answer = call_command("verify_api_key", json_args({{"provider", c.provider}, {"key", " sk-key\n"}}));
    ASSERT_TRUE(answer.ok) << c.provider << ": " << answer.text;
    EXPECT_EQ(answer.text, R"({"outcome":"response","http_status":200,"reason":null})") << c.provider;
    EXPECT_EQ(fake.path(), c.path) << c.provider;
    EXPECT_EQ(fake.header(c.header), c.value) << c.provider;
  }
  // The record holds just the newest request, and the last row was gemini, so these are gemini's
  // headers.
  EXPECT_EQ(fake.header("anthropic-version"), std::nullopt);  // only for claude, checked below
  call_command("verify_api_key", json_args({{"provider", "claude"}, {"key", "k"}}));
  EXPECT_EQ(fake.header("anthropic-version"), "2023-06-01");
  // A key of only spaces is sent empty.
  call_command("verify_api_key", json_args({{"provider", "openai"}, {"key", "   "}}));
  auto bearer = fake.header("Authorization");
  ASSERT_TRUE(bearer);
  // Both forms are accepted because whitespace at the end of a header value is not part of it and
  // may be dropped on the way.
  EXPECT_TRUE(*bearer == "Bearer " || *bearer == "Bearer") << *bearer;
}

TEST(VerifyApiKey, ReportsRefusalsWithOnlyTheReasonCode) {
  FakeProviders fake;
  testing_support::TempDir dir;
  // Set before the first request, so the log covers all the refusals below.
  base::set_session_log_path(dir / "session.log");
  const std::string key = "sk-secret-refused-8812";
  // The message echoes the full key. The exact match on the answer text proves that only the code
  // was passed on.
  fake.answer(401, R"({"error":{"message":"Incorrect API key provided: )" + key +
                       R"(","type":"invalid_request_error","code":"invalid_api_key"}})");
  auto answer = call_command("verify_api_key", json_args({{"provider", "openai"}, {"key", key}}));
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, R"({"outcome":"response","http_status":401,"reason":"invalid_api_key"})");
  fake.answer(400, R"({"error":{"code":400,"status":"INVALID_ARGUMENT","details":[{"reason":"API_KEY_INVALID"}]}})");
  answer = call_command("verify_api_key", json_args({{"provider", "gemini"}, {"key", key}}));
  EXPECT_EQ(answer.text, R"({"outcome":"response","http_status":400,"reason":"API_KEY_INVALID"})");
  // A body that is not JSON still counts as a response: the status is kept and the reason is null.
  fake.answer(429, "<html>Too many</html>");
  answer = call_command("verify_api_key", json_args({{"provider", "groq"}, {"key", key}}));
  EXPECT_EQ(answer.text, R"({"outcome":"response","http_status":429,"reason":null})");
  fake.answer(403, R"({"error":{"code":"big"},"pad":")" + std::string(70000, 'x') + "\"}");
  answer = call_command("verify_api_key", json_args({{"provider", "openrouter"}, {"key", key}}));
  EXPECT_EQ(answer.text, R"({"outcome":"response","http_status":403,"reason":null})");
  // A redirect is the answer, never followed with the key.
  fake.answer(302, "{}");
  answer = call_command("verify_api_key", json_args({{"provider", "claude"}, {"key", key}}));
  EXPECT_EQ(answer.text, R"({"outcome":"response","http_status":302,"reason":null})");
  base::clear_session_log_path();
  EXPECT_EQ(testing_support::read_file(dir / "session.log").find(key), std::string::npos);
}

TEST(VerifyApiKey, UnknownProvidersAndUnreachableHosts) {
  // Names are matched exactly, so a capital letter or a leading space is enough to be refused.
  // This fails the command itself, whereas an unreachable host below is a successful command with
  // its own outcome.
  for (const char* provider : {"Gemini", "local", " openai", ""}) {
    auto answer = call_command("verify_api_key", json_args({{"provider", provider}, {"key", "k"}}));
    EXPECT_FALSE(answer.ok) << provider;
    EXPECT_EQ(answer.text, "Unknown provider") << provider;
  }
  // Nothing listens on this port any more.
  int port = 0;
  {
    // Binding to port 0 lets the system pick a free port, and getsockname tells which one. The
    // socket never listens and is closed again, so a connection there is refused at once.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    ::close(probe);
  }
  platform::env_set("REELVANE_OPENAI_API_BASE", "http://127.0.0.1:" + std::to_string(port));
  auto answer = call_command("verify_api_key", json_args({{"provider", "openai"}, {"key", "k"}}));
  // Removed before the assertions, since a fatal one returns from the test and would leave the
  // value set.
  platform::env_unset("REELVANE_OPENAI_API_BASE");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, R"({"outcome":"unreachable","http_status":null,"reason":null})");
}

}  // namespace
}  // namespace ai
