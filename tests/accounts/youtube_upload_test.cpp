/*
 * These tests post video files through the upload command to a fake server and check each request
 * it receives. A post checks the file, then the stored login, renews the access token if it is
 * about to expire, asks for an upload session, and sends the bytes to the address named in the
 * Location header. The fixture stores a login with an hour left and serves a working session, so a
 * test changes just the step it is about. The last test sends a gigabyte and measures the memory
 * used by the process.
 */
#include "accounts/youtube_upload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "accounts/token_store.h"
#include "accounts_test_support.h"
#include "private_secret_service.h"
#include "support/temp_dir.h"

namespace accounts {
namespace {

using accounts_test::kAccessToken;
using accounts_test::kRefreshToken;
using testing_support::json_args;

// Signed, because the tests add negative offsets to it to get expiry times in the past. The clock
// itself wants an unsigned value, hence the cast in SetUp.
constexpr std::int64_t kNow = 1'800'000'000;

// Reads the highest resident memory of this process from the VmHWM line, which Linux gives in KiB.
// stol skips the blanks before the number and stops at the unit after it. Returns -1 when the line
// is not found.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class YoutubeUpload : public accounts_test::AccountsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(accounts_test::inside_private_secret_service());
    AccountsTest::SetUp();
    set_unix_clock([] { return static_cast<std::uint64_t>(kNow); });
    // An hour is well above the renewal threshold, so by default a post makes no token request.
    connect(kNow + 3600);
    serve_upload();
  }
  // The upload endpoint and one upload session that keeps what it receives.
  void serve_upload() {
    service_.on("POST", "/upload/youtube/v3/videos", [this](const httplib::Request&, httplib::Response& response) {
      response.status = 200;
      // The uploader has to follow this address as given; the PUT route below answers only on the
      // session path.
      response.set_header("Location", service_.base() + "/session/abc?upload_id=1");
    });
    service_.on("PUT", "/session/abc", [this](const httplib::Request& request, httplib::Response& response) {
      // Each upload overwrites the last one, so this holds the body of the latest PUT only.
      received_ = request.body;
      response.status = 201;
      response.set_content(R"({"kind":"youtube#video","id":"vid-42"})", "application/json");
    });
  }
  void TearDown() override {
    set_unix_clock(nullptr);
    AccountsTest::TearDown();
  }
  void configure(Endpoints& fakes) override { fakes.youtube_upload = service_.base() + "/upload"; }
  // Replaces the stored login with one that expires at the given absolute time. A failed ASSERT in
  // here returns from this helper only; the calling test goes on.
  static void connect(std::int64_t expires_at) {
    ASSERT_TRUE(save_youtube_tokens({kAccessToken, kRefreshToken, expires_at, "UC1", "Chan"}).ok());
  }
  // Sends the command with its JSON argument names. The defaults suit tests in which the metadata
  // does not matter.
  core::CommandAnswer post(const std::string& path, std::string title = "T", std::string description = "D",
                           model::JsonValue tags = model::JsonValue::array()) {
    return call("post_to_youtube", json_args({{"videoPath", path},
                                              {"title", std::move(title)},
                                              {"description", std::move(description)},
                                              {"tags", std::move(tags)}}));
  }
  std::string clip() { return accounts_test::render_clip(folder_.path()).string(); }

  testing_support::TempDir folder_;
  std::string received_;
};

TEST_F(YoutubeUpload, PostsARenderedClipWithItsMetadataAndTheServerGetsTheExactBytes) {
  const std::string path = clip();
  model::JsonValue tags = model::JsonValue::array();
  tags.push_back("a");
  tags.push_back("b c");
  const std::string title = std::string(99, 't') + "\xC3\xA9" + "overflow";  // 100 characters are kept
  // Longer than the limit: the request body below must hold exactly 5000 of these 6000 letters.
  const std::string description(6000, 'd');
  const auto answer = post(path, title, description, tags);
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, R"({"video_id":"vid-42"})");
  // Digests are compared instead of the bytes, so a mismatch does not print a whole video.
  EXPECT_EQ(accounts_test::sha256_hex(received_), accounts_test::sha256_hex(testing_support::read_file(path)));

  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);  // no renewal: an hour is left
  const auto& init = requests[0];
  EXPECT_EQ(init.param("uploadType"), "resumable");
  EXPECT_EQ(init.param("part"), "snippet,status");
  EXPECT_EQ(init.header("Authorization"), std::string("Bearer ") + kAccessToken);
  EXPECT_EQ(init.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(init.header("X-Upload-Content-Type"), "video/*");
  EXPECT_EQ(init.header("X-Upload-Content-Length"), std::to_string(received_.size()));
  // The body is compared as one string, which fixes the alphabetical key order as well as the
  // values. The title ends with é, its 100th character, so it is 101 bytes long and "overflow" is
  // gone.
  EXPECT_EQ(init.body, "{\"snippet\":{\"categoryId\":\"22\",\"description\":\"" + std::string(5000, 'd') +
                           "\",\"tags\":[\"a\",\"b c\"],\"title\":\"" + std::string(99, 't') +
                           "\xC3\xA9\"},\"status\":{\"privacyStatus\":\"public\",\"selfDeclaredMadeForKids\":false}}");
  EXPECT_EQ(requests[1].header("Content-Type"), "video/*");
  EXPECT_EQ(requests[1].header("Content-Length"), std::to_string(received_.size()));
}

