// The whole road of a post against the standalone fakes (tests/fakes/), as a user and the interface take it:
// the application is pointed at the fakes through its endpoint variables, the desktop's opener is the fake
// browser on PATH (tests/fakes/browser/xdg-open), the tokens go through the real Secret Service, and the clip is
// a real render whose bytes the fake must receive exactly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "accounts/token_store.h"
#include "accounts_test_support.h"
#include "model/json_reader.h"
#include "private_secret_service.h"
#include "support/checkout.h"
#include "support/temp_dir.h"

extern char** environ;

namespace accounts {
namespace {

using testing_support::json_args;

// A fake started as its own process ("serve --port 0 --record DIR"); ended by its pid when the test ends.
class FakeProcess {
 public:
  FakeProcess(const std::string& script, const std::filesystem::path& record) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string path = testing_support::source_dir() + "/tests/fakes/" + script;
    std::vector<std::string> args{"/usr/bin/python3", path, "serve", "--port", "0", "--record", record.string()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const std::string prefix = "listening on ";
    if (line.rfind(prefix, 0) == 0) base_ = line.substr(prefix.size());
  }
  ~FakeProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& base() const { return base_; }

 private:
  pid_t pid_ = -1;
  std::string base_;
};

// Each line of the fake's "env BASE" answer set in this process's environment.
void apply_fake_environment(const std::string& script, const std::string& base) {
  const std::string command =
      "/usr/bin/python3 '" + testing_support::source_dir() + "/tests/fakes/" + script + "' env '" + base + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  char line[4096];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const auto equals = text.find('=');
    ASSERT_NE(equals, std::string::npos) << text;
    ::setenv(text.substr(0, equals).c_str(), text.substr(equals + 1).c_str(), 1);
  }
}

class PublishEndToEnd : public accounts_test::AccountsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(accounts_test::inside_private_secret_service());
    AccountsTest::SetUp();
    set_browser_opener(nullptr);  // the desktop's opener: the fake browser first on PATH
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (testing_support::source_dir() + "/tests/fakes/browser:" + saved_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    for (const EndpointVariable& variable : kEndpointVariables) ::unsetenv(variable.name);
    AccountsTest::TearDown();
  }

  // Requests the fake recorded, one JSON object per line.
  std::vector<model::JsonValue> recorded(const std::filesystem::path& record) {
    std::istringstream lines(testing_support::read_file(record / "requests.jsonl"));
    std::vector<model::JsonValue> entries;
    for (std::string line; std::getline(lines, line);) entries.push_back(model::parse_json(line).value());
    return entries;
  }

  testing_support::TempDir folder_;
  std::string saved_path_;
};

TEST_F(PublishEndToEnd, YoutubeConnectPostAndDisconnectAgainstTheStandaloneFake) {
  const auto record = folder_ / "youtube-record";
  FakeProcess fake("fake_youtube.py", record);
  ASSERT_FALSE(fake.base().empty()) << "the fake YouTube did not start";
  apply_fake_environment("fake_youtube.py", fake.base());
  set_endpoints(endpoints_from_environment(default_endpoints()));

  auto connected = call("start_youtube_oauth");
  ASSERT_TRUE(connected.ok) << connected.text;
  EXPECT_EQ(connected.text, R"({"connected":true,"channel_id":"UCfakechannel","channel_title":"Fake Channel"})");
  const auto stored = load_youtube_tokens();
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_EQ((*stored)->access_token, "fake-access-token");
  EXPECT_EQ((*stored)->refresh_token, "fake-refresh-token");

  const auto clip = accounts_test::render_clip(folder_.path());
  const std::string bytes = testing_support::read_file(clip);
  ASSERT_GT(bytes.size(), 1000u);
  model::JsonValue tags = model::JsonValue::array();
  tags.push_back("clips");
  auto posted = call("post_to_youtube", json_args({{"videoPath", clip.string()},
                                                   {"title", "A clip"},
                                                   {"description", "From the end-to-end test"},
                                                   {"tags", tags}}));
  ASSERT_TRUE(posted.ok) << posted.text;
  EXPECT_EQ(posted.text, R"({"video_id":"fake-video-1"})");
  EXPECT_EQ(testing_support::read_file(record / "uploads" / "1.bin"), bytes);
  bool digest_seen = false;
  for (const auto& entry : recorded(record)) {
    if (entry.find("method")->as_string() == "PUT") {
      EXPECT_EQ(entry.find("sha256")->as_string(), accounts_test::sha256_hex(bytes));
      EXPECT_EQ(entry.find("headers")->find("Authorization")->as_string(), "Bearer fake-access-token");
      digest_seen = true;
    }
  }
  EXPECT_TRUE(digest_seen);

  EXPECT_EQ(call("disconnect_youtube").text, "null");
  EXPECT_EQ(call("get_youtube_status").text, R"({"connected":false,"channel_id":null,"channel_title":null})");
  EXPECT_FALSE(load_youtube_tokens()->has_value());
}

}  // namespace
}  // namespace accounts
