// The speech model commands running the real model manager script with the stand-in model hub, and the
// readings of its output as tables.
#include "ai/speech_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "model/json_writer.h"
#include "platform/env_store.h"
#include "support/checkout.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;

// Runs the commands through a real Python process. The environment set here is inherited by that
// process, and the events it reports come back through the callbacks in services() and are read
// with statuses().
class SpeechModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Python searches PYTHONPATH before its installed packages, so a hub module in tests/fakes
    // wins over a real one of the same name.
    platform::env_set("PYTHONPATH", (fs::path(testing_support::source_dir()) / "tests" / "fakes").string());
    platform::env_set("FAKE_HF_SCRIPT", (dir_ / "hub.json").string());
    base::set_session_log_path(dir_ / "session.log");
  }
  // The environment belongs to the whole test program, so what SetUp() set is taken away again
  // before the next test.
  void TearDown() override {
    platform::env_unset("PYTHONPATH");
    platform::env_unset("FAKE_HF_SCRIPT");
    base::clear_session_log_path();
  }

  // Replaces the previous script completely, so a test may call it again between two commands. The
  // temporary stream closes at the end of the statement, which puts the text on disk before Python
  // starts.
  void hub(std::string_view script) { std::ofstream(dir_ / "hub.json") << script; }

  // The callbacks hold a pointer to the fixture, so the result must not be used after the test.
  // Each call returns a fresh set, in which a test can replace a single callback without touching
  // the others.
  ai::SpeechModelServices services(const fs::path& script = fs::path(testing_support::source_dir()) / "scripts" /
                                                            "model_manager.py") {
    ai::SpeechModelServices s;
    s.find_python = [] { return std::optional<fs::path>("/usr/bin/python3"); };
    s.resolve_script = [script] { return base::Result<fs::path>(script); };
    s.models_dir = [this] { return models_; };
    // Accepts every folder, so a refusal comes up only where a test puts its own check here.
    s.check_folder = [](const fs::path&) { return base::ok(); };
    s.emit_progress = [this](const model::JsonValue& line) {
      std::lock_guard lock(mutex_);
      events_.push_back(model::to_json_text(line));
    };
    return s;
  }

  // Every call writes the same stub.py, so services made for an earlier stub would run the newest
  // body. The bodies can use sys without importing it.
  fs::path stub(std::string_view body) {
    fs::path path = dir_ / "stub.py";
    std::ofstream(path) << "import sys\n" << body;
    return path;
  }

  std::vector<std::string> statuses() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& event : events_) {
      // The searched text is 10 characters long and has no space after the colon, which matches
      // the compact JSON stored in events_. In {"status":"checking"} it is found at 1, the value
      // starts at 11 and the next quote is at 19, which gives the 8 letters of checking.
      const auto start = event.find("\"status\":\"") + 10;
      names.push_back(event.substr(start, event.find('"', start) - start));
    }
    return names;
  }

  // The paths below are built from one another in declaration order, so temp_ has to stay first
  // and medium_ after models_.
  testing_support::TempDir temp_;
  fs::path dir_ = temp_.path();
  fs::path models_ = dir_ / "models";
  fs::path medium_ = models_ / "whisper" / "local" / "Systran--faster-whisper-medium";
  std::mutex mutex_;
  std::vector<std::string> events_;  // guarded by mutex_
};

TEST_F(SpeechModelTest, CheckTellsWhetherTheModelIsPresent) {
  auto reply = ai::check_model("medium", services());
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(model::to_json_text(reply.value()), R"({"downloaded":false,"path":null})");

  fs::create_directories(medium_);
  // One byte in each of these four files is enough for the model to count as downloaded, so the
  // check does not demand real model content.
  for (const char* name : {"config.json", "model.bin", "tokenizer.json", "vocabulary.txt"}) {
    std::ofstream(medium_ / name) << "x";
  }
  reply = ai::check_model("medium", services());
  EXPECT_EQ(model::to_json_text(reply.value()), R"({"downloaded":true,"path":")" + medium_.string() + R"("})");

  // The readable first line does not rescue the answer: the stray second line turns the whole
  // output into a parse failure.
  reply = ai::check_model("medium", services(stub("print('{\"status\": \"found\"}')\nprint('oops')\n")));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().rfind("Failed to parse model check output: ", 0), 0u);

  // An empty optional stands for a machine without Python, which must be reported as an incomplete
  // runtime.
  auto missing = services();
  missing.find_python = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(ai::check_model("medium", missing).error().rfind("[runtime_incomplete] ", 0), 0u);
}

