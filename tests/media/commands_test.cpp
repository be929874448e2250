/*
 * Runs the media commands through the command dispatcher and compares the answers a caller would
 * get, error texts included. The first test takes each answer in turn with call_command. The
 * second hands its call to invoke_handler with a callback of its own, so that the answer can stay
 * pending while other commands run. A FIFO decides when the held probe may go on, which keeps the
 * order of events independent of the machine's speed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "media_fixtures.h"
#include "support/command_call.h"
#include "support/temp_dir.h"

namespace media {
namespace {

namespace fs = std::filesystem;
using testing_support::call_command;
using testing_support::json_args;

TEST(MediaCommandsTest, AnswerThroughTheDispatcherWithTheirTexts) {
  media_testing::use_build_runtime();
  const std::string clip = media_testing::fixture("short.mp4").string();

  const auto probe = call_command("detect_source", json_args({{"filePath", clip}}));
  ASSERT_TRUE(probe.ok) << probe.text;
  // rfind with position 0 matches only at the start of the text, so the digits of the duration
  // stay open.
  EXPECT_EQ(probe.text.rfind("{\"width\":160,\"height\":120,\"fps\":25.0,\"duration_secs\":", 0), 0u) << probe.text;
  EXPECT_NE(probe.text.find(",\"file_name\":\"short.mp4\",\"file_path\":"), std::string::npos) << probe.text;

  const auto thumbnail = call_command("extract_thumbnail", json_args({{"filePath", clip}}));
  ASSERT_TRUE(thumbnail.ok) << thumbnail.text;
  // "/9j/" is base64 for the bytes FF D8 FF, with which a JPEG begins.
  EXPECT_EQ(thumbnail.text.rfind("\"data:image/jpeg;base64,/9j/", 0), 0u);

  const auto preview = call_command("get_video_base64", json_args({{"path", "/no/such/video.mp4"}}));
  EXPECT_FALSE(preview.ok);
  EXPECT_EQ(preview.text, "Failed to open video: No such file or directory (os error 2)");
  // A device is refused at once instead of being read without end.
  const auto device = call_command("get_video_base64", json_args({{"path", "/dev/zero"}}));
  EXPECT_FALSE(device.ok);
  EXPECT_EQ(device.text, "Failed to open video: not a regular file (device)");

  const struct {
    const char* command;
    const char* key;
  } missing[] = {{"detect_source", "filePath"},
                 {"extract_thumbnail", "filePath"},
                 {"get_video_base64", "path"},
                 {"import_online_video", "url"}};
  // With no arguments, detect_source must answer "invalid args `filePath` for command
  // `detect_source`: command detect_source missing required key filePath".
  for (const auto& m : missing) {
    const auto answer = call_command(m.command, json_args({}));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, std::string("invalid args `") + m.key + "` for command `" + m.command + "`: command " +
                               m.command + " missing required key " + m.key);
  }
  const auto refused = call_command("import_online_video", json_args({{"url", "javascript:alert(1)"}}));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "Only http and https video links are supported.");
  // No import was started, as the link above was refused, yet the abort succeeds with a JSON null.
  const auto aborted = call_command("abort_online_video_download");
  EXPECT_TRUE(aborted.ok);
  EXPECT_EQ(aborted.text, "null");
}

TEST(MediaCommandsTest, AStuckProbeNeverHoldsOtherCommands) {
  media_testing::use_build_runtime();
  testing_support::TempDir dir;
  const std::string clip = (dir / "talk.mp4").string();  // a path of its own: no answer is kept for it
  fs::copy_file(media_testing::fixture("short.mp4"), clip);
  const fs::path fifo = dir / "hold";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A runtime folder whose ffprobe waits until someone writes to the pipe.
  fs::create_directories(dir / "runtime" / "ffmpeg");
  media_testing::stand_in_tool(dir / "runtime" / "ffmpeg", "ffprobe", dir / "starts", fifo);
  media_testing::stand_in_tool(dir / "runtime" / "ffmpeg", "ffmpeg", dir / "starts");
  // The folder must be switched before detect_source is invoked, or the probe would find the
  // build's real ffprobe and answer without waiting.
  core::set_resource_dir_for_tests(dir.path());
  (void)call_command("get_temp_dir");  // registers the table

  // A promise cannot be copied, so the callback holds it through a shared pointer. This also keeps
  // it alive for a late answer if a failed ASSERT leaves the test early.
  auto promise = std::make_shared<std::promise<core::CommandAnswer>>();
  auto stuck = promise->get_future();
  core::CommandCall call;
  call.name = "detect_source";
  call.args = json_args({{"filePath", clip}});
  call.caller = core::CallerKind::AppTopLevelPage;
  call.respond = [promise](core::CommandAnswer answer) { promise->set_value(std::move(answer)); };
  core::invoke_handler(std::move(call));

  // Synchronous commands queued after it still answer at once, the abort of an import above all.
  EXPECT_TRUE(call_command("abort_online_video_download").ok);
  EXPECT_TRUE(call_command("get_temp_dir").ok);
  // A wait of zero only looks at the state: the probe is still pending, so the two answers above
  // did not depend on its end.
  EXPECT_EQ(stuck.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // A writer that closes at once lets the stand-in read the end of the pipe and fail.
  const int writer = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ::close(writer);
  ASSERT_EQ(stuck.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The resource folder must not go on pointing into this test's temporary folder once the test is
  // over.
  media_testing::use_build_runtime();
  const auto answer = stuck.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "ffprobe error: ffprobe stand-in: no video here\n");
}

}  // namespace
}  // namespace media
