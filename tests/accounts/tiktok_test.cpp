// TikTok: token refresh, connection, status repair, disconnect and direct post against a fake TikTok on
// 127.0.0.1 (token, user-info and post-init endpoints, its authorization page together with the maker's
// redirect page) and a fake upload host that hashes what it receives as it arrives. The suites that store
// tokens run on the private Secret Service of the token-store suites (private_secret_service.cpp); those that
// must not touch the store run where nothing serves one (secret_service.sh none), so any look-up would show
// in their texts.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "accounts/oauth_helpers.h"
#include "accounts/redaction.h"
#include "accounts/settings.h"
#include "accounts/tiktok_connection.h"
#include "accounts/tiktok_post.h"
#include "accounts/tiktok_refresh.h"
#include "accounts/token_store.h"
#include "accounts_test_support.h"
#include "core/cancel_flags.h"
#include "model/json_reader.h"
#include "private_secret_service.h"
#include "support/secret_scenario.h"
#include "support/temp_dir.h"

namespace accounts_test {
namespace {

using accounts::TiktokTokens;
using testing_support::TempDir;

// The time shown by the fixed clock. Expiry times are written relative to it, so kNow + 60 reads
// as "60 seconds left" and results can be compared exactly.
constexpr std::int64_t kNow = 1'800'000'000;
// The extremes are used to show that expiry arithmetic saturates and does not wrap around.
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
// Stand for the tokens handed out by a refresh. They differ from the stored ones, so a test can
// tell which token was used, and expect_no_token looks for both in every answer and in the printed
// text.
const std::string kNewAccess = "tiktok-new-access-SECRET-91ab07";
const std::string kNewRefresh = "tiktok-new-refresh-SECRET-5e27d4";
// An address for cases that expect the request itself to fail, with no HTTP status at all.
const std::string kClosedBase = "http://127.0.0.1:1";

// Writes the high four bits first: the byte 0xAB gives 10 and 11, hence "ab".
std::string hex(const unsigned char* bytes, unsigned length) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// SHA-256 of a file, read in chunks.
std::string file_sha256(const std::filesystem::path& path) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::ifstream in(path, std::ios::binary);
  // One 64 KiB buffer serves the whole file, so hashing a clip of 64 MiB costs no more memory than
  // a small one.
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read is usually short, so only gcount() bytes may be hashed; the rest of the buffer
    // still holds the previous chunk. A file of 100,000 bytes is read as 65,536 and 34,464, and
    // the short read sets the stream's fail state, which ends the loop.
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return hex(digest, length);
}

// The upload host: takes PUTs to /upload, hashing the body as it streams in (nothing is kept whole), and
// answers with the chosen reply.
class UploadSink {
 public:
  // What one upload looked like from the host's side. The body is kept only as its length and
  // hash.
  struct Received {
    std::string content_type, content_length, content_range, authorization, sha256;
    // Counted separately because get_header_value returns a single value and would hide a header
    // that was sent twice.
    std::size_t content_length_headers = 0;
    std::uint64_t bytes = 0;
  };

  UploadSink() {
    // Registered with a ContentReader, so the body is handed over in pieces and not collected in
    // the request first. The upload test that measures this process's memory depends on it, since
    // the host runs in the same process.
    http_.server().Put("/upload", [this](const httplib::Request& request, httplib::Response& response,
                                         const httplib::ContentReader& read) {
      std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
      EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
      Received got;
      read([&](const char* data, size_t length) {
        EVP_DigestUpdate(context.get(), data, length);
        got.bytes += length;
        // Returning true asks for the next piece; false would abort the transfer.
        return true;
      });
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned length = 0;
      EVP_DigestFinal_ex(context.get(), digest, &length);
      got.sha256 = hex(digest, length);
      got.content_type = request.get_header_value("Content-Type");
      got.content_length = request.get_header_value("Content-Length");
      got.content_length_headers = request.get_header_value_count("Content-Length");
      got.content_range = request.get_header_value("Content-Range");
      got.authorization = request.get_header_value("Authorization");
      // Taken only after the body has been read, so a slow upload does not block reply_with or
      // received on the test's thread.
      std::lock_guard lock(mutex_);
      // Stored before the handler returns and the answer goes out. Once the client has its reply,
      // received() already includes that upload.
      received_.push_back(got);
      response.status = status_;
      response.set_content(body_, "text/plain");
    });
    // Starts listening after the handler is in place, so no request can arrive before there is
    // something to answer it.
    http_.listen();
  }
  std::string url() const { return http_.base() + "/upload"; }
  // Stays in force for later uploads until it is called again; status and body change together
  // under the lock.
  void reply_with(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  // Returns a copy, which the test can examine while the server thread goes on appending.
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  std::mutex mutex_;
  int status_ = 200;                    // guarded by mutex_
  std::string body_ = "{}";             // guarded by mutex_
  std::vector<Received> received_;      // guarded by mutex_
  testing_support::LoopbackHttp http_;  // last: stops before the state its handler uses
};

// expires_in is text and is pasted without quotes, which lets a test send "-5" or "86400.0" as a
// JSON number. Nothing is escaped here, so the other arguments must already be valid inside a JSON
// string.
std::string token_json(const std::string& access, const std::string& refresh, const std::string& open_id,
                       const std::string& expires_in) {
  return R"({"access_token":")" + access + R"(","refresh_token":")" + refresh + R"(","open_id":")" + open_id +
         R"(","expires_in":)" + expires_in + R"(,"scope":"user.info.basic","token_type":"Bearer"})";
}

// The open_id here is "o" while the token replies use "open-1". Tests that expect "open-1" in the
// store thereby show that the stored id comes from the token reply and not from the profile. As in
// token_json, names must be passed already escaped.
std::string user_json(const std::string& display_name, const std::string& username, const std::string& avatar) {
  return R"({"data":{"user":{"open_id":"o","union_id":"u","display_name":")" + display_name + R"(","username":")" +
         username + R"(","avatar_url":")" + avatar + R"("}},"error":{"code":"ok"}})";
}

// A complete stored record of which only the expiry and the user name vary. An empty user name
// makes it the kind of record that the status command tries to repair.
TiktokTokens stored_tokens(std::int64_t expires_at, std::string username = "ada.l") {
  return TiktokTokens{
      kAccessToken, kRefreshToken, expires_at, "open-1", "Ada", std::move(username), "https://cdn.example/a.jpg"};
}

// Points the subsystem at the fakes with a fixed clock; gathers what was printed and checks it for secrets.
class TiktokTest : public ::testing::Test {
 protected:
  // Endpoints and clock are process-wide settings, so they are set before each test and put back
  // in TearDown. Both the API and the authorization page lead to the same fake server.
  void SetUp() override {
    accounts::Endpoints fakes = accounts::default_endpoints();
    fakes.tiktok_api = tiktok_.base();
    fakes.tiktok_authorize = tiktok_.base() + "/v2/auth/authorize/";
    fakes.redirect_pages = "https://maker.example";
    accounts::set_endpoints(fakes);
    now_ = kNow;
    // The clock reads now_ at each call, so a test can move time on in the middle of a request by
    // storing a new value.
    accounts::set_unix_clock([this] { return static_cast<std::uint64_t>(now_.load()); });
    ::testing::internal::CaptureStderr();
  }
  // Everything printed during the test is searched for tokens here, including what take_stderr
  // already handed out. The clock is reset because its lambda holds a pointer to this fixture,
  // which is about to be destroyed.
  void TearDown() override {
    printed_ += ::testing::internal::GetCapturedStderr();
    expect_no_token(printed_);
    accounts::set_unix_clock(nullptr);
    accounts::set_endpoints(accounts::default_endpoints());
  }