TEST_F(SpeechModelTest, DownloadRelaysProgressAndAnswersTheModelFolder) {
  // The attempts are played in order: the first raises a connection error and the second, an empty
  // object, goes through. That forces a retry while the command as a whole still succeeds.
  hub(R"({"files": {"config.json": 10, "model.bin": 300000, "tokenizer.json": 10, "vocabulary.txt": 10},
          "attempts": [{"raise": "ConnectionError", "message": "Connection reset by peer"}, {}]})");
  const auto reply = ai::download_model("medium", services());
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value(), medium_.string());
  const auto names = statuses();
  // Only the two first statuses and the last are tied to a position. The retry is searched for
  // anywhere, so the number of progress lines in between may change.
  EXPECT_EQ(names.front(), "checking");
  EXPECT_EQ(names[1], "not_found");
  EXPECT_NE(std::find(names.begin(), names.end(), "retrying"), names.end());
  EXPECT_EQ(names.back(), "complete");
  EXPECT_EQ(fs::file_size(medium_ / "model.bin"), 300000u);

  // Events pile up over a test, so they are cleared to let the second run be compared as a
  // complete list. That run finds the files in place and answers with a fixed text instead of the
  // folder.
  events_.clear();
  EXPECT_EQ(ai::download_model("medium", services()).value(), "already downloaded");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"checking", "found", "complete"}));
}

TEST_F(SpeechModelTest, DownloadFailuresCarryTheirCategory) {
  hub(R"({"attempts": [{"raise": "PermissionError", "message": "Permission denied: 'model.bin'"}]})");
  auto reply = ai::download_model("small", services());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(),
            "[permission] Reelvane could not write the transcription model to its storage folder. Open Settings > "
            "Storage and choose a folder you own (for example in Documents), or check that the current folder is "
            "writable, then try again.");
  const auto names = statuses();
  // A permission error would not go away by itself, so it must end the download without a single
  // retry.
  EXPECT_EQ(std::count(names.begin(), names.end(), "retrying"), 0);
  EXPECT_NE(read_file(dir_ / "session.log").find("[ERROR] Transcription model download failed: [permission] "),
            std::string::npos);

  hub(R"({"attempts": [{"raise": "DiskFull", "message": "No space left on device"}]})");
  EXPECT_EQ(ai::download_model("small", services()).error().rfind("[disk_full] ", 0), 0u);

  // The hub script still raises the full disk, so getting the folder's own error shows that the
  // folder check decides first and that its text is passed on unchanged.
  auto refused = services();
  refused.check_folder = [](const fs::path&) { return base::Result<void>(base::fail("[storage] refused")); };
  EXPECT_EQ(ai::download_model("small", refused).error(), "[storage] refused");
}

TEST_F(SpeechModelTest, MissingHubPackageNamesTheModuleAndMakeDepsAndLogsTheImportError) {
  platform::env_unset("PYTHONPATH");  // Debian's python3 alone has no model hub client
  const auto reply = ai::download_model("medium", services());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(),
            "[runtime_incomplete] Reelvane's transcription downloader is incomplete. The engine module "
            "'huggingface_hub' is missing. Run `make deps` with internet access to install it, then try again.");
  EXPECT_NE(read_file(dir_ / "session.log")
                .find("[ERROR] Transcription model download failed: [runtime_incomplete] Reelvane's transcription "
                      "downloader is incomplete. The engine module 'huggingface_hub' is missing."),
            std::string::npos);
  // The reply carries only the advice for the user. The log must also keep the raw import error,
  // since that is where the cause can be looked up.
  EXPECT_NE(read_file(dir_ / "session.log").find("(stderr=ModuleNotFoundError: No module named 'huggingface_hub')"),
            std::string::npos)
      << read_file(dir_ / "session.log");
}

// The body runs as a stub script, and the error is the entire expected reply, compared exactly
// rather than by its prefix.
struct DeathCase {
  const char* name;
  const char* body;
  const char* error;
};

