// The provider key commands against a real Secret Service: gnome-keyring on a private D-Bus session bus
// (tests/support/secret_service.sh), and the same commands on a bus where nothing serves it. Each scenario runs
// in a fresh copy of this test program under that script, because the Secret Service client binds to the
// session bus it first meets; the scenario tests register themselves only inside that copy.
#include "ai/api_keys.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "base/log.h"
#include "platform/credentials.h"
#include "support/command_call.h"
#include "support/secret_scenario.h"

namespace ai {
namespace {

using model::JsonValue;
using testing_support::call_command;
using testing_support::json_args;

// Used by the keyring scenarios and by the one without a service: both expect this text, because
// the provider id is checked before the keyring is reached.
const std::string kUnknownOpenAi =
    "Unknown provider 'OpenAI'. Expected one of: openai, claude, gemini, groq, openrouter";

core::CommandAnswer call(const char* name, std::initializer_list<std::pair<const char*, JsonValue>> args = {}) {
  return call_command(name, json_args(args));
}

// The refused ids differ from a real one by letter case or by one space at either end, so a lookup
// that trimmed or folded case would fail here. The error must quote the id as given: "openai "
// keeps its space inside the quotes.
TEST(ApiKeyProviders, OnlyTheFiveIdsExactly) {
  for (const char* id : {"openai", "claude", "gemini", "groq", "openrouter"}) EXPECT_TRUE(validate_provider(id)) << id;
  for (const char* id : {"OpenAI", " openai", "openai ", "local", ""}) {
    auto result = validate_provider(id);
    ASSERT_FALSE(result) << id;
    EXPECT_EQ(result.error(),
              "Unknown provider '" + std::string(id) + "'. Expected one of: openai, claude, gemini, groq, openrouter");
  }
}

using testing_support::run_secret_scenario;

TEST(ApiKeyCommands, RoundTripThroughARealSecretService) {
  auto [status, output] = run_secret_scenario("keyring", "SecretServiceKeyring.*");
  EXPECT_EQ(status, 0) << output;
  // GoogleTest also exits with 0 when a filter matches no test, so the status alone would not show
  // that the scenarios ran. The 4 is the number of rows in keyring_entries below; change both
  // together.
  EXPECT_NE(output.find("[  PASSED  ] 4 tests"), std::string::npos) << output;
}

TEST(ApiKeyCommands, AnswerWithinTheirTimeLimitAndHoldUpNoOtherCommandWhenTheKeyringNeverAnswers) {
  auto [status, output] = run_secret_scenario("silent", "SecretServiceSilent.*");
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(ApiKeyCommands, FailWithTheirOwnTextsWithoutASecretService) {
  // The word "none" is not compared anywhere in this file: kScenariosRegistered takes its last
  // branch for a value that is neither "keyring" nor "silent". The test filter names the suite
  // registered there.
  auto [status, output] = run_secret_scenario("none", "SecretServiceNone.*");
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// ---- Scenarios, registered only inside secret_service.sh ---------------------------------------------------

void keyring_round_trip() {
  // Nothing stored yet: five providers, none with a key; loading gives null.
  auto listed = call("list_api_key_providers");
  // ASSERT_ macros return from the enclosing function, so the scenario bodies return void, and a
  // failed one skips the rest of its scenario.
  ASSERT_TRUE(listed.ok) << listed.text;
  // The whole text is compared, so the order of the providers, the order of the two fields and the
  // absence of spaces are all part of what the page receives.
  EXPECT_EQ(listed.text, R"([{"provider":"openai","has_key":false},{"provider":"claude","has_key":false},)"
                         R"({"provider":"gemini","has_key":false},{"provider":"groq","has_key":false},)"
                         R"({"provider":"openrouter","has_key":false}])");
  auto loaded = call("load_api_key", {{"provider", "groq"}});
  // A provider without a key is an ordinary answer, not an error: ok is true and the text is the
  // JSON null.
  EXPECT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.text, "null");

  // A key with a trailing space is kept exactly; a second save replaces the first.
  ASSERT_TRUE(call("save_api_key", {{"provider", "groq"}, {"key", "gsk-first"}}).ok);
  // The accented letters take two bytes each in UTF-8, so this also shows that text beyond ASCII
  // comes back unchanged, along with the space at the end.
  auto saved = call("save_api_key", {{"provider", "groq"}, {"key", "gsk-\u00e9t\u00e9 "}});
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(saved.text, "null");
  loaded = call("load_api_key", {{"provider", "groq"}});
  EXPECT_TRUE(loaded.ok);
  // Answers are JSON text, hence the quotes around the key.
  EXPECT_EQ(loaded.text, "\"gsk-\u00e9t\u00e9 \"");
  ASSERT_TRUE(call("save_api_key", {{"provider", "openrouter"}, {"key", "or-key"}}).ok);
  listed = call("list_api_key_providers");
  EXPECT_EQ(listed.text, R"([{"provider":"openai","has_key":false},{"provider":"claude","has_key":false},)"
                         R"({"provider":"gemini","has_key":false},{"provider":"groq","has_key":true},)"
                         R"({"provider":"openrouter","has_key":true}])");
  // The key is really in the Secret Service, under service "reelvane" and the provider's id.
  auto stored = platform::read_credential("reelvane", "openrouter");
  ASSERT_TRUE(std::holds_alternative<std::string>(stored));
  EXPECT_EQ(std::get<std::string>(stored), "or-key");

  // Deleting twice succeeds twice.
  for (int round = 0; round < 2; ++round) {
    // The second round finds no entry left, and must still answer ok with null.
    auto deleted = call("delete_api_key", {{"provider", "groq"}});
    EXPECT_TRUE(deleted.ok) << deleted.text;
    EXPECT_EQ(deleted.text, "null");
  }
  EXPECT_EQ(call("load_api_key", {{"provider", "groq"}}).text, "null");
}

// Covers input refused before anything is stored. The second case is wrong in two ways, an unknown
// provider and an empty key, and its expected text fixes which check wins.
void keyring_refusals() {
  struct Case {
    const char* command;
    std::vector<std::pair<const char*, JsonValue>> args;
    std::string error;
  };
  const Case cases[] = {
      {"load_api_key", {{"provider", "OpenAI"}}, kUnknownOpenAi},
      {"save_api_key", {{"provider", "OpenAI"}, {"key", ""}}, kUnknownOpenAi},  // provider checked first
      {"save_api_key", {{"provider", "openai"}, {"key", " \t\n "}}, "API key is empty"},
      {"delete_api_key",
       {{"provider", "local"}},
       "Unknown provider 'local'. Expected one of: openai, claude, gemini, groq, openrouter"},
  };
  for (const Case& c : cases) {
    // The arguments are built entry by entry because call() takes an initializer list, which
    // cannot be made from a vector at run time.
    JsonValue args = JsonValue::object();
    for (const auto& [key, value] : c.args) args.set(key, value);
    auto answer = call_command(c.command, args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.text, c.error) << c.command;
  }
  // openai was the valid provider in the blank-key case above, so a save that stored the key
  // before checking it would show here.
  EXPECT_EQ(call("load_api_key", {{"provider", "openai"}}).text, "null");  // nothing was stored
}

void keyring_unreadable_entry() {
  // A secret that is not text: has_key false in the list (and a line on standard error), load fails.
  ASSERT_FALSE(platform::write_credential_bytes_for_test("reelvane", "claude", "\xff\xfe\x00key"));
  auto loaded = call("load_api_key", {{"provider", "claude"}});
  EXPECT_FALSE(loaded.ok);
  EXPECT_EQ(loaded.text, "keyring read failed: Data is not UTF-8 encoded");
  // Capturing starts just before the listing and ends just after it, ahead of the next ASSERT, so
  // an early return cannot leave standard error redirected.
  testing::internal::CaptureStderr();
  auto listed = call("list_api_key_providers");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(listed.ok);
  EXPECT_NE(listed.text.find(R"({"provider":"claude","has_key":false})"), std::string::npos) << listed.text;
  EXPECT_NE(err.find("[api_keys] probe failed for claude: Data is not UTF-8 encoded"), std::string::npos) << err;
  // An entry that cannot be read can still be deleted. This also empties the slot again, since the
  // keyring scenarios run in one process against the same keyring.
  EXPECT_TRUE(call("delete_api_key", {{"provider", "claude"}}).ok);
}

void keyring_key_never_logged() {
  const std::string dir = ::testing::TempDir() + "/rv-keys-log";
  std::filesystem::create_directories(dir);
  base::set_session_log_path(dir + "/session.log");
  const std::string key = "sk-never-in-a-log-5519";
  ASSERT_TRUE(call("save_api_key", {{"provider", "openai"}, {"key", key}}).ok);
  EXPECT_EQ(call("load_api_key", {{"provider", "openai"}}).text, "\"" + key + "\"");
  call("list_api_key_providers");
  call("delete_api_key", {{"provider", "openai"}});
  // The session log is switched off before the file is read back, after the save, load, list and
  // delete have all had their chance to write to it.
  base::clear_session_log_path();
  std::ifstream in(dir + "/session.log");
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_EQ(log.str().find(key), std::string::npos) << log.str();
}

void no_service() {
  // Only the start of each error is compared, with rfind(text, 0) == 0, because what follows the
  // last colon is left open here.
  const std::string unreachable = "keyring init failed: Couldn't access platform secure storage: ";
  auto answer = call("load_api_key", {{"provider", "openai"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text.rfind(unreachable, 0), 0u) << answer.text;
  answer = call("save_api_key", {{"provider", "openai"}, {"key", "sk-x"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text.rfind(unreachable, 0), 0u) << answer.text;
  // The error of a failed save must not repeat the key it was given.
  EXPECT_EQ(answer.text.find("sk-x"), std::string::npos);
  answer = call("delete_api_key", {{"provider", "openai"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text.rfind(unreachable, 0), 0u) << answer.text;
  // Without a service the whole list fails. That differs from a single unreadable entry, which
  // leaves the list ok and shows has_key false for that provider.
  answer = call("list_api_key_providers");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text.rfind(unreachable, 0), 0u) << answer.text;
  // The provider is still checked first.
  EXPECT_EQ(call("load_api_key", {{"provider", "OpenAI"}}).text, kUnknownOpenAi);
}

// Seconds are passed as text because the message prints them without padding: a limit of 3 s reads
// "3" and one of 500 ms reads "0.5".
std::string timed_out(const std::string& prefix, std::string_view seconds) {
  return prefix + "Couldn't access platform secure storage: the keyring did not answer within " + std::string(seconds) +
         " seconds. Unlock it (or start it) and try again.";
}

void silent_service() {
  // A save is under way while the keyring says nothing; a cancel (a synchronous command) is answered meanwhile,
  // long before the save's limit passes. The limits are what is tested here, so they are short and fixed.
  platform::set_credential_time_limit_for_test(std::chrono::seconds(3));
  // The promise is shared with the respond callback, so it still exists if an ASSERT returns from
  // this function before the save has answered.
  auto promise = std::make_shared<std::promise<core::CommandAnswer>>();
  auto saved = promise->get_future();
  core::CommandCall save;
  save.name = "save_api_key";
  save.args = json_args({{"provider", "openai"}, {"key", "sk-silent"}});
  save.caller = core::CallerKind::AppTopLevelPage;
  save.respond = [promise](core::CommandAnswer answer) { promise->set_value(std::move(answer)); };
  ASSERT_TRUE(testing_support::call_command("cancel_clip_finding").ok);  // the table is registered
  // The save goes straight to invoke_handler because call_command hands back the answer and so
  // would wait for it, leaving no moment to send the cancel.
  core::invoke_handler(std::move(save));
  const auto cancelled = testing_support::call_command("cancel_clip_finding");
  EXPECT_TRUE(cancelled.ok) << cancelled.text;
  // A wait of zero only polls. "timeout" means the save is still pending, which proves that the
  // cancel was answered first.
  EXPECT_EQ(saved.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the cancel waited for the save";
  // The ceiling is far above the 3 s limit so that a slow machine does not fail the test; without
  // it, get() below could block forever.
  ASSERT_EQ(saved.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "the save never answered";
  const core::CommandAnswer answer = saved.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, timed_out("keyring init failed: ", "3"));
  EXPECT_EQ(answer.text.find("sk-silent"), std::string::npos);

  // Every key command ends with the same clear text.
  platform::set_credential_time_limit_for_test(std::chrono::milliseconds(500));
  for (const char* command : {"load_api_key", "delete_api_key"}) {
    const auto other = call(command, {{"provider", "groq"}});
    EXPECT_FALSE(other.ok) << command;
    EXPECT_EQ(other.text, timed_out("keyring init failed: ", "0.5")) << command;
  }
  const auto listed = call("list_api_key_providers");
  EXPECT_FALSE(listed.ok);
  EXPECT_EQ(listed.text, timed_out("keyring init failed: ", "0.5"));
}

// Turns a plain function into a GoogleTest test, so that scenarios can be registered at run time
// instead of with the TEST macro, which would register them in every run.
class Scenario : public testing::Test {
 public:
  explicit Scenario(void (*body)()) : body_(body) {}
  void TestBody() override { body_(); }

 private:
  void (*body_)();
};

// The initializer runs for its effect: it registers the scenarios during static initialization,
// and RegisterTest has to be called before RUN_ALL_TESTS.
const bool kScenariosRegistered = [] {
  const char* scenario = std::getenv(testing_support::kSecretScenarioVariable);
  // In an ordinary run the variable is unset and no scenario is registered, so these tests do not
  // touch the keyring of the user's own session.
  if (scenario == nullptr) return false;
  struct Entry {
    const char* suite;
    const char* name;
    void (*body)();
  };
  const bool keyring = std::string(scenario) == "keyring";
  const Entry keyring_entries[] = {{"SecretServiceKeyring", "RoundTrip", keyring_round_trip},
                                   {"SecretServiceKeyring", "Refusals", keyring_refusals},
                                   {"SecretServiceKeyring", "UnreadableEntry", keyring_unreadable_entry},
                                   {"SecretServiceKeyring", "KeyNeverLogged", keyring_key_never_logged}};
  const Entry none_entries[] = {{"SecretServiceNone", "EveryCommandFails", no_service}};
  const Entry silent_entries[] = {{"SecretServiceSilent", "CommandsAnswerInTime", silent_service}};
  auto add = [](const Entry& entry) {
    // The two null arguments are the type and value parameters, which these tests lack. GoogleTest
    // calls the factory when the test is due and deletes the object afterwards; the factory
    // returns testing::Test* because tests of one suite must share a fixture type.
    testing::RegisterTest(entry.suite, entry.name, nullptr, nullptr, __FILE__, __LINE__,
                          [body = entry.body]() -> testing::Test* { return new Scenario(body); });
  };
  if (keyring) {
    for (const Entry& entry : keyring_entries) add(entry);
  } else if (std::string(scenario) == "silent") {
    for (const Entry& entry : silent_entries) add(entry);
  } else {
    for (const Entry& entry : none_entries) add(entry);
  }
  return true;
}();

}  // namespace
}  // namespace ai