  // Adds the two refresh tokens of this file to the secrets that expect_no_secret looks for.
  static void expect_no_token(const std::string& text) {
    expect_no_secret(text);
    for (const auto& secret : {kNewAccess, kNewRefresh}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << "secret leaked: " << text;
    }
  }

  // What was printed since the last call.
  std::string take_stderr() {
    // Reading the capture ends it, so the text is kept in printed_ for the final check and a new
    // capture begins. Without the restart, later output would escape both this function and
    // TearDown.
    std::string got = ::testing::internal::GetCapturedStderr();
    printed_ += got;
    ::testing::internal::CaptureStderr();
    return got;
  }

  // Every command of these tests goes through here, so each answer text, success or error, is also
  // checked for tokens.
  core::CommandAnswer call(const std::string& name, model::JsonValue args = model::JsonValue::object()) {
    core::CommandAnswer answer = testing_support::call_command(name, std::move(args));
    expect_no_token(answer.text);
    return answer;
  }
  core::CommandAnswer post(const std::filesystem::path& clip, const std::string& caption = "Clip") {
    return call("post_to_tiktok", testing_support::json_args({{"videoPath", clip.string()}, {"caption", caption}}));
  }

  // Changes the API base alone; the authorization page stays where it was. With a closed address
  // the browser step still works and only the API calls fail.
  void set_api(const std::string& base) {
    accounts::Endpoints changed = accounts::endpoints();
    changed.tiktok_api = base;
    accounts::set_endpoints(changed);
  }

  // TikTok's authorization page and the maker's /oauth/tiktok page in one: sends the browser on to the loopback
  // port carried in the state with the authorization reply's query. Refuses a redirect_uri other than the
  // maker's page.
  void serve_authorize(const std::string& code, const std::string& error = {}) {
    // The error and the code are each left out when empty, so one function serves the granted and
    // the refused connect. The state is passed back exactly as it came, since the receiver
    // compares it with the one it issued.
    tiktok_.on("GET", "/v2/auth/authorize/",
               [code, error](const httplib::Request& request, httplib::Response& response) {
                 // Answers 400 without a redirect, so a wrong redirect_uri shows up as a connect
                 // that does not complete.
                 if (request.get_param_value("redirect_uri") != "https://maker.example/oauth/tiktok") {
                   response.status = 400;
                   return;
                 }
                 const std::string state = request.get_param_value("state");
                 auto decoded = accounts::base64url_decode(state);
                 std::smatch port;
                 // A named string is required: the match in port refers to positions inside it and
                 // is read further down. A state that can't be decoded gives an empty text, hence
                 // no match and an empty port.
                 const std::string json = decoded.ok() ? *decoded : std::string();
                 std::regex_search(json, port, std::regex("\"port\":([0-9]+)"));
                 accounts::QueryPairs pairs;
                 if (!error.empty()) pairs.push_back({"error", error});
                 if (!code.empty()) pairs.push_back({"code", code});
                 pairs.push_back({"state", state});
                 response.status = 302;
                 response.set_header("Location",
                                     "http://127.0.0.1:" + port[1].str() + "/?" + accounts::encode_query_pairs(pairs));
               });
  }
  void serve_token(int status, const std::string& body, const std::string& type = "application/json") {
    tiktok_.answer("POST", "/v2/oauth/token/", status, body, type);
  }
  void serve_user(int status, const std::string& body) { tiktok_.answer("GET", "/v2/user/info/", status, body); }
  void serve_init(int status, const std::string& body) {
    tiktok_.answer("POST", "/v2/post/publish/video/init/", status, body);
  }
  // Keeps the order in which the fake lists its requests, so index 0 is the first one for that
  // path. An empty result is how tests show that a step was never reached.
  std::vector<Recorded> requests_to(const std::string& path) {
    std::vector<Recorded> found;
    for (auto& request : tiktok_.requests()) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }

  FakeServer tiktok_;
  // Atomic because a handler on the fake's server thread moves the time while the code under test
  // reads it.
  std::atomic<std::int64_t> now_{kNow};
  std::string printed_;
};

std::filesystem::path write_bytes(const TempDir& dir, const std::string& name, const std::string& bytes) {
  testing_support::write_file(dir / name, bytes);
  return dir / name;
}

// Creates an empty file and extends it to the wanted size without writing data; it reads as zeros.
// This gives clips of 64 MiB and more at little cost in time or, on file systems with sparse
// files, in disk space.
std::filesystem::path sparse_file(const TempDir& dir, const std::string& name, std::uint64_t size) {
  std::filesystem::path path = dir / name;
  { std::ofstream create(path, std::ios::binary); }
  // The block above has closed the stream, so nothing is still open for writing when the size
  // changes.
  std::filesystem::resize_file(path, size);
  return path;
}

// ---- without a credential store ----------------------------------------------------------------------------

TEST(TiktokRedaction, MasksTokenMembersAndKnownValuesOnly) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // A token member is masked by its name, and only when its value is a string: the number 5 stays,
  // and "access_token" as a value is no member. An escaped quote does not end a value, and a value
  // cut off in the middle is masked to the end of the text.
  const Case cases[] = {
      {R"({"access_token":"abc","open_id":"x"})", R"({"access_token":"[redacted]","open_id":"x"})"},
      {R"({ "refresh_token" : "a\"b", "id_token":"t"})",
       R"({ "refresh_token" : "[redacted]", "id_token":"[redacted]"})"},
      {R"({"access_token":"cut off)", R"({"access_token":"[redacted])"},
      {R"({"access_token":5,"error":"access_token"})", R"({"access_token":5,"error":"access_token"})"},
      {"plain text without secrets", "plain text without secrets"},
      {"echo known-secret-1 twice known-secret-1", "echo [redacted] twice [redacted]"},
  };
  // The empty entry in the list of known values must be ignored; an empty text matches at every
  // position.
  for (const auto& c : cases) EXPECT_EQ(accounts::redact_secrets(c.text, {"known-secret-1", ""}), c.expected);
}

// Starts this test program again in the mode that has no Secret Service and runs the TiktokNoStore
// scenarios there.
TEST(TiktokWithoutSecretService, ScenariosPass) {
  auto [status, output] = testing_support::run_secret_scenario("none", "TiktokNoStore.*");
  EXPECT_EQ(status, 0) << output;
  // The exit status alone would not notice scenarios that failed to register. The count is that of
  // the TIKTOK_SCENARIO blocks below and must be raised when one is added.
  EXPECT_NE(output.find("[  PASSED  ] 4 tests"), std::string::npos) << output;
}

// ---- without a Secret Service (registered only inside secret_service.sh none) -------------------------------

template <class Scenario>
bool register_scenario(const char* mode, const char* suite, const char* name, int line) {
  // In an ordinary run nothing is registered, so the scenarios neither fail for want of their
  // environment nor appear in the list of tests.
  if (!testing_support::in_secret_scenario(mode)) return false;
  // The factory returns the base type TiktokTest*, which googletest takes as the fixture class.
  // All scenarios of a suite must agree on it; returning the concrete class would make each one
  // look like a different fixture.
  testing::RegisterTest(suite, name, nullptr, nullptr, __FILE__, line, []() -> TiktokTest* { return new Scenario; });
  return true;
}

