/*
 * These tests check the store that keeps each network's login tokens as one JSON text per
 * credential entry. The save, load and delete calls run against a private Secret Service, while
 * two fixture helpers read and write the raw entries behind their back, so both the stored text
 * and the parsing rules can be pinned exactly. The last part covers a session with no service: one
 * test starts this same binary again under a script, and the child process registers and runs a
 * scenario that the parent does not have.
 */
#include "accounts/token_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/credentials.h"
#include "private_secret_service.h"
#include "support/checkout.h"

namespace accounts {
namespace {

class TokenStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to come before the deletes. A failed ASSERT returns from SetUp at once, so outside
    // the private session no entry of a real keyring is deleted.
    ASSERT_TRUE(accounts_test::inside_private_secret_service());
    ASSERT_TRUE(delete_tiktok_tokens().ok());
    ASSERT_TRUE(delete_youtube_tokens().ok());
    ASSERT_TRUE(delete_instagram_tokens().ok());
  }
  // Writes an entry without going through the save functions, so a test can store text that a save
  // would not produce. The write returns something that tests true on failure, hence ASSERT_FALSE.
  static void put_raw(std::string_view user, const std::string& text) {
    ASSERT_FALSE(platform::write_credential(platform::kAppCredentialService, user, text));
  }
  // Returns the stored text, or nullopt when there is no entry. A read that fails for another
  // reason also gives nullopt, but it is recorded as a test failure, so a broken store is not
  // taken for an empty one.
  static std::optional<std::string> raw(std::string_view user) {
    auto read = platform::read_credential(platform::kAppCredentialService, user);
    if (auto* text = std::get_if<std::string>(&read)) return *text;
    EXPECT_EQ(std::get<platform::CredentialFailure>(read).kind, platform::CredentialFailureKind::NoEntry);
    return std::nullopt;
  }
};

TEST_F(TokenStore, ANetworkNeverConnectedLoadsAsNoneAndDeletesTwice) {
  // A load has two layers: the outer result says whether the read worked, the inner optional
  // whether anything was stored. A network without an entry is a successful load holding nullopt,
  // not an error.
  EXPECT_FALSE(load_tiktok_tokens()->has_value());
  EXPECT_FALSE(load_youtube_tokens()->has_value());
  EXPECT_FALSE(load_instagram_tokens()->has_value());
  EXPECT_TRUE(delete_youtube_tokens().ok());
  EXPECT_TRUE(delete_youtube_tokens().ok());
}

TEST_F(TokenStore, RecordsRoundTripAsCompactTextInTableOrder) {
  // The values stress the writer: embedded quotes that need escaping, a negative expiry, a
  // two-byte UTF-8 character and an empty username.
  const TiktokTokens tiktok{"at \"q\"", "rt", -1, "open", "Name \xC3\xA9", "", "https://a/x.png"};
  // The expiry is the largest signed 64-bit value. A detour through a double would round it, and
  // both the reload and the text comparison would fail.
  const YoutubeTokens youtube{"at", "rt", 9223372036854775807, "UC1", "Chan"};
  const InstagramTokens instagram{"ig", 1700000000, "178", "me"};
  ASSERT_TRUE(save_tiktok_tokens(tiktok).ok());
  ASSERT_TRUE(save_youtube_tokens(youtube).ok());
  ASSERT_TRUE(save_instagram_tokens(instagram).ok());
  EXPECT_EQ(load_tiktok_tokens()->value(), tiktok);
  EXPECT_EQ(load_youtube_tokens()->value(), youtube);
  EXPECT_EQ(load_instagram_tokens()->value(), instagram);
  // Comparing whole strings fixes the key order, the absence of spaces, UTF-8 written unescaped,
  // and the empty username written as "" instead of being left out.
  EXPECT_EQ(raw("tiktok"),
            "{\"access_token\":\"at \\\"q\\\"\",\"refresh_token\":\"rt\",\"expires_at\":-1,\"open_id\":\"open\","
            "\"display_name\":\"Name \xC3\xA9\",\"username\":\"\",\"avatar_url\":\"https://a/x.png\"}");
  EXPECT_EQ(raw("youtube"),
            "{\"access_token\":\"at\",\"refresh_token\":\"rt\",\"expires_at\":9223372036854775807,"
            "\"channel_id\":\"UC1\",\"channel_title\":\"Chan\"}");
  EXPECT_EQ(raw("instagram"),
            "{\"access_token\":\"ig\",\"expires_at\":1700000000,\"ig_user_id\":\"178\",\"username\":\"me\"}");
  // The entries are independent: deleting one network must leave the others loadable.
  ASSERT_TRUE(delete_youtube_tokens().ok());
  EXPECT_FALSE(raw("youtube").has_value());
  EXPECT_TRUE(load_tiktok_tokens()->has_value());
}

