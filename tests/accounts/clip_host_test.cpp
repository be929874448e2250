/*
 * Tests the two commands that put a clip on the temporary clip host and remove it again, with a
 * fake server on the loopback interface in the host's place. Uploads whose bytes matter go through
 * serve_upload, which streams the body into the fixture's fields; replies that matter come from
 * the fake's canned answers, which also record the request. Clip files live in a temporary folder
 * of the fixture.
 */
#include "accounts/clip_host.h"

#include <gtest/gtest.h>

#include <fstream>

#include "accounts_test_support.h"
#include "support/temp_dir.h"

namespace accounts {
namespace {

using accounts_test::kIdToken;
using testing_support::json_args;

// The server's thread fills headers_, received_ and received_bytes_ during an upload, so read them
// after upload() has returned.
class ClipHost : public accounts_test::AccountsTest {
 protected:
  core::CommandAnswer upload(const std::string& path) {
    return call("upload_instagram_temp_clip", json_args({{"videoPath", path}, {"firebaseIdToken", kIdToken}}));
  }
  core::CommandAnswer cleanup(const std::string& key) {
    return call("cleanup_instagram_temp_clip", json_args({{"r2Key", key}, {"firebaseIdToken", kIdToken}}));
  }
  // A sparse file of `size` bytes.
  std::string sparse(const std::string& name, std::uint64_t size) {
    // Seeking to the last position and writing one byte sets the length without writing the rest:
    // 150 << 20 seeks to 157286399 and gives 157286400 bytes. The size must be at least 1, since
    // size - 1 would wrap at 0.
    const auto path = folder_ / name;
    std::ofstream out(path, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(size - 1));
    out.put('\x01');
    return path.string();
  }
  // An upload endpoint that counts what it receives and keeps it when it is small.
  void serve_upload(
      const std::string& reply = R"({"public_url":"https://clips.example/t/k1.mp4","r2_key":"k1","x":1})") {
    // Registered on the HTTP server itself, because the fake's own routes get the body as one
    // finished string. Such requests do not appear in requests(), and reset() does not remove this
    // handler.
    service_.server().Post(
        "/instagram/upload", [this, reply](const httplib::Request& request, httplib::Response& response,
                                           const httplib::ContentReader& reader) {
          // The upload test compares these by position: authorization, type, length.
          headers_ = {request.get_header_value("Authorization"), request.get_header_value("Content-Type"),
                      request.get_header_value("Content-Length")};
          received_.clear();
          received_bytes_ = 0;
          reader([this](const char* data, size_t length) {
            received_bytes_ += length;
            // The size is tested before the append, so the kept part may pass 8 MiB by one chunk;
            // received_bytes_ counts the whole body regardless.
            if (received_.size() < (8u << 20)) received_.append(data, length);
            // Returning false would abort the transfer.
            return true;
          });
          response.set_content(reply, "application/json");
        });
  }