// Declares a class for the scenario, registers it through the initializer of a constant, which
// runs before main, and ends with the head of TestBody. The braces that follow a use of the macro
// are therefore the body of the test.
#define TIKTOK_SCENARIO(mode, suite, name)                                                         \
  class suite##_##name : public TiktokTest {                                                       \
   public:                                                                                         \
    void TestBody() override;                                                                      \
  };                                                                                               \
  const bool k##suite##_##name = register_scenario<suite##_##name>(mode, #suite, #name, __LINE__); \
  void suite##_##name::TestBody()

// Nothing serves the Secret Service here: a file refused before the token look-up gets its own text, any
// look-up shows as the store's text.
TIKTOK_SCENARIO("none", TiktokNoStore, FileChecksComeBeforeTheTokenLookUp) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string expected;  // a trailing "*" means "starts with"
  };
  // 67,108,864 bytes are exactly 64 MiB and pass; one byte more is refused. The size in the text
  // is rounded down, so that clip is also called 64 MB, and 100,000,000 / 1,048,576 = 95.4 gives
  // 95 MB. Files that pass the checks reach the token look-up and show the store's text.
  const Case cases[] = {
      {"/no/such/dir/clip 1.mp4", "video file does not exist: /no/such/dir/clip 1.mp4"},
      {"", "video file does not exist: "},
      {write_bytes(dir, "empty.mp4", "").string(), "Video file is empty."},
      {sparse_file(dir, "over.mp4", 67'108'865).string(),
       "Clip is 64 MB which exceeds the 64 MB single-chunk upload limit. Re-export at lower bitrate."},
      {sparse_file(dir, "big.mp4", 100'000'000).string(),
       "Clip is 95 MB which exceeds the 64 MB single-chunk upload limit. Re-export at lower bitrate."},
      {sparse_file(dir, "limit.mp4", 67'108'864).string(), "keyring init failed: *"},
      {write_bytes(dir, "one.mp4", "x").string(), "keyring init failed: *"},
  };
  for (const auto& c : cases) {
    auto answer = post(c.path);
    EXPECT_FALSE(answer.ok) << c.path;
    if (c.expected.ends_with("*")) {
      // Drops the '*' before comparing. The rest of the store's message depends on the system and
      // is only shown when the check fails.
      EXPECT_TRUE(answer.text.starts_with(c.expected.substr(0, c.expected.size() - 1))) << answer.text;
    } else {
      EXPECT_EQ(answer.text, c.expected) << c.path;
    }
  }
  EXPECT_TRUE(tiktok_.requests().empty());
}

TIKTOK_SCENARIO("none", TiktokNoStore, StatusAndDisconnectFailWithTheStoreText) {
  // Neither command may report "not connected" or success here: a store that cannot be reached is
  // an error and not an empty store.
  for (const char* command : {"get_tiktok_status", "disconnect_tiktok"}) {
    auto answer = call(command);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.text.starts_with("keyring init failed: ")) << answer.text;
  }
  EXPECT_TRUE(tiktok_.requests().empty());
}

TIKTOK_SCENARIO("none", TiktokNoStore, RefreshFailsWithTheStoreTextWhenItCannotSave) {
  serve_token(200, R"({"access_token":")" + kNewAccess + R"(","expires_in":86400})");
  // With exactly 60 seconds left the token counts as due, so the refresh is sent. It succeeds
  // remotely, and the failure comes from saving the result.
  auto renewed = accounts::ensure_fresh(std::chrono::seconds(15), stored_tokens(kNow + 60));
  ASSERT_FALSE(renewed.ok());
  EXPECT_TRUE(renewed.error().starts_with("keyring init failed: ")) << renewed.error();
  // One request shows that the renewal was attempted before the error and was not repeated after
  // it.
  EXPECT_EQ(requests_to("/v2/oauth/token/").size(), 1u);
}

TIKTOK_SCENARIO("none", TiktokNoStore, ConnectFailsWithTheStoreTextAfterEveryRemoteStep) {
  serve_authorize("code-1");
  serve_token(200, token_json(kAccessToken, kRefreshToken, "open-1", "86400"));
  serve_user(200, user_json("Ada", "ada.l", "https://cdn.example/a.jpg"));
  FakeBrowser browser;
  auto answer = call("start_tiktok_oauth");
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.text.starts_with("keyring init failed: ")) << answer.text;
  // The profile request is the last remote step. Seeing it once places the store's error at the
  // final save and not at some earlier check.
  EXPECT_EQ(requests_to("/v2/user/info/").size(), 1u);
}

// ---- on a real Secret Service ------------------------------------------------------------------------------

// Runs inside the private Secret Service that private_secret_service.cpp starts for the token-store suites.
class TiktokKeyring : public TiktokTest {
 protected:
  void SetUp() override {
    // Checked first, so that a run outside the private session stops here and does not save to or
    // delete from the user's own keyring.
    ASSERT_TRUE(inside_private_secret_service()) << "the TikTok store tests must run on the private keyring";
    TiktokTest::SetUp();
  }
};

