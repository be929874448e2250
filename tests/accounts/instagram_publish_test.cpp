/*
 * Runs post_to_instagram against a scripted Graph service: an optional token renewal, then
 * creating a container, polling its status and publishing it. The clock is pinned to kNow and the
 * wait between polls is replaced by a counter, so no test spends real time waiting. The stored
 * token record links the fixture to the command: connect() writes it, and its expiry relative to
 * kNow decides whether a renewal comes first. Tests script the replies, post, and then check the
 * answer, the request log, the wait count and the stored record.
 */
#include "accounts/instagram_publish.h"

#include <gtest/gtest.h>

#include <atomic>

#include "accounts/token_store.h"
#include "accounts_test_support.h"
#include "private_secret_service.h"

namespace accounts {
namespace {

using accounts_test::kAccessToken;
using testing_support::json_args;

constexpr std::int64_t kNow = 1'800'000'000;
// 7 × 86400 seconds, the remaining lifetime at which a renewal begins.
constexpr std::int64_t kWeek = 604800;
// The space in the path makes the encoding visible: it must reach the form as %20.
constexpr char kVideoUrl[] = "https://clips.example/tmp/a b.mp4";

class InstagramPublish : public accounts_test::AccountsTest {
 protected:
  void SetUp() override {
    // Comes first because the tests overwrite and delete the stored account. A fatal failure in
    // SetUp also keeps the test body from running.
    ASSERT_TRUE(accounts_test::inside_private_secret_service());
    AccountsTest::SetUp();
    set_unix_clock([] { return static_cast<std::uint64_t>(kNow); });
    // Stands in for the real pause: it checks the requested interval and counts the call. It
    // captures this, so it must be removed before the fixture is destroyed.
    set_instagram_poll_wait([this](std::chrono::seconds interval) {
      EXPECT_EQ(interval, std::chrono::seconds(5));
      ++waits_;
    });
    // 30 days is well above the seven-day limit, so a test that does not reconnect sees no renewal
    // request.
    connect(kNow + 30 * 86400);
  }
  void TearDown() override {
    set_instagram_poll_wait(nullptr);
    set_unix_clock(nullptr);
    AccountsTest::TearDown();
  }
  void configure(Endpoints& fakes) override { fakes.instagram_graph = service_.base() + "/graph"; }
  // Replaces the whole stored record, including a token renewed by an earlier row. It returns void
  // because ASSERT_TRUE needs that.
  static void connect(std::int64_t expires_at) {
    ASSERT_TRUE(save_instagram_tokens({kAccessToken, expires_at, "17841405", "reel.maker"}));
  }
  // The container, then the given status replies one per check (the last one repeats), then the publish.
  void serve(std::vector<std::pair<int, std::string>> statuses) {
    service_.answer("POST", "/graph/v21.0/17841405/media", 200, R"({"id":"C-1"})");
    // The handler outlives this call and is copied into the server, so the replies and the counter
    // are held by shared pointers. The counter is atomic because handlers run on the server's
    // threads.
    auto replies = std::make_shared<std::vector<std::pair<int, std::string>>>(std::move(statuses));
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    service_.on("GET", "/graph/v21.0/C-1", [replies, next](const httplib::Request&, httplib::Response& response) {
      // With two replies, checks one, two and three read entries 0, 1 and 1. The list must not be
      // empty, since size() - 1 would wrap around.
      const std::size_t index = std::min(next->fetch_add(1), replies->size() - 1);
      response.status = (*replies)[index].first;
      response.set_content((*replies)[index].second, "application/json");
    });
    service_.answer("POST", "/graph/v21.0/17841405/media_publish", 200, R"({"id":"M-9"})");
  }
  // Leaves out the "status" text, which is why the plain ERROR row expects "no detail".
  static std::pair<int, std::string> status(const std::string& code) {
    return {200, R"({"status_code":")" + code + R"(","id":"C-1"})"};
  }
  core::CommandAnswer post(const std::string& url = kVideoUrl, const std::string& caption = "Watch this #clip") {
    return call("post_to_instagram", json_args({{"videoUrl", url}, {"caption", caption}}));
  }
  // Compares the path without its query, so status checks match even though they carry parameters.
  std::size_t count(const std::string& method, const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : service_.requests()) n += (r.method == method && r.path == path) ? 1 : 0;
    return n;
  }

