// The models folder and its setting: effective folder rules, the write test with its error kinds (a full disk
// and a read-only folder are injected: the tests run as root, who may write anywhere), the setting's files,
// and the move of local models, also across file systems.
#include "ai/storage.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "model/json_writer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

// A sparse file of `bytes` bytes.
void sized_file(const fs::path& path, std::uintmax_t bytes) {
  write_file(path, "GGUF");
  // Growing the file leaves a hole that takes up no disk blocks on file systems with sparse files,
  // so the tests can use models of several gigabytes. The file has to exist before it can be
  // resized, hence the short write first.
  fs::resize_file(path, bytes);
}

// Sets an environment variable for the lifetime of the object and then puts the earlier state
// back. The name is kept as a pointer, so it must outlive the object, as a string literal does.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv runs, because setenv may invalidate the pointer that
    // getenv returned.
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // A variable that was not set before is removed rather than left empty, since the two are
    // different states to a reader.
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Both variables point into the temporary folder, so the default and the legacy models folders are
// found there and not in the home of whoever runs the tests.
class StorageTest : public ::testing::Test {
 protected:
  // Order matters: dir_ needs temp_, and the variables need dir_. Members are destroyed in
  // reverse, so the environment is restored before temp_ goes.
  testing_support::TempDir temp_;
  fs::path dir_ = temp_.path();
  ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
  ScopedEnv home_{"HOME", (dir_ / "home").string()};
  fs::path default_models_ = dir_ / "data" / "reelvane" / "models";
  fs::path legacy_ = dir_ / "home" / ".cache" / "reelvane" / "models";
};

TEST_F(StorageTest, EffectiveFolderUsesTheLegacyFolderOnlyWhileNoRootWasChosen) {
  EXPECT_EQ(ai::effective_models_dir(), default_models_);
  // A model in the legacy folder is enough to select it while the default folder has none. As soon
  // as the default folder holds one too, the default wins.
  sized_file(legacy_ / "qwen.gguf", 10);
  EXPECT_EQ(ai::effective_models_dir(), legacy_);
  sized_file(default_models_ / "phi.gguf", 10);
  EXPECT_EQ(ai::effective_models_dir(), default_models_);
  // Without this the default folder would keep winning, and the cases below could not show a
  // return to the legacy folder.
  fs::remove(default_models_ / "phi.gguf");

  // The blanks around the value and the slash at its end must not reach the result: "  /x/disk/  "
  // gives /x/disk/models.
  write_file(ai::storage_json_path(), R"({"models_root": "  )" + (dir_ / "disk").string() + R"(/  "})");
  EXPECT_EQ(ai::effective_models_dir(), dir_ / "disk" / "models");  // never the legacy folder now
  // A null root, a file that is not JSON and a root of the wrong type all read as no root chosen,
  // not as an error.
  write_file(ai::storage_json_path(), R"({"models_root": null})");
  EXPECT_EQ(ai::effective_models_dir(), legacy_);
  write_file(ai::storage_json_path(), "not json");
  EXPECT_EQ(ai::effective_models_dir(), legacy_);
  write_file(ai::storage_json_path(), R"({"models_root": 5})");
  EXPECT_EQ(ai::load_storage_config().models_root, std::nullopt);

  sized_file(default_models_ / "Upper.GGUF", 10);
  EXPECT_FALSE(ai::models_dir_has_gguf(default_models_));  // only the exact lower-case extension counts
}