// Follows one account through connect, status, post and disconnect. Each part relies on the store
// as the previous part left it, so the order can't be changed.
TEST_F(TiktokKeyring, ConnectPostAndDisconnectEndToEnd) {
  // Contains '+', '&', '=' and '%', the characters that go wrong when a value is encoded or
  // decoded once too often. It passes through the redirect's query, the receiver's decoding and
  // the form of the exchange.
  const std::string code = "c0de+with&odd=chars%";
  serve_authorize(code);
  serve_token(200, token_json(kAccessToken, kRefreshToken, "open-1", "86400"));
  serve_user(200, user_json(R"(Ada \"L\")", "ada.l", "https://cdn.example/a.jpg"));
  const std::string connected = R"({"connected":true,"open_id":"open-1","display_name":"Ada \"L\"",)"
                                R"("username":"ada.l","avatar_url":"https://cdn.example/a.jpg"})";
  {
    // A cancel with no connect running must not linger and end the next one.
    EXPECT_EQ(call("cancel_tiktok_oauth").text, "null");  // a cancel before the connect does not stop it
    FakeBrowser browser;
    auto answer = call("start_tiktok_oauth");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, connected);

    // The authorization URL: seven pairs in order; the state carries the loopback port.
    auto visits = browser.visits();
    ASSERT_EQ(visits.size(), 1u);
    // The pattern fixes names, order and encoding of the pairs. A challenge has 43 characters
    // because the 32 bytes of a SHA-256 take that many in base64url without padding.
    const std::regex shape(
        "(.*)\\?client_key=([a-z0-9]{16})&response_type=code&scope=user.info.basic%2Cuser.info.profile%2C"
        "video.publish&redirect_uri=https%3A%2F%2Fmaker.example%2Foauth%2Ftiktok&state=([A-Za-z0-9_-]+)&"
        "code_challenge=([A-Za-z0-9_-]{43})&code_challenge_method=S256");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(visits[0].url, parts, shape)) << visits[0].url;
    EXPECT_EQ(parts[1].str(), tiktok_.base() + "/v2/auth/authorize/");
    EXPECT_EQ(parts[2].str(), accounts::client_credentials().tiktok_client_key);
    // The page the browser finally lands on comes from the loopback receiver, so this also shows
    // that the redirect was answered.
    EXPECT_NE(visits[0].page.find("TikTok connected"), std::string::npos) << visits[0].redirect;

    // The exchange: the code arrives unchanged, the verifier matches the challenge.
    auto exchanges = requests_to("/v2/oauth/token/");
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].method, "POST");
    EXPECT_EQ(exchanges[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // The verifier in the form has 86 characters. The body contains the client secret, so on a
    // mismatch only a fixed text is printed and not the body.
    const std::regex form(
        "client_key=([a-z0-9]{16})&client_secret=([A-Za-z0-9]{32})&code=(.*)&code_verifier=("
        "[A-Za-z0-9_-]{86})&grant_type=authorization_code&redirect_uri=(.*)");
    std::smatch fields;
    ASSERT_TRUE(std::regex_match(exchanges[0].body, fields, form)) << "exchange form malformed";
    EXPECT_EQ(fields[2].str(), accounts::client_credentials().tiktok_client_secret);
    EXPECT_EQ(fields[3].str(), "c0de%2Bwith%26odd%3Dchars%25") << visits[0].redirect;
    // Links the two requests: the challenge sent through the browser must be the hash of the
    // verifier sent now, or the provider would refuse the code.
    EXPECT_EQ(accounts::pkce_challenge(fields[4].str()), parts[4].str());
    EXPECT_EQ(fields[5].str(), "https%3A%2F%2Fmaker.example%2Foauth%2Ftiktok");

    auto profile = requests_to("/v2/user/info/");
    ASSERT_EQ(profile.size(), 1u);
    EXPECT_EQ(profile[0].param("fields"), "open_id,union_id,display_name,avatar_url,username");
    EXPECT_EQ(profile[0].header("Authorization"), std::string("Bearer ") + kAccessToken);
    // The name is printed as a quoted JSON string, so quotes inside it stay escaped and the entry
    // stays on one line.
    EXPECT_NE(take_stderr().find(R"([tiktok] user info OK — display_name="Ada \"L\"" username="ada.l")"),
              std::string::npos);
  }
  auto stored = accounts::load_tiktok_tokens();
  ASSERT_TRUE(stored.ok() && stored->has_value());
  // The clock stands still during the connect, so the expiry is exactly kNow plus the 86400
  // seconds of the reply.
  EXPECT_EQ(**stored, (TiktokTokens{kAccessToken, kRefreshToken, kNow + 86400, "open-1", "Ada \"L\"", "ada.l",
                                    "https://cdn.example/a.jpg"}));

  // The status comes from the store alone.
  tiktok_.clear();
  // Must be the same text that the connect returned.
  EXPECT_EQ(call("get_tiktok_status").text, connected);
  EXPECT_TRUE(tiktok_.requests().empty());

  // A real clip is posted: the upload host receives exactly its bytes.
  TempDir dir;
  const std::filesystem::path clip = render_clip(dir.path());
  const auto size = std::filesystem::file_size(clip);
  UploadSink sink;
  // The upload address comes from the init reply and leads to a different host than the API.
  serve_init(200, R"({"data":{"publish_id":"v_pub_file~v2-1.123","upload_url":")" + sink.url() +
                      R"("},"error":{"code":"ok","message":""}})");
  auto posted = post(clip, "Hello \u2728 \"world\"");
  ASSERT_TRUE(posted.ok) << posted.text;
  EXPECT_EQ(posted.text, R"({"publish_id":"v_pub_file~v2-1.123"})");
  auto inits = requests_to("/v2/post/publish/video/init/");
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0].header("Authorization"), std::string("Bearer ") + kAccessToken);
  EXPECT_EQ(inits[0].header("Content-Type"), "application/json; charset=UTF-8");
  // Compared as text, so the order of the keys counts as well. The clip is sent as a single chunk:
  // chunk_size equals video_size and the chunk count is 1.
  EXPECT_EQ(inits[0].body, R"({"post_info":{"disable_comment":false,"disable_duet":false,"disable_stitch":false,)"
                           R"("privacy_level":"PUBLIC_TO_EVERYONE","title":)"
                           "\"Hello \u2728 \\\"world\\\"\""
                           R"(,"video_cover_timestamp_ms":1000},)"
                           R"("source_info":{"chunk_size":)" +
                               std::to_string(size) + R"(,"source":"FILE_UPLOAD","total_chunk_count":1,"video_size":)" +
                               std::to_string(size) + "}}");
  auto uploads = sink.received();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].sha256, file_sha256(clip));
  EXPECT_EQ(uploads[0].bytes, size);
  EXPECT_EQ(uploads[0].content_type, "video/mp4");
  EXPECT_EQ(uploads[0].content_length, std::to_string(size));
  EXPECT_EQ(uploads[0].content_length_headers, 1u);
  // The end of the range is inclusive: a clip of 1000 bytes is announced as "bytes 0-999/1000".
  EXPECT_EQ(uploads[0].content_range, "bytes 0-" + std::to_string(size - 1) + "/" + std::to_string(size));
  EXPECT_EQ(uploads[0].authorization, "");  // the token never travels to the upload host

  // Disconnect forgets the tokens; a second disconnect is still fine.
  for (int round = 0; round < 2; ++round) {
    // The second round finds nothing to delete and must still answer "null".
    auto answer = call("disconnect_tiktok");
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
  }
  tiktok_.clear();
  EXPECT_EQ(call("get_tiktok_status").text,
            R"({"connected":false,"open_id":null,"display_name":null,"username":null,"avatar_url":null})");
  // Without tokens the post is refused locally, and the check below shows that no request went
  // out.
  EXPECT_EQ(post(clip).text, "TikTok isn't connected. Click Connect TikTok first.");
  EXPECT_TRUE(tiktok_.requests().empty());
}