  std::atomic<int> waits_{0};
};

TEST_F(InstagramPublish, FinishedAtTheFirstCheckPublishesAtOnceWithTheExactForms) {
  serve({status("FINISHED")});
  const auto answer = post();
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, R"({"media_id":"M-9"})");
  EXPECT_EQ(waits_.load(), 0);
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 3u);  // no renewal: 30 days are left
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].body, "media_type=REELS&video_url=" + percent_encode(kVideoUrl) +
                                  "&caption=Watch%20this%20%23clip&access_token=" + kAccessToken);
  EXPECT_EQ(requests[1].param("fields"), "status_code,status");
  EXPECT_EQ(requests[1].param("access_token"), kAccessToken);
  EXPECT_EQ(requests[1].header("Content-Type"), "");
  // C-1 is the id from the container reply, so this ties the publish step to the container that
  // was polled.
  EXPECT_EQ(requests[2].body, std::string("creation_id=C-1&access_token=") + kAccessToken);
}

// 36 checks have 35 waits between them, with none before the first or after the last: 35 × 5 = 175
// seconds, just under the 3 minutes named in the message.
TEST_F(InstagramPublish, PollsUpToThirtySixChecksFiveSecondsApart) {
  const std::string waiting = R"({"status_code":"IN_PROGRESS","status":"Processing"})";
  std::vector<std::pair<int, std::string>> thirty_five(35, {200, waiting});
  // Copies the 35 waiting replies and appends the one that the 36th check will receive.
  auto then = [&](std::pair<int, std::string> last) {
    auto replies = thirty_five;
    replies.push_back(std::move(last));
    return replies;
  };
  // Codes are matched by exact case, so "finished" ends the polling as unexpected. An empty code
  // is also unexpected, while a missing one is a parse failure.
  const struct {
    const char* name;
    std::vector<std::pair<int, std::string>> replies;
    std::string text;  // "" = published
    int checks;
    int waits;
  } cases[] = {
      {"finished at the last check", then(status("FINISHED")), "", 36, 35},
      {"still in progress at the last check", then({200, waiting}),
       "Instagram is still processing the video after 3 minutes. Try again or use a smaller clip.", 36, 35},
      {"error without detail", {status("ERROR")}, "Instagram couldn't process the video (ERROR): no detail", 1, 0},
      {"expired with detail",
       {{200, R"({"status_code":"EXPIRED","status":"Gone"})"}},
       "Instagram couldn't process the video (EXPIRED): Gone",
       1,
       0},
      {"lower case",
       {status("IN_PROGRESS"), status("finished")},
       "Unexpected status code from Instagram: finished",
       2,
       1},
      {"empty code", {status("")}, "Unexpected status code from Instagram: ", 1, 0},
      {"no status code", {{200, R"({"status":"x"})"}}, "status parse: ", 1, 0},
      {"check rejected",
       {{400, R"({"error":{"message":"Unsupported get request","code":100}})"}},
       "Status check failed: Unsupported get request (code 100)",
       1,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.reset();
    // The counter belongs to the fixture and would otherwise add up across rows.
    waits_ = 0;
    serve(c.replies);
    const auto answer = post();
    if (c.text.empty()) {
      EXPECT_TRUE(answer.ok) << answer.text;
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.text.rfind(c.text, 0), 0u) << answer.text;
    }
    EXPECT_EQ(count("GET", "/graph/v21.0/C-1"), static_cast<std::size_t>(c.checks));
    EXPECT_EQ(waits_.load(), c.waits);
    // Publishing happens exactly once on success and not at all after a failed or unfinished
    // container.
    EXPECT_EQ(count("POST", "/graph/v21.0/17841405/media_publish"), c.text.empty() ? 1u : 0u);
  }
}

