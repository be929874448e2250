#include "core/cuda_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "core/process.h"
#include "platform/env_store.h"
#include "test_support.h"

namespace core {
namespace {

using namespace testing_support;

// Points <local data> (XDG_DATA_HOME) at a temporary folder and puts a stand-in nvidia-smi first on the
// store's PATH for the test's length.
class GpuMachine {
 public:
  GpuMachine() {
    ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    old_path_ = platform::env_get("PATH").value_or("");
    platform::env_set("PATH", (dir_.path() / "bin").string() + ":" + old_path_);
  }
  ~GpuMachine() {
    ::unsetenv("XDG_DATA_HOME");
    platform::env_set("PATH", old_path_);
  }
  void nvidia_smi(std::string_view body) { write_script(dir_.path() / "bin" / "nvidia-smi", body); }
  fs::path legacy() const { return dir_.path() / "reelvane" / "cuda"; }
  fs::path blackwell() const { return dir_.path() / "reelvane" / "cuda-blackwell"; }

 private:
  TempDir dir_;
  std::string old_path_;
};

TEST(CudaFlavor, ChosenFromTheFirstLineOfNvidiaSmi) {
  struct Case {
    std::optional<std::string> output;
    const char* flavor;
  };
  const Case cases[] = {
      {std::nullopt, "legacy"},  // not started or failed
      {"", "legacy"},
      {"12.0, NVIDIA GeForce RTX 5080\n", "blackwell"},
      {"8.9, NVIDIA GeForce RTX 4090\n", "legacy"},
      {"10.0, nvidia geforce rtx5070\n", "blackwell"},                        // name upper-cased
      {"[N/A], NVIDIA GeForce RTX 5090\n", "legacy"},                         // name only after a parsed capability
      {"7.5, Quadro RTX 500\n", "blackwell"},                                 // plain substring test
      {"8.6 NVIDIA GeForce RTX 3060\n", "legacy"},                            // no comma
      {"8.6, NVIDIA GeForce RTX 3060\r\n12.0, NVIDIA RTX 5090\n", "legacy"},  // only the first GPU counts
      {"  12.5 , Some GPU  \r\n", "blackwell"},
      {"nan, NVIDIA GeForce RTX 4090\n", "legacy"},  // NaN is never 12.0 or more
      {"inf, GPU\n", "blackwell"},
      {"0x10, GPU\n", "legacy"},
  };
  for (const Case& c : cases) {
    const CudaFlavor flavor = cuda_flavor_for_query(c.output);
    EXPECT_EQ(flavor.id, c.flavor) << c.output.value_or("(none)");
  }
  const CudaFlavor legacy = legacy_cuda_flavor();
  EXPECT_EQ(legacy.version, "12.4");
  EXPECT_EQ(legacy.archive_path, "/cuda/cuda-deps-12.4.zip");
  EXPECT_EQ(legacy.required_entries, (std::vector<std::string>{"nvidia", "llama_cpp"}));
  const CudaFlavor blackwell = blackwell_cuda_flavor();
  EXPECT_EQ(blackwell.version, "12.9-blackwell");
  EXPECT_EQ(blackwell.archive_path, "/cuda/cuda-deps-12.9-blackwell.zip");
  EXPECT_EQ(blackwell.required_entries,
            (std::vector<std::string>{"nvidia", "llama_cpp", "ctranslate2", "faster_whisper"}));
  EXPECT_EQ(legacy.expected_sha256.size(), 64u);
  EXPECT_EQ(blackwell.expected_sha256.size(), 64u);
}

// The one way the application asks nvidia-smi (the flavour choice and the hardware facts).
TEST(CudaFlavor, NvidiaSmiQueryAnswersItsOutputOnlyAfterExitZero) {
  GpuMachine machine;
  machine.nvidia_smi("printf '%s|' \"$@\"\n");
  EXPECT_EQ(query_nvidia_smi({"--query-gpu=memory.total", "--format=csv,noheader,nounits"}),
            "--query-gpu=memory.total|--format=csv,noheader,nounits|");
  machine.nvidia_smi("echo 'NVIDIA GeForce RTX 4090, 24564'; exit 3\n");
  EXPECT_EQ(query_nvidia_smi({"--query-gpu=name,memory.total"}), std::nullopt);
}

TEST(CudaFlavor, AskedFromNvidiaSmiUnderATimeLimit) {
  GpuMachine machine;
  machine.nvidia_smi(
      "[ \"$1 $2\" = '--query-gpu=compute_cap,name --format=csv,noheader,nounits' ] || exit 9\n"
      "echo '12.0, NVIDIA GeForce RTX 5080'\n");
  EXPECT_EQ(choose_cuda_flavor().id, "blackwell");
  machine.nvidia_smi("echo '12.0, NVIDIA GeForce RTX 5080'; exit 1\n");
  EXPECT_EQ(choose_cuda_flavor().id, "legacy");
  // A hung driver: the probe gives up after its limit, and the flavour is legacy.
  machine.nvidia_smi("exec sleep 60\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(choose_cuda_flavor().id, "legacy");
  EXPECT_LT(std::chrono::steady_clock::now() - start, kNvidiaSmiTimeLimit + std::chrono::seconds(2));
}

TEST(CudaFlavor, ThisMachineHasNoNvidiaGpu) {
  // No nvidia-smi here: legacy, in <local data>/reelvane/cuda, not installed.
  const model::CudaStatus status = check_cuda_status();
  EXPECT_EQ(status.flavor, "legacy");
  EXPECT_EQ(status.expected_version, "12.4");
  EXPECT_FALSE(status.installed);
}

TEST(CudaInstallStatus, MarkerAndRequiredFolders) {
  struct Case {
    const char* name;
    std::optional<std::string> marker;  // none: no marker file
    std::vector<std::string> folders;
    std::vector<std::string> files;
    bool installed;
    std::optional<std::string> installed_version;
  };
  const Case cases[] = {
      {"complete", "12.4\n", {"nvidia", "llama_cpp"}, {}, true, "12.4"},
      {"llama_cpp missing", "12.4", {"nvidia"}, {}, false, "12.4"},
      {"llama_cpp a file", "12.4", {"nvidia"}, {"llama_cpp"}, false, "12.4"},
      {"other flavour's version", "12.9-blackwell", {"nvidia", "llama_cpp"}, {}, false, "12.9-blackwell"},
      {"longer version", "12.4.0", {"nvidia", "llama_cpp"}, {}, false, "12.4.0"},
      {"empty marker", "  \n", {"nvidia", "llama_cpp"}, {}, false, std::nullopt},
      {"not UTF-8", "12.4\xFF", {"nvidia", "llama_cpp"}, {}, false, std::nullopt},
      {"no marker", std::nullopt, {"nvidia", "llama_cpp"}, {}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    GpuMachine machine;
    for (const auto& folder : c.folders) fs::create_directories(machine.legacy() / folder);
    for (const auto& file : c.files) write_file(machine.legacy() / file, "x");
    if (c.marker) write_file(machine.legacy() / ".cuda-version", *c.marker);
    const model::CudaStatus status = cuda_install_status(legacy_cuda_flavor());
    EXPECT_EQ(status.installed, c.installed) << c.name;
    EXPECT_EQ(status.installed_version, c.installed_version) << c.name;
    EXPECT_EQ(status.path, machine.legacy().string()) << c.name;
    EXPECT_EQ(status.flavor, "legacy");
    EXPECT_EQ(status.expected_version, "12.4");
  }
}

TEST(CudaEnv, ChildrenGetTheVariablesAndLibraryFoldersOnlyWhenInstalled) {
  GpuMachine machine;
  platform::env_set("REELVANE_CUDA_DIR", "inherited");
  const auto library_path = platform::env_get("LD_LIBRARY_PATH");
  platform::env_unset("LD_LIBRARY_PATH");
  auto child_sees = [] {
    auto command = hidden_command("/bin/sh");
    command.args({"-c", "echo \"$REELVANE_CUDA_DIR|$REELVANE_CUDA_FLAVOR|$REELVANE_CUDA_VERSION|$LD_LIBRARY_PATH\""});
    auto output = run_captured(std::move(command));
    return output ? output->stdout_text : output.error();
  };
  // Not installed: the environment is left as it is.
  machine.nvidia_smi("echo '12.0, NVIDIA GeForce RTX 5080'\n");
  fs::create_directories(machine.legacy() / "nvidia");
  fs::create_directories(machine.legacy() / "llama_cpp");
  write_file(machine.legacy() / ".cuda-version", "12.4");
  EXPECT_EQ(child_sees(), "inherited|||\n");  // the legacy folder is complete, but this GPU needs blackwell

  for (const char* entry : {"nvidia", "llama_cpp", "ctranslate2", "faster_whisper"}) {
    fs::create_directories(machine.blackwell() / entry);
  }
  write_file(machine.blackwell() / ".cuda-version", "12.9-blackwell");
  const std::string dir = machine.blackwell().string();
  EXPECT_EQ(child_sees(), dir + "|blackwell|12.9-blackwell|" + dir + "/nvidia/cublas/lib:" + dir +
                              "/nvidia/cudnn/lib:" + dir + "/nvidia/cuda_runtime/lib\n");

  // The library folders are not listed twice when a runner adds them again.
  auto command = hidden_command("/bin/true");
  const std::string once = command.env_value("LD_LIBRARY_PATH").value_or("");
  apply_cuda_library_path(command);
  EXPECT_EQ(command.env_value("LD_LIBRARY_PATH").value_or(""), once);
  platform::env_unset("REELVANE_CUDA_DIR");
  if (library_path) platform::env_set("LD_LIBRARY_PATH", *library_path);
}

TEST(RunCaptured, EndsAChildThatOutlivesItsTimeLimit) {
  // The child prints at once and then outlives the limit by far, with a descendant that keeps its output open: the
  // call ends at the limit, not with the child, and keeps what the child printed. The limit is short; when a busy
  // machine started the shell too late to print within it, the next try doubles it (every try ends at its limit).
  std::chrono::milliseconds limit(250);
  for (;;) {
    auto command = hidden_command("/bin/sh");
    command.args({"-c", "echo started; sleep 3600 & sleep 3600"});
    const auto start = std::chrono::steady_clock::now();
    auto output = run_captured(std::move(command), limit);
    ASSERT_TRUE(output) << output.error();
    EXPECT_GE(std::chrono::steady_clock::now() - start, limit);
    EXPECT_LT(std::chrono::steady_clock::now() - start, limit + std::chrono::minutes(5));
    EXPECT_TRUE(output->timed_out);
    EXPECT_FALSE(output->status.success());
    if (output->stdout_text == "started\n") break;
    ASSERT_EQ(output->stdout_text, "");
    ASSERT_LT(limit, std::chrono::minutes(2)) << "the shell never printed within its limit";
    limit *= 2;
  }

  auto quick = hidden_command("/bin/sh");
  quick.args({"-c", "echo done"});
  auto finished = run_captured(std::move(quick), std::chrono::seconds(10));
  ASSERT_TRUE(finished);
  EXPECT_FALSE(finished->timed_out);
  EXPECT_EQ(finished->stdout_text, "done\n");
  EXPECT_TRUE(finished->status.success());
}

}  // namespace
}  // namespace core