TEST_F(YoutubeUpload, RenewsTheTokenWhenSixtySecondsOrLessRemain) {
  const std::string path = (folder_ / "v.mp4").string();
  testing_support::write_file(path, "video-bytes");
  // The answer carries no refresh token, so the one already stored has to be kept; the comparison
  // in the loop checks that.
  service_.answer("POST", "/token", 200, R"({"access_token":"renewed-SECRET-1","expires_in":3599})");
  const struct {
    std::int64_t left;
    // The first two cases sit on either side of the limit: 61 seconds left still uses the old
    // token, 60 renews it. The last token expired long ago and is renewed in the same way.
    bool renews;
  } cases[] = {{61, false}, {60, true}, {0, true}, {-100000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    connect(kNow + c.left);
    // Empties the request log for the counts below. The routes are set once, before the loop, and
    // have to survive this call.
    service_.clear();
    ASSERT_TRUE(post(path).ok);
    const auto requests = service_.requests();
    // Two requests are the session start and the PUT; a renewal adds the token request in front of
    // them.
    EXPECT_EQ(requests.size(), c.renews ? 3u : 2u);
    if (c.renews) {
      EXPECT_EQ(requests[0].path, "/token");
      EXPECT_EQ(requests[0].body, "client_id=" + percent_encode(client_credentials().google_client_id) +
                                      "&client_secret=" + percent_encode(client_credentials().google_client_secret) +
                                      "&refresh_token=" + kRefreshToken + "&grant_type=refresh_token");
      EXPECT_EQ(requests[1].header("Authorization"), "Bearer renewed-SECRET-1");
      // A renewal changes the access token and the expiry, now 1800003599, and leaves the refresh
      // token and channel as they were.
      EXPECT_EQ(load_youtube_tokens()->value(),
                (YoutubeTokens{"renewed-SECRET-1", kRefreshToken, kNow + 3599, "UC1", "Chan"}));
    }
  }
}

TEST_F(YoutubeUpload, EachFailureGivesItsTextAndStopsThere) {
  const std::string path = (folder_ / "v.mp4").string();
  testing_support::write_file(path, "video-bytes");
  const std::string empty = (folder_ / "empty.mp4").string();
  testing_support::write_file(empty, "");
  EXPECT_EQ(post((folder_ / "missing.mp4").string()).text,
            "video file does not exist: " + (folder_ / "missing.mp4").string());
  // Removing the login first shows the order of the checks: the empty file is reported although no
  // account is connected, and only a usable file gets as far as the login error.
  ASSERT_TRUE(delete_youtube_tokens().ok());
  EXPECT_EQ(post(empty).text, "Video file is empty.");
  EXPECT_EQ(post(path).text, "YouTube isn't connected. Click Connect YouTube first.");
  // All the failures so far are found locally, before anything is sent.
  EXPECT_TRUE(service_.requests().empty());

  const struct {
    std::string name;
    // Replaces one route on top of the working ones, so the post runs normally up to the step
    // under test.
    std::function<void(accounts_test::FakeServer&)> serve;
    // Seconds left on the token: 10 forces a renewal, 3600 skips it and goes straight to the
    // session start.
    std::int64_t left;
    std::string text;
  } cases[] = {
      {"renewal rejected", [](auto& s) { s.answer("POST", "/token", 400, std::string(400, 'e')); }, 10,
       "token refresh rejected: " + std::string(300, 'e')},
      {"renewal without expiry", [](auto& s) { s.answer("POST", "/token", 200, R"({"access_token":"n"})"); }, 10,
       "token refresh parse: missing field `expires_in`"},
      {"init rejected with a message",
       [](auto& s) { s.answer("POST", "/upload/youtube/v3/videos", 400, R"({"error":{"message":"","status":"X"}})"); },
       3600, "YouTube rejected upload init (400 Bad Request): "},
      {"init rejected without JSON",
       [](auto& s) { s.answer("POST", "/upload/youtube/v3/videos", 403, "quota " + std::string(400, 'q')); }, 3600,
       "YouTube rejected upload init (403 Forbidden): quota " + std::string(294, 'q')},
      {"init rejected, error null",
       [](auto& s) { s.answer("POST", "/upload/youtube/v3/videos", 599, R"({"error":null})"); }, 3600,
       "YouTube rejected upload init (599 <unknown status code>): {\"error\":null}"},
      {"init without Location", [](auto& s) { s.answer("POST", "/upload/youtube/v3/videos", 200, "{}"); }, 3600,
       "upload init succeeded but Location header is missing"},
      {"Location with a non-ASCII byte",
       [](auto& s) {
         // A Location value with bytes outside ASCII is reported in the same way as a missing
         // header.
         s.on("POST", "/upload/youtube/v3/videos", [](const httplib::Request&, httplib::Response& r) {
           r.set_header("Location", "http://127.0.0.1/\xC3\xA9");
         });
       },
       3600, "upload init succeeded but Location header is missing"},
      {"Location not a URL",
       [](auto& s) {
         // This value passes as a header, so the error appears one step later, when the PUT is
         // attempted.
         s.on("POST", "/upload/youtube/v3/videos",
              [](const httplib::Request&, httplib::Response& r) { r.set_header("Location", "not a url"); });
       },
       3600, "upload PUT failed: "},
      {"upload rejected",
       [](auto& s) { s.answer("PUT", "/session/abc", 500, R"({"error":{"message":"Backend Error"}})"); }, 3600,
       "YouTube upload failed (500 Internal Server Error): Backend Error"},
      {"upload answer without id", [](auto& s) { s.answer("PUT", "/session/abc", 200, R"({"kind":"v"})"); }, 3600,
       "upload response parse: missing field `id`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connect(kNow + c.left);
    c.serve(service_);
    const auto answer = post(path);
    EXPECT_FALSE(answer.ok);
    // Compares only as many characters as the expected text has, because some messages, such as
    // "upload PUT failed: ", end in detail that is not fixed. In the quota case the six characters
    // of "quota " and 294 letters make up the 300 that are quoted.
    EXPECT_EQ(answer.text.substr(0, c.text.size()), c.text) << answer.text;
    EXPECT_EQ(load_youtube_tokens()->value().expires_at, kNow + c.left);  // a failed renewal changes nothing
    // Drops this case's routes and its requests; the working upload session then has to be set up
    // again for the next case.
    service_.reset();
    serve_upload();
  }
}

TEST_F(YoutubeUpload, AGigabyteFileIsStreamedWithoutBeingHeldInMemory) {
  const auto path = folder_ / "large.mp4";
  constexpr std::uint64_t kSize = 1ull << 30;
  {
    // The inner block closes the file, and so flushes it, before the upload opens it.
    std::ofstream out(path, std::ios::binary);
    // Seeking to the last position and writing one byte gives the file its full size of 1073741824
    // bytes without writing the rest, which reads back as zeros.
    out.seekp(static_cast<std::streamoff>(kSize - 1));
    // A nonzero final byte can be told from the zeros before it, so the server can confirm that
    // the true end of the file arrived.
    out.put('\x7f');
  }
  // Both values are written on the server's thread and read here, so they are atomic.
  std::atomic<std::uint64_t> received{0};
  std::atomic<bool> last_byte_seen{false};
  service_.on("POST", "/upload/youtube/v3/videos", [this](const httplib::Request&, httplib::Response& response) {
    response.set_header("Location", service_.base() + "/big-session");
  });
  // A streaming handler: counts the bytes as they arrive, keeps none of them.
  service_.server().Put(
      "/big-session", [&](const httplib::Request&, httplib::Response& response, const httplib::ContentReader& reader) {
        reader([&](const char* data, size_t length) {
          // Added before the comparison, so the total reaches the full size in the very chunk that
          // holds the last byte.
          received += length;
          if (received == kSize && length > 0 && data[length - 1] == '\x7f') last_byte_seen = true;
          return true;
        });
        response.status = 200;
        response.set_content(R"({"id":"big"})", "application/json");
      });
  // Reset the peak so that what is measured is this upload alone.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  // Taken after the peak has been reset and before the post. The fake server shares this process,
  // so its memory counts too, which is why its handler must not keep the body.
  const long before = peak_rss_kib();
  const auto answer = post(path.string());
  const long after = peak_rss_kib();
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(received.load(), kSize);
  EXPECT_TRUE(last_byte_seen.load());
  // The limit is 65536 KiB, or 64 MiB, a sixteenth of the file. Holding the whole file in memory
  // would add about 1048576 KiB.
  EXPECT_LT(after - before, 64 * 1024) << "peak RSS grew by " << (after - before) << " KiB";
}

}  // namespace
}  // namespace accounts