// Makes a connect fail at each of its stages and compares the stored record at the end. A connect
// may replace the earlier entry only after its last step has succeeded, so a failed attempt does
// not cost the user a working account.
TEST_F(TiktokKeyring, ConnectFailuresLeaveTheEarlierEntry) {
  const TiktokTokens earlier = stored_tokens(kNow + 3600);
  ASSERT_TRUE(accounts::save_tiktok_tokens(earlier).ok());
  const std::string long_body(1000, 'x');
  std::string wide_body;
  // Each "é" takes two bytes, so this is 500 characters in 1000 bytes. The error text keeps 400
  // characters, which are 800 bytes; a cut at 400 bytes would fail the test.
  for (int i = 0; i < 500; ++i) wide_body += "\u00e9";
  // "86400.0" is a JSON number but not an integer, so the reply is not accepted as tokens although
  // it contains them. The error then quotes the body, and both tokens must be masked in it.
  const std::string decimal_tokens = token_json(kNewAccess, kNewRefresh, "open-2", "86400.0");
  std::string masked_tokens = decimal_tokens;
  masked_tokens.replace(masked_tokens.find(kNewAccess), kNewAccess.size(), "[redacted]");
  masked_tokens.replace(masked_tokens.find(kNewRefresh), kNewRefresh.size(), "[redacted]");
  const std::string good_tokens = token_json(kNewAccess, kNewRefresh, "open-2", "86400");
  const std::string good_user = user_json("Bo", "bo", "https://cdn.example/b.jpg");

  // Both replies are set in every row. Rows that fail at the token exchange never use the profile
  // reply.
  struct Case {
    const char* name;
    int token_status;
    std::string token_body;
    int user_status;
    std::string user_body;
    std::string expected;  // a trailing "*" means "starts with"
  };
  // With status 200 the text is put together from error, description and log id, leaving out what
  // is empty or null; with none of them, the body itself is shown. A body that is not JSON, or an
  // error of the wrong type, counts as an unexpected shape. Profile errors keep 300 characters
  // where the exchange keeps 400.
  const Case cases[] = {
      {"401 long body", 401, long_body, 200, good_user,
       "TikTok rejected token exchange (HTTP 401): " + long_body.substr(0, 400)},
      {"multi-byte body", 400, wide_body, 200, good_user,
       "TikTok rejected token exchange (HTTP 400): " + wide_body.substr(0, 800)},
      {"error, description and log id", 200,
       R"({"error":"invalid_grant","error_description":"Code expired","log_id":"L1"})", 200, good_user,
       "TikTok token exchange error: invalid_grant: Code expired (log_id: L1)"},
      {"error and description", 200, R"({"error":"invalid_grant","error_description":"Code expired"})", 200, good_user,
       "TikTok token exchange error: invalid_grant: Code expired"},
      {"description only", 200, R"({"error":"","error_description":"Code expired","log_id":null})", 200, good_user,
       "TikTok token exchange error: Code expired"},
      {"log id only", 200, R"({"log_id":"L2"})", 200, good_user, "TikTok token exchange error:  (log_id: L2)"},
      {"empty object", 200, "{}", 200, good_user, "TikTok token exchange error: {}"},
      {"plain text", 200, "not json", 200, good_user, "TikTok returned an unexpected response shape. Body: not json"},
      {"error is a number", 200, R"({"error":5})", 200, good_user,
       R"(TikTok returned an unexpected response shape. Body: {"error":5})"},
      {"expires_in with a fraction", 200, decimal_tokens, 200, good_user,
       "TikTok token exchange error: " + masked_tokens},
      {"user info 500", 200, good_tokens, 500, long_body, "user info HTTP error: " + long_body.substr(0, 300)},
      {"user without avatar", 200, good_tokens, 200, R"({"data":{"user":{"display_name":"Bo"}}})",
       "user info parse: missing field `avatar_url`*"},
      {"username null", 200, good_tokens, 200,
       R"({"data":{"user":{"display_name":"Bo","avatar_url":"a","username":null}}})", "user info parse: *"},
      {"no data", 200, good_tokens, 200, R"({"error":{"code":"access_token_invalid"}})",
       "user info parse: missing field `data`*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts with a fresh fake, so answers set for the row before can't be used by
    // mistake.
    tiktok_.reset();
    serve_authorize("code-1");
    serve_token(c.token_status, c.token_body);
    serve_user(c.user_status, c.user_body);
    // Created anew in each round and gone at its end, so every connect has its own browser.
    FakeBrowser browser;
    auto answer = call("start_tiktok_oauth");
    EXPECT_FALSE(answer.ok);
    if (c.expected.ends_with("*")) {
      EXPECT_TRUE(answer.text.starts_with(c.expected.substr(0, c.expected.size() - 1))) << answer.text;
    } else {
      EXPECT_EQ(answer.text, c.expected);
    }
  }
  // A parse failure of the profile prints the raw body on one line.
  EXPECT_NE(take_stderr().find(R"([tiktok] user info parse failed. Raw body: {"data":{"user":{"display_name":"Bo"}}})"),
            std::string::npos);

  // A reply whose body is cut short counts as empty.
  tiktok_.reset();
  serve_authorize("code-1");
  tiktok_.on("POST", "/v2/oauth/token/", [](const httplib::Request&, httplib::Response& response) {
    response.status = 502;
    // Announces 1000 bytes, writes 7 and then gives up, which breaks the transfer off. The status
    // still arrives, so the error names HTTP 502 and quotes an empty body.
    response.set_content_provider(1000, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("partial", 7);
      return false;
    });
  });
  {
    FakeBrowser browser;
    EXPECT_EQ(call("start_tiktok_oauth").text, "TikTok rejected token exchange (HTTP 502): ");
  }
  // The provider's refusal, a browser that does not start and a token endpoint that does not answer.
  tiktok_.reset();
  serve_authorize("", "access_denied");
  {
    FakeBrowser browser;
    EXPECT_EQ(call("start_tiktok_oauth").text, "TikTok rejected the connect request: access_denied");
  }
  // The connect must end with the opener's own error and not wait for a redirect that can't come.
  accounts::set_browser_opener([](const std::string&) -> base::Result<void> { return base::fail("no opener"); });
  EXPECT_EQ(call("start_tiktok_oauth").text, "open browser: no opener");
  // The user cancels while the browser is open.
  accounts::set_browser_opener([](const std::string&) -> base::Result<void> {
    // The flag is set from inside the opener, that is, after the connect has begun. A cancel set
    // earlier is discarded, as the end-to-end test shows, while this one must be obeyed.
    core::tiktok_oauth_cancel().store(true);
    return base::ok();
  });
  EXPECT_EQ(call("start_tiktok_oauth").text, "Cancelled.");
  // Left set, the flag could end the next connect of this test.
  EXPECT_FALSE(core::tiktok_oauth_cancel().load());
  accounts::set_browser_opener(nullptr);
  tiktok_.reset();
  serve_authorize("code-1");
  {
    accounts::Endpoints changed = accounts::endpoints();
    // Only the API address is closed. The browser still gets its code, and the failure falls on
    // the token exchange.
    changed.tiktok_api = kClosedBase;
    accounts::set_endpoints(changed);
    FakeBrowser browser;
    auto answer = call("start_tiktok_oauth");
    EXPECT_TRUE(answer.text.starts_with("token exchange request: ")) << answer.text;
  }
  auto stored = accounts::load_tiktok_tokens();
  ASSERT_TRUE(stored.ok() && stored->has_value());
  // Compared once, after all failures above: a single one that saved or deleted anything would
  // show here.
  EXPECT_EQ(**stored, earlier);
}

// A profile may lack a user name and a lifetime may be negative; neither makes the connect fail.
// The missing name is stored and answered as "", whereas the status command reports an empty name
// as null.
TEST_F(TiktokKeyring, ConnectWithoutUsernameAndNegativeLifetime) {
  serve_authorize("code-1");
  serve_token(200, token_json(kAccessToken, kRefreshToken, "open-1", "-5"));
  serve_user(200, R"({"data":{"user":{"display_name":"","avatar_url":""}}})");
  FakeBrowser browser;
  auto answer = call("start_tiktok_oauth");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, R"({"connected":true,"open_id":"open-1","display_name":"","username":"","avatar_url":""})");
  auto stored = accounts::load_tiktok_tokens();
  ASSERT_TRUE(stored.ok() && stored->has_value());
  // The negative lifetime is taken as it is, so the record is expired from the start and the next
  // use will renew it.
  EXPECT_EQ((*stored)->expires_at, kNow - 5);
  EXPECT_EQ((*stored)->username, "");
}