  testing_support::TempDir folder_;
  std::vector<std::string> headers_;
  std::string received_;
  std::uint64_t received_bytes_ = 0;
};

TEST_F(ClipHost, UploadsARenderedClipAndGivesItsAddressAndKey) {
  ::setenv(kAccountApiUrlVariable, "http://127.0.0.1:9", 1);  // the account service's override does not apply here
  serve_upload();
  const auto clip = accounts_test::render_clip(folder_.path());
  const std::string bytes = testing_support::read_file(clip);
  const auto answer = upload(clip.string());
  ASSERT_TRUE(answer.ok) << answer.text;
  // The extra field x of the reply is dropped.
  EXPECT_EQ(answer.text, R"({"public_url":"https://clips.example/t/k1.mp4","r2_key":"k1"})");
  // Comparing digests keeps a mismatch readable instead of printing a binary clip. It needs a clip
  // below the 8 MiB that received_ keeps.
  EXPECT_EQ(accounts_test::sha256_hex(received_), accounts_test::sha256_hex(bytes));
  EXPECT_EQ(headers_,
            (std::vector<std::string>{std::string("Bearer ") + kIdToken, "video/mp4", std::to_string(bytes.size())}));
}

TEST_F(ClipHost, FileChecksAndTheSizeLimitComeBeforeAnyRequest) {
  serve_upload();
  testing_support::write_file(folder_ / "empty.mp4", "");
  EXPECT_EQ(upload((folder_ / "none.mp4").string()).text,
            "video file does not exist: " + (folder_ / "none.mp4").string());
  EXPECT_EQ(upload((folder_ / "empty.mp4").string()).text, "Video file is empty.");
  // One byte too many is enough to fail, although the size in the message still reads 100.
  EXPECT_EQ(upload(sparse("over.mp4", kTempClipLimitBytes + 1)).text,
            "Clip is 100 MB which exceeds the 100 MB upload limit. Re-export at lower bitrate.");
  // The message counts a megabyte as 2^20 bytes; counted in millions, this file would read 157.
  EXPECT_EQ(upload(sparse("big.mp4", 150ull << 20)).text,
            "Clip is 150 MB which exceeds the 100 MB upload limit. Re-export at lower bitrate.");
  // The handler fills headers_ first, so an empty list means it never ran. This has to stand
  // before the accepted upload below.
  EXPECT_TRUE(headers_.empty()) << "nothing is sent";
  // The limit itself is still allowed.
  const auto at_limit = upload(sparse("limit.mp4", kTempClipLimitBytes));
  EXPECT_TRUE(at_limit.ok) << at_limit.text;
  EXPECT_EQ(received_bytes_, kTempClipLimitBytes);
}

TEST_F(ClipHost, RejectedAndUnreadableUploadReplies) {
  const std::string path = (folder_ / "v.mp4").string();
  testing_support::write_file(path, "clip-bytes");
  const std::string page(1000, 'h');
  // A rejection quotes at most 300 characters of the body, here of 1000. A successful status still
  // fails unless the reply is JSON with both fields, the address being a string.
  const struct {
    int status;
    std::string body;
    std::string text;  // a prefix
  } cases[] = {
      {413, page, "Upload bridge rejected (413 Payload Too Large): " + page.substr(0, 300)},
      {500, "", "Upload bridge rejected (500 Internal Server Error): "},
      {200, R"({"public_url":"https://a/b"})", "upload response parse: "},
      {200, R"({"public_url":5,"r2_key":"k"})", "upload response parse: "},
      {201, "not json", "upload response parse: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    service_.reset();
    service_.answer("POST", "/instagram/upload", c.status, c.body);
    const auto answer = upload(path);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text.rfind(c.text, 0), 0u) << answer.text;
    // A prefix match would also pass if more than 300 characters were quoted, so rejections are
    // compared whole. For parse failures the detail after the prefix is left open.
    if (c.status != 200 && c.status != 201) {
      EXPECT_EQ(answer.text, c.text);
    }
  }
}

TEST_F(ClipHost, CleanupSendsTheKeyAndReportsARefusal) {
  service_.answer("POST", "/instagram/cleanup", 204, "");
  EXPECT_EQ(cleanup("k1").text, "null");
  // An empty key is sent as it is, not refused beforehand.
  EXPECT_EQ(cleanup("").text, "null");
  // requests() returns a copy, taken after both calls.
  auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, R"({"r2_key":"k1"})");
  EXPECT_EQ(requests[1].body, R"({"r2_key":""})");
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kIdToken);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  service_.reset();
  service_.answer("POST", "/instagram/cleanup", 404, std::string(400, 'n'));
  EXPECT_EQ(cleanup("k1").text, "Cleanup failed (404 Not Found): " + std::string(300, 'n'));
}

TEST_F(ClipHost, AnUnreachableHostIsANoReplyFailure) {
  // Changes the clip host alone and keeps the other fakes; TearDown puts the defaults back.
  Endpoints nowhere = endpoints();
  nowhere.clip_host = "http://127.0.0.1:9";
  set_endpoints(nowhere);
  const std::string path = (folder_ / "v.mp4").string();
  // The file must exist and hold something, or the file checks would answer before a connection is
  // tried.
  testing_support::write_file(path, "clip-bytes");
  EXPECT_EQ(upload(path).text.rfind("upload request failed: ", 0), 0u);
  EXPECT_EQ(cleanup("k").text.rfind("cleanup request failed: ", 0), 0u);
}

}  // namespace
}  // namespace accounts