// The limit is inclusive: 604801 seconds left keeps the token and 604800 renews it. A token that
// has already expired is renewed too, not refused.
TEST_F(InstagramPublish, RenewsTheTokenWhenSevenDaysOrLessRemain) {
  service_.answer("GET", "/graph/refresh_access_token", 200,
                  R"({"access_token":"renewed-SECRET-ig","token_type":"bearer","expires_in":5184000})");
  serve({status("FINISHED")});
  const struct {
    std::int64_t left;
    bool renews;
  } cases[] = {{kWeek + 1, false}, {kWeek, true}, {0, true}, {-kWeek, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    connect(kNow + c.left);
    // Drops only the logged requests; the replies scripted before the loop stay in place. The
    // status counter keeps rising, but its clamp repeats FINISHED.
    service_.clear();
    ASSERT_TRUE(post().ok);
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), c.renews ? 4u : 3u);
    if (c.renews) {
      EXPECT_EQ(requests[0].param("grant_type"), "ig_refresh_token");
      EXPECT_EQ(requests[0].param("access_token"), kAccessToken);
      // The renewal takes entry 0 and moves the container form to entry 1, which must already use
      // the new token.
      EXPECT_NE(requests[1].body.find("access_token=renewed-SECRET-ig"), std::string::npos);
      // The new expiry counts from the pinned clock, and the account id and name carry over from
      // the old record.
      EXPECT_EQ(load_instagram_tokens()->value(),
                (InstagramTokens{"renewed-SECRET-ig", kNow + 5184000, "17841405", "reel.maker"}));
    } else {
      EXPECT_EQ(load_instagram_tokens()->value().access_token, kAccessToken);
    }
  }
}

TEST_F(InstagramPublish, EachFailureGivesItsTextAndStopsThere) {
  for (const std::string url : {"http://clips.example/a.mp4", "HTTPS://clips.example/a.mp4", "/home/u/a.mp4"}) {
    EXPECT_EQ(post(url).text,
              "Instagram requires an HTTPS video URL it can fetch from. http:// or local paths won't work.");
  }
  ASSERT_TRUE(delete_instagram_tokens());
  EXPECT_EQ(post("https://").text, "Instagram isn't connected. Click Connect Instagram first.");
  EXPECT_TRUE(service_.requests().empty());

  const std::string long_body(400, 'r');
  const struct {
    const char* name;
    std::function<void(accounts_test::FakeServer&)> serve;
    // 10 seconds forces a renewal, while two weeks skips it so that a later step is the one to
    // fail.
    std::int64_t left;
    std::string text;
  } cases[] = {
      {"renewal rejected", [&](auto& s) { s.answer("GET", "/graph/refresh_access_token", 400, long_body); }, 10,
       "token refresh rejected: " + long_body.substr(0, 300)},
      {"renewal without expiry",
       [](auto& s) { s.answer("GET", "/graph/refresh_access_token", 200, R"({"access_token":"n"})"); }, 10,
       "token refresh parse: "},
      {"container rejected",
       [](auto& s) {
         s.answer("POST", "/graph/v21.0/17841405/media", 400,
                  R"({"error":{"message":"m","error_user_msg":"The video URL is not reachable","code":9004}})");
       },
       kWeek * 2, "Instagram rejected container creation: The video URL is not reachable (code 9004)"},
      {"container without id", [](auto& s) { s.answer("POST", "/graph/v21.0/17841405/media", 200, "{}"); }, kWeek * 2,
       "container create parse: "},
      {"publish rejected",
       [](auto& s) { s.answer("POST", "/graph/v21.0/17841405/media_publish", 500, "upstream failure"); }, kWeek * 2,
       "Instagram publish failed: upstream failure"},
      {"publish without id",
       [](auto& s) { s.answer("POST", "/graph/v21.0/17841405/media_publish", 200, R"({"ok":true})"); }, kWeek * 2,
       "publish parse: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.reset();
    serve({status("FINISHED")});
    // Runs after serve() so that the failing reply takes over from the good one on the same path.
    c.serve(service_);
    connect(kNow + c.left);
    const auto answer = post();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text.rfind(c.text, 0), 0u) << answer.text;
    EXPECT_EQ(load_instagram_tokens()->value().expires_at, kNow + c.left);  // a failed renewal changes nothing
    // A lifetime of 10 marks the renewal rows, which must stop before a container is created.
    if (c.left == 10) {
      EXPECT_EQ(count("POST", "/graph/v21.0/17841405/media"), 0u);
    }
  }
}

}  // namespace
}  // namespace accounts
