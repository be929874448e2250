#include "core/runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "model/json_reader.h"
#include "test_support.h"

namespace core {
namespace {

using namespace testing_support;

struct SeenLine {
  std::string text;
  std::optional<model::JsonValue> json;
};

TEST(RunWorker, SplitsProgressIntoLinesAndParsesJson) {
  for (const char* stream : {"stdout", "stderr"}) {
    WorkerSpec spec{hidden_command(fixture("progress_lines.sh"))};
    spec.command.arg(stream);
    spec.progress = std::string_view(stream) == "stdout" ? ProgressPipe::Stdout : ProgressPipe::Stderr;
    std::vector<SeenLine> lines;
    spec.on_line = [&](const WorkerLine& line) {
      lines.push_back({std::string(line.text), line.json ? std::optional(*line.json) : std::nullopt});
    };
    auto exit = run_worker(std::move(spec));
    ASSERT_TRUE(exit) << exit.error();
    EXPECT_EQ(exit->status.code, 3) << stream;
    EXPECT_EQ(exit->other_output, "diagnostic \xEF\xBF\xBD\n") << stream;
    ASSERT_EQ(lines.size(), 5u) << stream;
    EXPECT_EQ(lines[0].json, model::parse_json(R"({"status":"a","n":1})").value());
    EXPECT_EQ(lines[1].text, "plain text");
    EXPECT_FALSE(lines[1].json);
    EXPECT_EQ(lines[2].text,
              "\xEF\xBF\xBD"
              "bad");
    EXPECT_EQ(lines[3].json, model::parse_json(R"({"status":"b"})").value()) << "a line written in two pieces";
    EXPECT_EQ(lines[4].json, model::parse_json(R"({"status":"last"})").value()) << "no final line feed";
  }
  EXPECT_TRUE(registered_child_pids().empty());
}

TEST(RunWorker, AStartFailureIsTheRunnersErrorAndRegistersNothing) {
  JobPidSlot slot;
  WorkerSpec spec{hidden_command("/nonexistent/worker")};
  spec.slot = &slot;
  auto exit = run_worker(std::move(spec));
  ASSERT_FALSE(exit);
  EXPECT_EQ(exit.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(slot.peek());
  EXPECT_TRUE(registered_child_pids().empty());
}

TEST(RunWorker, RegistersWhileRunningAndCleansUpAfterACancel) {
  WorkerSpec spec{hidden_command("sleep")};
  spec.command.arg("300");
  spec.slot = &current_transcription_pid();
  spec.job_label = "transcription";
  std::uint32_t started_pid = 0;
  spec.on_started = [&](std::uint32_t pid) { started_pid = pid; };
  std::optional<base::Result<WorkerExit>> result;
  std::thread runner([&] { result.emplace(run_worker(std::move(spec))); });
  ASSERT_TRUE(eventually([] { return current_transcription_pid().peek().has_value(); }));
  const auto pid = *current_transcription_pid().peek();
  EXPECT_EQ(registered_child_pids(), std::vector<std::uint32_t>{pid});
  cancel_transcription();
  runner.join();
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->status.signal, SIGKILL);
  EXPECT_EQ(started_pid, pid);
  EXPECT_FALSE(current_transcription_pid().peek());
  EXPECT_TRUE(registered_child_pids().empty());
}

TEST(RunWorker, NeverClearsASlotThatAnotherRunTookOver) {
  JobPidSlot slot;
  WorkerSpec spec{hidden_command("/bin/true")};
  spec.slot = &slot;
  spec.on_started = [&](std::uint32_t) { slot.store(999999); };  // a newer run stored its id meanwhile
  ASSERT_TRUE(run_worker(std::move(spec)));
  EXPECT_EQ(slot.peek(), 999999u);
}

}  // namespace
}  // namespace core