TEST_F(TokenStore, StoredTextsAreReadByTheRecordRules) {
  // Closes the JSON object, so each case below supplies the opening brace and the fields up to a
  // trailing comma.
  const std::string yt_tail = R"("channel_id":"c","channel_title":"t"})";
  const struct {
    std::string text;
    std::string error;  // "" = loads; else the start of the error text
  } cases[] = {
      {" \n\t{\"access_token\":\"a\",\"refresh_token\":\"r\",\"expires_at\":-1," + yt_tail + "\r\n ", ""},
      {R"({"x":[1,{"y":null}],"access_token":"a","refresh_token":"r","expires_at":5,"x":2,)" + yt_tail, ""},
      {R"({"access_token":"a","refresh_token":"r","expires_at":5,)" + yt_tail + "x", "deserialize tokens: "},
      {R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_at":5,)" + yt_tail,
       "deserialize tokens: duplicate field `access_token`"},
      {R"({"refresh_token":"r","expires_at":5,)" + yt_tail, "deserialize tokens: missing field `access_token`"},
      {"{}", "deserialize tokens: missing field `access_token`"},
      {R"({"access_token":null,"refresh_token":"r","expires_at":5,)" + yt_tail, "deserialize tokens: invalid type"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":1.5,)" + yt_tail, "deserialize tokens: "},
      {R"({"access_token":"a","refresh_token":"r","expires_at":1e9,)" + yt_tail, "deserialize tokens: "},
      {R"({"access_token":"a","refresh_token":"r","expires_at":"5",)" + yt_tail, "deserialize tokens: invalid type"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":null,)" + yt_tail, "deserialize tokens: invalid type"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":9223372036854775808,)" + yt_tail,
       "deserialize tokens: "},
      // A stored text that is a bare string: the value (it may be a token) is never repeated.
      {"\"at-SECRET\"", "deserialize tokens: invalid type: string \"\u2026\", expected struct YoutubeTokens"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    put_raw("youtube", c.text);
    const auto loaded = load_youtube_tokens();
    if (c.error.empty()) {
      ASSERT_TRUE(loaded.ok()) << loaded.error();
      EXPECT_EQ(loaded->value().channel_title, "t");
    } else {
      ASSERT_FALSE(loaded.ok());
      // rfind with position 0 can match only at the start, so a result of 0 means the error begins
      // with the expected text; the parser's further detail may follow.
      EXPECT_EQ(loaded.error().rfind(c.error, 0), 0u) << loaded.error();
      EXPECT_EQ(raw("youtube"), c.text);  // a failed load leaves the entry as it was
    }
  }
  // An unreadable entry is still removed by delete; an extra key is dropped by the next save.
  ASSERT_TRUE(delete_youtube_tokens().ok());
  EXPECT_FALSE(raw("youtube").has_value());
  // This record has no username key and one unknown key. The load accepts both, giving an empty
  // username, and the save that follows writes the username key and omits "extra".
  put_raw("tiktok", R"({"access_token":"a","refresh_token":"r","expires_at":1,"open_id":"o","display_name":"d",)"
                    R"("avatar_url":"","extra":true})");
  const auto tiktok = load_tiktok_tokens();
  ASSERT_TRUE(tiktok.ok()) << tiktok.error();
  EXPECT_EQ(tiktok->value().username, "");
  ASSERT_TRUE(save_tiktok_tokens(tiktok->value()).ok());
  EXPECT_EQ(raw("tiktok")->find("extra"), std::string::npos);
  EXPECT_NE(raw("tiktok")->find("\"username\":\"\""), std::string::npos);
  put_raw("tiktok", R"({"username":"u"})");
  EXPECT_EQ(load_tiktok_tokens().error().rfind("deserialize tokens: missing field `access_token`", 0), 0u);
}

TEST_F(TokenStore, TheTiktokStatusCopiesTheProfileAndGivesAnEmptyUsernameNoValue) {
  const TiktokTokens empty{"a", "r", 1, "", "", "", ""};
  // Only the username turns from empty into nullopt. The empty open_id, display name and avatar
  // stay present as empty strings.
  EXPECT_EQ(tiktok_status_from_tokens(empty), (TiktokStatus{true, "", "", std::nullopt, ""}));
  const TiktokTokens full{"a", "r", 1, "open", "Name", "user", "https://a/p.png"};
  EXPECT_EQ(tiktok_status_from_tokens(full), (TiktokStatus{true, "open", "Name", "user", "https://a/p.png"}));
  EXPECT_EQ(model::write_json(TiktokStatus{}).value(),
            R"({"connected":false,"open_id":null,"display_name":null,"username":null,"avatar_url":null})");
}

// Without a Secret Service on the bus every operation fails with the init text (run under secret_service.sh
// "none" by the test below; registered only there).
void every_operation_fails_without_a_service() {
  const std::string init = "keyring init failed: Couldn't access platform secure storage: ";
  // Prints the full text on a mismatch, since only its beginning is fixed.
  const auto starts = [&](const std::string& text) { EXPECT_EQ(text.rfind(init, 0), 0u) << text; };
  starts(load_youtube_tokens().error());
  starts(save_youtube_tokens({"at-SECRET", "rt-SECRET", 1, "c", "t"}).error());
  starts(delete_youtube_tokens().error());
  starts(load_instagram_tokens().error());
  starts(save_tiktok_tokens({"at-SECRET", "rt-SECRET", 1, "o", "d", "u", "a"}).error());
  // The tokens handed to a failing save must not leak into its error text.
  EXPECT_EQ(save_youtube_tokens({"at-SECRET", "rt", 1, "c", "t"}).error().find("SECRET"), std::string::npos);
}

TEST_F(TokenStore, WithoutASecretServiceEveryOperationFailsWithTheInitText) {
  // Resolves the running test binary, so the child process runs the same build.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Sets the session variable to "none" for the child, which makes the static initializer at the
  // end register the scenario. Stderr is merged into the pipe so that a failure message can show
  // all of the child's output.
  const std::string command = std::string(accounts_test::kSecretSessionVariable) + "=none '" +
                              testing_support::source_dir() + "/tests/support/secret_service.sh' none '" + self +
                              "' --gtest_filter='NoSecretService.*' 2>&1";
  // The smart pointer closes the pipe on an early exit. The normal path releases it and calls
  // pclose directly, because the exit status is needed.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string output;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) output.append(buffer, got);
  const int status = ::pclose(pipe.release());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // The exit status alone is not enough: a googletest run whose filter matches no test also exits
  // with 0.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// Derives from the plain googletest class because TokenStore::SetUp demands a working service and
// would fail before the body ran.
class NoServiceScenario : public ::testing::Test {
 public:
  void TestBody() override { every_operation_fails_without_a_service(); }
};

// Runs during static initialization, before main starts the tests, which is when the registration
// has to happen. Unless the variable is set to "none", nothing is registered and an ordinary run
// does not see the scenario.
const bool kNoServiceRegistered = [] {
  const char* session = std::getenv(accounts_test::kSecretSessionVariable);
  if (session == nullptr || std::string(session) != "none") return false;
  ::testing::RegisterTest("NoSecretService", "EveryOperationFails", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> ::testing::Test* { return new NoServiceScenario; });
  return true;
}();

}  // namespace
}  // namespace accounts