TEST_F(StorageTest, WriteTestProbeAndErrorKinds) {
  std::vector<std::string> probes;
  ai::StorageProbeOps ops = ai::real_storage_probe_ops();
  // The real function is copied out before the member is replaced. Calling through ops inside the
  // wrapper would make it call itself without end.
  const auto real_write = ops.write_new_file;
  ops.write_new_file = [&](const fs::path& file, std::string_view content) {
    probes.push_back(file.filename().string() + "=" + std::string(content));
    return real_write(file, content);
  };
  // Neither new nor deep exists yet, so the check has to create the whole path before it can write
  // its probe.
  ASSERT_TRUE(ai::check_storage_folder(dir_ / "new" / "deep", ops).ok());
  ASSERT_EQ(probes.size(), 1u);
  // The name carries the process id followed by a further part, which keeps two running programs
  // from probing with the same file.
  EXPECT_EQ(probes[0].rfind(".reelvane-write-test-" + std::to_string(::getpid()) + "-", 0), 0u);
  EXPECT_NE(probes[0].find("=reelvane-storage-check"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir_ / "new" / "deep"));  // the probe is gone again

  // Two codes share the permission text, a full disk has its own, and EIO stands for the remaining
  // codes that get the general storage message.
  const std::pair<int, std::string> kinds[] = {
      {EACCES,
       "[permission] Reelvane cannot write to that storage folder. Choose a folder you own, or use the "
       "default location."},
      {EROFS,
       "[permission] Reelvane cannot write to that storage folder. Choose a folder you own, or use the "
       "default location."},
      {ENOSPC,
       "[disk_full] There is not enough free disk space in that storage location. Free space or choose "
       "another drive."},
      {EIO,
       "[storage] Reelvane could not prepare that storage folder. Choose another folder or use the default "
       "location."},
  };
  for (const auto& [code, text] : kinds) {
    ai::StorageProbeOps failing = ai::real_storage_probe_ops();
    // The code is captured through an initialiser because C++17 does not let a lambda capture a
    // structured binding directly.
    failing.write_new_file = [code = code](const fs::path&, std::string_view) {
      return std::error_code(code, std::generic_category());
    };
    const auto checked = ai::check_storage_folder(dir_ / "x", failing);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), text);
  }

  write_file(dir_ / "a-file", "x");  // a file where a folder should be
  EXPECT_EQ(ai::check_storage_folder(dir_ / "a-file").error().rfind("[storage] ", 0), 0u);
  // Here the folder cannot even be created, because one of its parents is a file. That must end in
  // the same category as the file itself.
  EXPECT_EQ(ai::check_storage_folder(dir_ / "a-file" / "below").error().rfind("[storage] ", 0), 0u);
}

TEST_F(StorageTest, SettingARootWritesTheSettingAndTheWipeListAndMovesModels) {
  sized_file(default_models_ / "qwen-7b.gguf", 4096);
  write_file(default_models_ / "qwen-7b.gguf.reelvane.json", "{}");
  fs::create_directories(default_models_ / "whisper" / "local");

  const std::string root = (dir_ / "disk").string() + "/";
  // The outer blanks are dropped, but the slash at the end is stored as given. The wipe list below
  // still gets /models with a single slash.
  const auto stored = ai::set_storage_config("  " + root + " ");
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(stored->models_root, root);
  // Compared byte for byte: two spaces of indentation and no newline at the end, unlike the wipe
  // list, where each folder ends its line.
  EXPECT_EQ(read_file(ai::storage_json_path()), "{\n  \"models_root\": \"" + root + "\"\n}");
  EXPECT_EQ(read_file(ai::wipe_list_path()), (dir_ / "disk").string() + "/models\n");
  EXPECT_EQ(ai::effective_models_dir(), dir_ / "disk" / "models");
  EXPECT_EQ(fs::file_size(dir_ / "disk" / "models" / "qwen-7b.gguf"), 4096u);
  EXPECT_FALSE(fs::exists(default_models_ / "qwen-7b.gguf"));
  EXPECT_TRUE(fs::exists(default_models_ / "qwen-7b.gguf.reelvane.json"));  // only *.gguf moves
  EXPECT_TRUE(fs::exists(default_models_ / "whisper"));

  // A blank root goes back to the default folder. The models move back with it, and the wipe list
  // becomes empty because no chosen folder is left to name.
  const auto reset = ai::set_storage_config(std::string("   "));
  ASSERT_TRUE(reset.ok());
  EXPECT_EQ(reset->models_root, std::nullopt);
  EXPECT_EQ(read_file(ai::storage_json_path()), "{\n  \"models_root\": null\n}");
  EXPECT_EQ(read_file(ai::wipe_list_path()), "");
  EXPECT_TRUE(fs::exists(default_models_ / "qwen-7b.gguf"));
}