TEST_F(TiktokKeyring, RefreshWindowAndRenewal) {
  // Fresh while more than 60 seconds are left (saturating at the extremes).
  struct Window {
    std::int64_t expires_at;
    bool refreshes;
  };
  // A token is fresh when expires_at minus now is more than 60: 61 seconds left are enough, 60 are
  // not. For the smallest value the plain subtraction would overflow, and a result wrapped to a
  // large positive number would make a long expired token look fresh.
  const Window windows[] = {{kNow + 61, false}, {kI64Max, false}, {kNow + 60, true},
                            {kNow, true},       {kNow - 5, true}, {kI64Min, true}};
  for (const auto& w : windows) {
    SCOPED_TRACE(w.expires_at);
    tiktok_.reset();
    now_ = kNow;
    const TiktokTokens before = stored_tokens(w.expires_at);
    ASSERT_TRUE(accounts::save_tiktok_tokens(before).ok());
    // The clock moves on while TikTok answers: the new expiry counts from the reply.
    tiktok_.on("POST", "/v2/oauth/token/", [this](const httplib::Request&, httplib::Response& response) {
      // Seven seconds pass during the request. The expected expiry is kNow + 7 + 86400, so the
      // clock has to be read after the reply and not before the call.
      now_ = kNow + 7;
      response.set_content(R"({"access_token":")" + kNewAccess + R"(","expires_in":86400,"scope":"x"})",
                           "application/json");
    });
    auto fresh = accounts::ensure_fresh(std::chrono::seconds(15), before);
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    auto refreshes = requests_to("/v2/oauth/token/");
    auto stored = accounts::load_tiktok_tokens();
    ASSERT_TRUE(stored.ok() && stored->has_value());
    // A fresh token comes back unchanged, with no request and no write to the store.
    if (!w.refreshes) {
      EXPECT_EQ(*fresh, before);
      EXPECT_TRUE(refreshes.empty());
      EXPECT_EQ(**stored, before);
      continue;
    }
    // Only the access token and the expiry change. The reply also has a scope, which leaves no
    // trace, and the old refresh token stays because the reply brings none.
    TiktokTokens renewed = before;
    renewed.access_token = kNewAccess;
    renewed.expires_at = kNow + 7 + 86400;
    EXPECT_EQ(*fresh, renewed);
    EXPECT_EQ(**stored, renewed);
    ASSERT_EQ(refreshes.size(), 1u);
    EXPECT_EQ(refreshes[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(refreshes[0].header("Cache-Control"), "no-cache");
    const auto& credentials = accounts::client_credentials();
    // Compared as text, so the order of the fields is fixed as well.
    EXPECT_EQ(refreshes[0].body, "client_key=" + credentials.tiktok_client_key +
                                     "&client_secret=" + credentials.tiktok_client_secret +
                                     "&refresh_token=" + kRefreshToken + "&grant_type=refresh_token");
  }

  // The refresh token: kept when the reply has none (absent or null), replaced when it has one; a huge
  // lifetime saturates.
  struct Reply {
    std::string body;
    std::string refresh_token;
    std::int64_t expires_at;
  };
  // Losing the refresh token when the reply omits it would force the user to connect again at the
  // next expiry. In the last row the lifetime is the largest 64-bit value; adding the current time
  // must stop at that value and not wrap into the past.
  const Reply replies[] = {
      {R"({"access_token":")" + kNewAccess + R"(","expires_in":3600})", kRefreshToken, kNow + 3600},
      {R"({"access_token":")" + kNewAccess + R"(","refresh_token":null,"expires_in":3600})", kRefreshToken,
       kNow + 3600},
      {R"({"access_token":")" + kNewAccess + R"(","refresh_token":")" + kNewRefresh + R"(","expires_in":3600})",
       kNewRefresh, kNow + 3600},
      {R"({"access_token":")" + kNewAccess + R"(","expires_in":9223372036854775807})", kRefreshToken, kI64Max},
  };
  for (const auto& r : replies) {
    tiktok_.reset();
    now_ = kNow;
    serve_token(200, r.body);
    // Expired by one second, so every row is sure to send a refresh.
    auto fresh = accounts::ensure_fresh(std::chrono::seconds(15), stored_tokens(kNow - 1));
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    EXPECT_EQ(fresh->refresh_token, r.refresh_token);
    EXPECT_EQ(fresh->expires_at, r.expires_at);
    // The reply has no profile fields, so these four must be carried over from the old record.
    EXPECT_EQ(fresh->open_id, "open-1");
    EXPECT_EQ(fresh->username, "ada.l");
    EXPECT_EQ(fresh->display_name, "Ada");
    EXPECT_EQ(fresh->avatar_url, "https://cdn.example/a.jpg");
  }
}

TEST_F(TiktokKeyring, RefreshFailuresLeaveTheStoredTokens) {
  // Ten seconds left, inside the 60-second window, so each row really attempts a refresh.
  const TiktokTokens before = stored_tokens(kNow + 10);
  ASSERT_TRUE(accounts::save_tiktok_tokens(before).ok());
  const std::string long_body(1000, 'r');
  struct Case {
    const char* name;
    std::string base;  // "" = the fake
    int status;
    std::string body;
    std::string expected;  // a trailing "*" means "starts with"
  };
  // The rejected body is cut to 300 characters. In the second row the provider echoes the refresh
  // token, which must not reach the error text. "3600" in quotes is refused, since the lifetime
  // has to be a number.
  const Case cases[] = {
      {"400 long body", "", 400, long_body, "token refresh rejected: " + long_body.substr(0, 300)},
      {"echoed token", "", 400, std::string(R"({"refresh_token":")") + kRefreshToken + R"("})",
       R"(token refresh rejected: {"refresh_token":"[redacted]"})"},
      {"no access token", "", 200, R"({"expires_in":3600})", "token refresh parse: missing field `access_token`*"},
      {"no lifetime", "", 200, R"({"access_token":"a"})", "token refresh parse: missing field `expires_in`*"},
      {"quoted lifetime", "", 200, R"({"access_token":"a","expires_in":"3600"})", "token refresh parse: *"},
      {"not JSON", "", 200, "<html>", "token refresh parse: *"},
      {"unreachable", kClosedBase, 200, "", "token refresh request failed: *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tiktok_.reset();
    // Set in every row, because the row with the closed address would otherwise leave it in place
    // for a row added after it.
    set_api(c.base.empty() ? tiktok_.base() : c.base);
    serve_token(c.status, c.body);
    auto fresh = accounts::ensure_fresh(std::chrono::seconds(15), before);
    ASSERT_FALSE(fresh.ok());
    expect_no_token(fresh.error());
    if (c.expected.ends_with("*")) {
      EXPECT_TRUE(fresh.error().starts_with(c.expected.substr(0, c.expected.size() - 1))) << fresh.error();
    } else {
      EXPECT_EQ(fresh.error(), c.expected);
    }
    auto stored = accounts::load_tiktok_tokens();
    ASSERT_TRUE(stored.ok() && stored->has_value());
    // Checked after each row: a failed refresh must leave the old record, whose refresh token may
    // still work later.
    EXPECT_EQ(**stored, before);
  }
}

// A record saved without a user name is completed by the status command, which renews the token if
// needed and reads the profile. The repair is optional: when a step fails, the status still
// answers from the stored record and the reason is only printed.
TEST_F(TiktokKeyring, StatusRepairsAProfileWithoutUsername) {
  const std::string not_connected =
      R"({"connected":false,"open_id":null,"display_name":null,"username":null,"avatar_url":null})";
  // The keyring is shared by the tests of a run, so whatever an earlier one left is removed first.
  ASSERT_TRUE(accounts::delete_tiktok_tokens().ok());
  EXPECT_EQ(call("get_tiktok_status").text, not_connected);
  EXPECT_TRUE(tiktok_.requests().empty());

  const std::string loaded_answer = R"({"connected":true,"open_id":"open-1","display_name":"Ada","username":null,)"
                                    R"("avatar_url":"https://cdn.example/a.jpg"})";
  struct Case {
    const char* name;
    std::int64_t expires_at;
    int token_status;
    int user_status;
    std::string user_body;
    std::string answer;
    std::optional<TiktokTokens> stored;  // none: the record as it was
    std::string line;                    // the diagnostic line, "" for none
  };
  // The expected records after a repair. With a fresh token only the profile fields change; a
  // token inside the window also gets its new value and expiry. In the third, the renewal is kept
  // although the profile still has no name.
  TiktokTokens profile_only = stored_tokens(kNow + 3600, "ada.new");
  profile_only.display_name = "Ada N";
  TiktokTokens refreshed_too = profile_only;
  refreshed_too.access_token = kNewAccess;
  refreshed_too.expires_at = kNow + 86400;
  TiktokTokens still_nameless = stored_tokens(kNow + 86400, "");
  still_nameless.access_token = kNewAccess;
  const std::string repaired_answer = R"({"connected":true,"open_id":"open-1","display_name":"Ada N",)"
                                      R"("username":"ada.new","avatar_url":"https://cdn.example/a.jpg"})";
  // The expiry selects the path: kNow + 3600 skips the refresh, kNow + 30 requires it. Where the
  // refresh fails, the record must stay as it was, even though a usable profile reply is waiting.
  const Case cases[] = {
      {"profile read", kNow + 3600, 200, 200, user_json("Ada N", "ada.new", "https://cdn.example/a.jpg"),
       repaired_answer, profile_only, ""},
      {"refreshed, then read", kNow + 30, 200, 200, user_json("Ada N", "ada.new", "https://cdn.example/a.jpg"),
       repaired_answer, refreshed_too, ""},
      {"still no username", kNow + 30, 200, 200, user_json("Ada", "", "https://cdn.example/a.jpg"), loaded_answer,
       still_nameless, ""},
      {"refresh fails", kNow + 30, 503, 200, user_json("Ada N", "ada.new", "x"), loaded_answer, std::nullopt,
       "[tiktok] ensure_fresh failed during status self-heal: token refresh rejected: down\n"},
      {"profile fails", kNow + 3600, 200, 500, "gone", loaded_answer, std::nullopt,
       "[tiktok] fetch_user_info failed during status self-heal: user info HTTP error: gone\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tiktok_.reset();
    // Discards what earlier rows printed, so that the check for "self-heal" sees this row only.
    take_stderr();
    const TiktokTokens before = stored_tokens(c.expires_at, "");
    ASSERT_TRUE(accounts::save_tiktok_tokens(before).ok());
    serve_token(c.token_status, c.token_status == 200 ? R"({"access_token":")" + kNewAccess + R"(","expires_in":86400})"
                                                      : std::string("down"));
    serve_user(c.user_status, c.user_body);
    auto answer = call("get_tiktok_status");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, c.answer);
    auto stored = accounts::load_tiktok_tokens();
    ASSERT_TRUE(stored.ok() && stored->has_value());
    // Without an expected record of its own, a row must leave the saved one untouched.
    EXPECT_EQ(**stored, c.stored.value_or(before));
    const std::string printed = take_stderr();
    if (!c.line.empty()) {
      EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
    }
    // Works in both directions: a failure must print a line, and a repair that succeeds must print
    // none.
    EXPECT_EQ(printed.find("self-heal") != std::string::npos, !c.line.empty()) << printed;
    // The user info request carries the token that was current after the refresh.
    auto profile = requests_to("/v2/user/info/");
    if (!profile.empty()) {
      // The same 60-second rule as in the refresh test. In the row with the failed refresh no new
      // token exists, so a profile request sent anyway with the old one would be caught here.
      const bool renewed = c.expires_at <= kNow + 60;
      EXPECT_EQ(profile[0].header("Authorization"), "Bearer " + (renewed ? kNewAccess : std::string(kAccessToken)));
    }
  }
  // A profile that has no user name is read again at every request.
  tiktok_.clear();
  EXPECT_EQ(call("get_tiktok_status").text, loaded_answer);
  EXPECT_EQ(call("get_tiktok_status").text, loaded_answer);
  // Two status calls give two profile requests: an unsuccessful repair is not remembered.
  EXPECT_EQ(requests_to("/v2/user/info/").size(), 2u);
  // A stored user name answers from the store alone.
  ASSERT_TRUE(accounts::save_tiktok_tokens(stored_tokens(kNow - 100)).ok());
  tiktok_.clear();
  EXPECT_EQ(call("get_tiktok_status").text, R"({"connected":true,"open_id":"open-1","display_name":"Ada",)"
                                            R"("username":"ada.l","avatar_url":"https://cdn.example/a.jpg"})");
  EXPECT_TRUE(tiktok_.requests().empty());
}

// Runs a post against each kind of reply and checks the text, whether an upload took place and
// whether the tokens survive. The tokens are dropped only when the init reply says that the
// account no longer has access.
TEST_F(TiktokKeyring, PostReplies) {
  TempDir dir;
  const std::filesystem::path clip = write_bytes(dir, "clip.mp4", std::string(4096, 'v'));
  UploadSink sink;
  const std::string long_body(1000, 'e');
  const std::string ok_init = R"({"data":{"publish_id":"p-1","upload_url":")" + sink.url() + R"("}})";
  // Added to the error exactly in those rows where the tokens are dropped.
  const std::string reconnect = ". Disconnect TikTok in Settings and reconnect to refresh your token.";
  // tokens_kept and uploads describe the state after the post; uploads counts this row alone.
  struct Case {
    const char* name;
    std::int64_t expires_at;
    int refresh_status;  // 0: no refresh endpoint
    std::string base;    // "" = the fake
    int init_status;
    std::string init_body;
    int upload_status;
    std::string upload_body;
    std::string expected;  // a trailing "*" means "starts with"
    bool tokens_kept;
    int uploads;
  };
  // The rows with status 401 or 403, and those with the codes access_token_invalid or
  // no_permission, drop the tokens. Codes are case-sensitive, so "Access_Token_Invalid" is an
  // ordinary refusal. Where the reply has no message the body is quoted, cut to 300 characters. A
  // failed upload keeps the tokens, as does a refused refresh.
  const Case cases[] = {
      {"success", kNow + 3600, 0, "", 200, ok_init, 201, "ignored", R"({"publish_id":"p-1"})", true, 1},
      {"401 not JSON", kNow + 3600, 0, "", 401, "<html>nope</html>", 200, "",
       "TikTok auth error (401 Unauthorized / ): <html>nope</html>" + reconnect, false, 0},
      {"403 scope", kNow + 3600, 0, "", 403, R"({"error":{"code":"scope_not_authorized","message":"Scope missing"}})",
       200, "", "TikTok auth error (403 Forbidden / scope_not_authorized): Scope missing" + reconnect, false, 0},
      {"400 invalid token", kNow + 3600, 0, "", 400, R"({"error":{"code":"access_token_invalid","message":"m"}})", 200,
       "", "TikTok auth error (400 Bad Request / access_token_invalid): m" + reconnect, false, 0},
      {"400 no permission", kNow + 3600, 0, "", 400, R"({"error":{"code":"no_permission"}})", 200, "",
       R"(TikTok auth error (400 Bad Request / no_permission): {"error":{"code":"no_permission"}})" + reconnect, false,
       0},
      {"code case matters", kNow + 3600, 0, "", 400, R"({"error":{"code":"Access_Token_Invalid","message":"m"}})", 200,
       "", "TikTok rejected this post (400 Bad Request / Access_Token_Invalid): m", true, 0},
      {"400 other code", kNow + 3600, 0, "", 400,
       R"({"error":{"code":"spam_risk_too_many_posts"},"x":")" + long_body + "\"}", 200, "",
       "TikTok rejected this post (400 Bad Request / spam_risk_too_many_posts): " +
           (R"({"error":{"code":"spam_risk_too_many_posts"},"x":")" + long_body).substr(0, 300),
       true, 0},
      {"null error", kNow + 3600, 0, "", 429, R"({"error":null})", 200, "",
       R"(TikTok rejected this post (429 Too Many Requests / ): {"error":null})", true, 0},
      {"unknown status", kNow + 3600, 0, "", 599, "", 200, "",
       "TikTok rejected this post (599 <unknown status code> / ): ", true, 0},
      {"init without data", kNow + 3600, 0, "", 200, R"({"error":{"code":"ok"}})", 200, "",
       "post init parse: missing field `data`*", true, 0},
      {"upload url not an address", kNow + 3600, 0, "", 200, R"({"data":{"publish_id":"p","upload_url":"not a url"}})",
       200, "", "upload PUT failed: *", true, 0},
      {"upload 500", kNow + 3600, 0, "", 200, ok_init, 500, long_body,
       "TikTok upload failed (500 Internal Server Error): " + long_body.substr(0, 300), true, 1},
      {"init unreachable", kNow + 3600, 0, kClosedBase, 200, "", 200, "", "post init request: *", true, 0},
      {"refresh refused", kNow + 60, 400, "", 200, ok_init, 200, "", "token refresh rejected: refused", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tiktok_.reset();
    set_api(c.base.empty() ? tiktok_.base() : c.base);
    const TiktokTokens before = stored_tokens(c.expires_at);
    // Saved again for every row, because the row before may have deleted the record.
    ASSERT_TRUE(accounts::save_tiktok_tokens(before).ok());
    if (c.refresh_status != 0) serve_token(c.refresh_status, "refused");
    serve_init(c.init_status, c.init_body);
    sink.reply_with(c.upload_status, c.upload_body);
    // The upload host is shared by all rows and only accumulates, so the difference is what
    // counts.
    const std::size_t uploads_before = sink.received().size();
    auto answer = post(clip);
    // A successful answer is a JSON object and no error text here starts with a brace, so the
    // expected text itself tells which outcome is meant.
    EXPECT_EQ(answer.ok, c.expected.starts_with("{"));
    if (c.expected.ends_with("*")) {
      EXPECT_TRUE(answer.text.starts_with(c.expected.substr(0, c.expected.size() - 1))) << answer.text;
    } else {
      EXPECT_EQ(answer.text, c.expected);
    }
    EXPECT_EQ(sink.received().size() - uploads_before, static_cast<std::size_t>(c.uploads));
    if (c.refresh_status != 0) {
      // A refused refresh must stop the post before the init, which would only be sent with a
      // token about to expire.
      EXPECT_TRUE(requests_to("/v2/post/publish/video/init/").empty());
    }
    auto stored = accounts::load_tiktok_tokens();
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->has_value(), c.tokens_kept);
    if (c.tokens_kept && stored->has_value()) {
      EXPECT_EQ(**stored, before);
    }
  }

  // A path that cannot be read as a file fails after the init, before anything is uploaded.
  tiktok_.reset();
  set_api(tiktok_.base());
  serve_init(200, ok_init);
  ASSERT_TRUE(accounts::save_tiktok_tokens(stored_tokens(kNow + 3600)).ok());
  const std::size_t uploads_before = sink.received().size();
  // A folder exists and so gets past the check that refuses missing paths; only reading it fails.
  auto folder = post(dir.path());
  EXPECT_TRUE(folder.text.starts_with("read video: ")) << folder.text;
  EXPECT_EQ(sink.received().size(), uploads_before);

  // The title: the first 2,200 characters of the caption, never cut inside one.
  std::string emoji;
  // Each emoji is one character but four bytes in UTF-8 and two units in UTF-16. All 2200 must
  // pass uncut, 8800 bytes in total, which shows that the limit counts characters; the caption
  // with a "z" added loses just that letter.
  for (int i = 0; i < 2200; ++i) emoji += "\U0001F600";
  struct Title {
    std::string caption;
    std::string title;
  };
  const Title titles[] = {{std::string(2500, 't'), std::string(2200, 't')}, {emoji, emoji}, {emoji + "z", emoji}};
  for (const auto& t : titles) {
    tiktok_.reset();
    serve_init(200, ok_init);
    sink.reply_with(200, "");
    ASSERT_TRUE(post(clip, t.caption).ok);
    auto inits = requests_to("/v2/post/publish/video/init/");
    ASSERT_EQ(inits.size(), 1u);
    // Parsed before comparing, so the result does not depend on how the emoji are written in the
    // JSON text.
    auto body = model::parse_json(inits[0].body);
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(body->find("post_info")->find("title")->as_string(), t.title);
  }
}

// Measures the peak memory of this process around a post. The fake host lives in the same process
// and hashes the body in pieces, so it does not add a copy of the clip to the figure.
TEST_F(TiktokKeyring, UploadStreamsTheFileFromDisk) {
  // The largest clip TikTok takes in one chunk; holding it in memory would grow the peak by 64 MiB.
  TempDir dir;
  const std::filesystem::path clip = sparse_file(dir, "limit.mp4", accounts::kTiktokMaxClipBytes);
  UploadSink sink;
  serve_init(200, R"({"data":{"publish_id":"p-big","upload_url":")" + sink.url() + R"("}})");
  ASSERT_TRUE(accounts::save_tiktok_tokens(stored_tokens(kNow + 3600)).ok());
  // Reads the peak resident size in KiB. substr(6) skips "VmHWM:", and stoll passes over the
  // blanks and stops at the unit. The result is -1 when the line is missing.
  const auto peak_kib = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6));
    }
    return -1LL;
  };
  { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak starts again from the current size
  const long long before = peak_kib();
  auto answer = post(clip);
  // Read before the file is hashed for comparison, so that the check's own buffer stays out of the
  // measurement.
  const long long after = peak_kib();
  ASSERT_TRUE(answer.ok) << answer.text;
  auto uploads = sink.received();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].bytes, accounts::kTiktokMaxClipBytes);
  EXPECT_EQ(uploads[0].sha256, file_sha256(clip));
  // If the peak could not be read, both values would be -1 and their difference 0, and the next
  // check would pass without having measured anything.
  ASSERT_GT(before, 0);
  // The bound is 24 MiB. It leaves room for buffers and the server's threads, yet a clip of 64 MiB
  // held in memory would exceed it clearly.
  EXPECT_LT(after - before, 24 * 1024) << "peak grew by " << (after - before) << " KiB";
}

}  // namespace
}  // namespace accounts_test