TEST_F(SpeechModelTest, ScriptThatDiesWithoutAnErrorLineIsJudgedFromItsStandardError) {
  // Most rows print no error line, so the category has to come from the words on standard error. A
  // quoted module name is repeated in the message, while an import error without one gets the
  // general advice. In the last row a printed error line decides, even with exit code 0.
  const DeathCase cases[] = {
      {"import", "sys.stderr.write(\"ModuleNotFoundError: No module named 'huggingface_hub'\\n\"); sys.exit(1)\n",
       "[runtime_incomplete] Reelvane's transcription downloader is incomplete. The engine module "
       "'huggingface_hub' is missing. Run `make deps` with internet access to install it, then try again."},
      {"import of no module", "sys.stderr.write('ImportError: libssl.so.3: no such file\\n'); sys.exit(1)\n",
       "[runtime_incomplete] Reelvane's transcription downloader is incomplete. Run `make deps` with internet "
       "access to install Reelvane's engines, then try again."},
      {"permission", "sys.stderr.write('OSError: Permission denied\\n'); sys.exit(3)\n",
       "[permission] Reelvane could not write the transcription model to its storage folder. Check that the "
       "folder is writable, then try again."},
      {"network", "sys.stderr.write('read timed out\\n'); sys.exit(1)\n",
       "[network] Reelvane lost contact with the transcription model server. Check the internet connection and "
       "try again. The partial download will resume."},
      {"unknown", "sys.stderr.write('something odd\\nlast words\\n'); sys.exit(1)\n",
       "[unknown] Reelvane could not download the transcription model. Try again. If it still fails, email "
       "support@reelvane.app."},
      {"no completion", "print('{\"status\": \"downloading\", \"progress\": 5}')\n",
       "[unknown] Reelvane could not verify the transcription model download. Try again. If it still fails, email "
       "support@reelvane.app."},
      {"error line wins", "print('{\"status\": \"error\", \"category\": \"tls\", \"message\": \"m\"}'); sys.exit(0)\n",
       "[tls] m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ai::download_model("medium", services(stub(c.body))).error(), c.error);
  }
  // The log is shared by all the rows, so it is searched once after the loop. The unknown row
  // wrote two lines to standard error, and only the last of them follows stderr= here.
  EXPECT_NE(read_file(dir_ / "session.log")
                .find("[ERROR] Transcription model process failed: category=unknown exit=1 stderr=last words"),
            std::string::npos);
  // Comes from the row that reports progress and then ends normally: exit code 0 without a
  // completion line still counts as a failure.
  EXPECT_NE(
      read_file(dir_ / "session.log").find("[ERROR] Transcription model download exited without a completion path"),
      std::string::npos);
}

TEST_F(SpeechModelTest, DownloadSize) {
  // 1572864000 / 1048576 is exactly 1500. The 2048 bytes of config.json would add about 0.002,
  // which must not show in the answer.
  hub(R"({"files": {"model.bin": 1572864000, "config.json": 2048}})");
  auto size = ai::model_download_size(services());
  ASSERT_TRUE(size.ok()) << size.error();
  EXPECT_EQ(size.value(), 1500.0);
  // A hub that cannot be asked gives a successful reply without a value, whereas a script that
  // fails, as in the stub below, gives an error.
  hub(R"({"model_info_error": "Name resolution failed"})");
  EXPECT_EQ(ai::model_download_size(services()).value(), std::nullopt);
  EXPECT_EQ(ai::model_download_size(services(stub("sys.exit(2)\n"))).error(), "Model size check failed");

  // The last line decides: noise before it is ignored, but text after a good line makes the output
  // unreadable. A null total is a valid unknown size, while a missing total is an error, as are
  // zero, negative numbers and numbers written as strings.
  const std::pair<const char*, const char*> readings[] = {
      {"{\"status\": \"size\", \"total_mb\": 1463.2}\n", "1463.2"},
      {"noise\n{\"status\": \"size\", \"total_mb\": null}\r\n", "null"},
      {"{\"status\": \"size\", \"total_mb\": 0}", "Model size metadata was invalid"},
      {"{\"status\": \"size\", \"total_mb\": -4}", "Model size metadata was invalid"},
      {"{\"status\": \"size\", \"total_mb\": \"12\"}", "Model size metadata was invalid"},
      {"{\"status\": \"size\"}", "Model size metadata was missing"},
      {"{\"status\": \"found\", \"total_mb\": 3}", "Model size metadata was not returned"},
      {"{\"status\": \"size\", \"total_mb\": 3}\nnot json", "Model size metadata was not readable"},
      {"", "Model size metadata was not readable"},
  };
  for (const auto& [output, expected] : readings) {
    const auto read = ai::parse_model_size_result(output);
    // Folds the three outcomes into one string, so that a single column of the table can hold an
    // error text, a number or null.
    const std::string got = !read.ok() ? read.error() : read.value() ? fmt::format("{}", *read.value()) : "null";
    EXPECT_EQ(got, expected) << output;
  }
}

}  // namespace