TEST_F(StorageTest, RefusedFolderChangesNothing) {
  // Starts from a root that was stored successfully, so an unchanged setting can be told from one
  // that was reset or never written.
  ASSERT_TRUE(ai::set_storage_config((dir_ / "first").string()).ok());
  const std::string before = read_file(ai::storage_json_path());
  ai::StorageProbeOps read_only = ai::real_storage_probe_ops();
  read_only.write_new_file = [](const fs::path&, std::string_view) {
    return std::error_code(EROFS, std::generic_category());
  };
  const auto refused = ai::set_storage_config((dir_ / "second").string(), read_only);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("[permission] ", 0), 0u);
  EXPECT_EQ(read_file(ai::storage_json_path()), before);

  write_file(dir_ / "plain-file", "x");
  // Uses the real probe this time, so the refusal comes from the file system and not from an
  // injected error.
  const auto not_a_folder = ai::set_storage_config((dir_ / "plain-file").string());
  EXPECT_EQ(not_a_folder.error().rfind("[storage] ", 0), 0u);
  EXPECT_EQ(read_file(ai::storage_json_path()), before);
}

// A folder is stored only as a full path: a relative one would name another folder for every working folder the
// application starts in, so it is refused, naming it, and the setting and the uninstaller's list stay as they were.
// A blank one is the default folder.
TEST_F(StorageTest, OnlyAFullPathIsStoredAsTheFolder) {
  const std::string absolute = (dir_ / "disk").string();
  // Builds the complete message, which quotes the folder after trimming: " models " is refused as
  // "models".
  const auto refusal = [](const std::string& folder) {
    return R"([storage] The storage folder must be a full path, starting with "/": ")" + folder +
           R"(" is relative. Choose the folder again.)";
  };
  struct Case {
    std::optional<std::string> given;
    std::optional<std::string> stored;  // none: the default folder
    std::string error;                  // empty: stored
  };
  // In the second row the blanks go and the slash stays. The tilde is not expanded, so ~/models
  // counts as relative. Empty, blank and absent values all choose the default folder without an
  // error.
  const Case cases[] = {
      {absolute, absolute, ""},
      {" " + absolute + "/ ", absolute + "/", ""},
      {"../../../..", std::nullopt, refusal("../../../..")},
      {" models ", std::nullopt, refusal("models")},
      {"~/models", std::nullopt, refusal("~/models")},
      {"", std::nullopt, ""},
      {"   ", std::nullopt, ""},
      {std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given ? "given \"" + *c.given + "\"" : "given none");
    // Every row starts from the same stored folder. Otherwise a refused row could not be told from
    // one that silently fell back to the default.
    ASSERT_TRUE(ai::set_storage_config((dir_ / "before").string()).ok());
    const std::string setting = read_file(ai::storage_json_path());
    const std::string wipe_list = read_file(ai::wipe_list_path());
    const auto stored = ai::set_storage_config(c.given);
    if (!c.error.empty()) {
      ASSERT_FALSE(stored.ok());
      EXPECT_EQ(stored.error(), c.error);
      EXPECT_EQ(read_file(ai::storage_json_path()), setting);
      EXPECT_EQ(read_file(ai::wipe_list_path()), wipe_list);
      continue;
    }
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(stored->models_root, c.stored);
    EXPECT_EQ(ai::load_storage_config().models_root, c.stored);
    // The expected line is the same for the rows with and without a slash at the end. For the
    // default folder the list is empty.
    EXPECT_EQ(read_file(ai::wipe_list_path()), c.stored ? absolute + "/models\n" : "");
  }
}

TEST_F(StorageTest, ModelsMoveAcrossFileSystemsWithoutAPartialModelEverShowing) {
  // On Linux /dev/shm is normally a memory file system of its own. A rename cannot cross from one
  // file system to another, so the models have to be copied and then removed.
  ASSERT_TRUE(fs::is_directory("/dev/shm")) << "the cross-device test needs /dev/shm";
  // mkdtemp writes the generated name over the six X characters, so the pattern has to be a
  // writable array and not a pointer to a literal.
  char pattern[] = "/dev/shm/rv-storage-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path shm(pattern);
  sized_file(default_models_ / "a.gguf", 300000);
  sized_file(default_models_ / "b.gguf", 200000);

  const auto stored = ai::set_storage_config(shm.string());
  ASSERT_TRUE(stored.ok()) << stored.error();
  std::vector<std::string> names;
  // Lists everything in the folder instead of asking for the two models, so that a leftover under
  // another name would show up.
  for (const auto& entry : fs::directory_iterator(shm / "models")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.gguf", "b.gguf"}));  // no temporary file left behind
  EXPECT_EQ(fs::file_size(shm / "models" / "a.gguf"), 300000u);
  EXPECT_FALSE(fs::exists(default_models_ / "a.gguf"));
  EXPECT_FALSE(fs::exists(default_models_ / "b.gguf"));
  // This folder lies outside temp_, so the test has to remove it itself.
  fs::remove_all(shm);
}

TEST_F(StorageTest, FailedMoveKeepsTheRestInTheOldFolderAndStillAnswers) {
  ASSERT_TRUE(fs::is_directory("/dev/shm"));
  char pattern[] = "/dev/shm/rv-storage-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path shm(pattern);
  // The name ends in .gguf, so the folder is picked up for the move, where copying it as a file
  // fails.
  fs::create_directories(default_models_ / "folder.gguf");  // cannot be copied as a file
  sized_file(default_models_ / "m.gguf", 1000);

  const auto stored = ai::set_storage_config(shm.string());
  // The new root is stored and reported as a success although a model could not be moved.
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->models_root, shm.string());
  // Whatever came first in the listing moved; the entry after the failure stayed where it was.
  const bool file_moved = fs::exists(shm / "models" / "m.gguf");
  // Two booleans that differ mean that the model is in exactly one of the folders. Directory order
  // is unspecified, so either place is right: moved if it was listed before the folder, left
  // behind if after.
  EXPECT_NE(file_moved, fs::exists(default_models_ / "m.gguf"));
  EXPECT_TRUE(fs::exists(default_models_ / "folder.gguf"));
  for (const auto& entry : fs::directory_iterator(shm / "models")) {
    EXPECT_EQ(entry.path().extension(), ".gguf") << entry.path();
  }
  fs::remove_all(shm);
}

TEST_F(StorageTest, LocalModelPresence) {
  EXPECT_EQ(model::to_json_text(ai::check_local_ai_model()), R"({"found":false,"model_name":"","size_mb":0})");
  // At 90,000,000 bytes the file has the right name but is too small to count as a model, so the
  // answer is the same as for an empty folder.
  sized_file(default_models_ / "tiny-qwen.gguf", 90'000'000);
  EXPECT_EQ(model::to_json_text(ai::check_local_ai_model()), R"({"found":false,"model_name":"","size_mb":0})");
  sized_file(default_models_ / "Meta-Llama-3.1-8B-Instruct-Q4_K_M.gguf", 4'920'734'000);
  sized_file(default_models_ / "big.GGUF", 9'000'000'000);  // capitals: not a model file here
  // 4,920,734,000 / 1048576 is about 4692.78, reported as 4693. The larger file would have won if
  // its extension had counted.
  EXPECT_EQ(model::to_json_text(ai::check_local_ai_model()),
            R"({"found":true,"model_name":"Llama","size_mb":4693,"path":")" +
                (default_models_ / "Meta-Llama-3.1-8B-Instruct-Q4_K_M.gguf").string() + R"("})");

  // Case does not matter, and the more specific name goes first: gemma-4 and gemma-3 keep their
  // number, while gemma-2 is plain Gemma. A name with both llama and gemma is Gemma, and an
  // unknown name becomes Local AI.
  const std::pair<const char*, const char*> families[] = {
      {"gemma-4-12b.gguf", "Gemma 4"}, {"Gemma-3-4B.gguf", "Gemma 3"},   {"gemma-2-9b-it-Q4_K_M.gguf", "Gemma"},
      {"Qwen2.5-7B.gguf", "Qwen"},     {"DeepSeek-R1.gguf", "DeepSeek"}, {"mistral-7b.gguf", "Mistral"},
      {"phi-3.gguf", "Phi"},           {"my-model.gguf", "Local AI"},    {"llama-gemma.gguf", "Gemma"}};
  for (const auto& [name, family] : families) EXPECT_EQ(ai::local_model_family(name), family) << name;
}

TEST_F(StorageTest, EqualSizedModelsReportTheOneListedFirst) {
  sized_file(default_models_ / "qwen-a.gguf", 200'000'000);
  sized_file(default_models_ / "phi-b.gguf", 200'000'000);
  // The order of a directory listing is unspecified, so the test reads the first entry itself
  // instead of assuming a name. With equal sizes, a later model must not replace the one already
  // held.
  fs::path first;
  for (const auto& entry : fs::directory_iterator(default_models_)) {
    first = entry.path();
    break;
  }
  EXPECT_EQ(ai::check_local_ai_model().find("path")->as_string(), first.string());
}

}  // namespace
