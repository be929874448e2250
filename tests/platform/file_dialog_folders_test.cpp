/*
 * Checks which folder a file dialog opens in. The candidates are asked in order: the folder last
 * chosen in a dialog of that kind, the documents or videos folder named in user-dirs.dirs, then
 * the home. The first one that can be opened wins, and no value means that no folder is suggested.
 * PersonSession supplies a home and configuration of its own for these tests, and the last test
 * tries the real permission check against folders with different mode bits.
 */
#include "platform/file_dialog_folders.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "platform/folders.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// A person's session in a temporary folder: a home with its own folders named in user-dirs.dirs, and the process
// working in a folder of its own elsewhere (as `make run` works in the checkout). Restores all of it at the end.
struct PersonSession {
  // Declared first because the paths below are built from it. It is also destroyed last, after the
  // destructor has moved the process out of the folder.
  TempDir root;
  fs::path home = root / "home";
  fs::path config = root / "config";
  fs::path working = root / "checkout";
  // This and the two values below are read while the members are initialised, before the
  // constructor body changes any of them.
  fs::path was_working = fs::current_path();
  std::optional<std::string> was_home = read("HOME");
  std::optional<std::string> was_config = read("XDG_CONFIG_HOME");

  explicit PersonSession(const std::string& user_dirs) {
    fs::create_directories(home / "Papers");
    fs::create_directories(home / "Clips");
    fs::create_directories(working);
    write_file(config / "user-dirs.dirs", user_dirs);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    fs::current_path(working);
  }
  ~PersonSession() {
    fs::current_path(was_working);
    restore("HOME", was_home);
    restore("XDG_CONFIG_HOME", was_config);
  }
  // Copies the value, since the pointer from getenv may not survive a later setenv. No value means
  // unset, which is kept apart from set but empty.
  static std::optional<std::string> read(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  // A variable that was unset is removed again instead of being left as an empty string.
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
};

// Papers and Clips are deliberately not the usual folder names, so a test passes only if these
// lines were really read.
constexpr std::string_view kUserDirs =
    "# written by xdg-user-dirs-update\n"
    "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
    "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n"
    "XDG_VIDEOS_DIR=\"$HOME/Clips\"\n";

// The extension, given without a dot, decides the kind of dialog: mp4 in either case leads to the
// videos folder, the project and style extensions to the documents folder.
FileDialogOptions save_of(std::string default_path, std::string extension) {
  FileDialogOptions options;
  options.save = true;
  options.default_path = std::move(default_path);
  options.filters = {{"Files", {std::move(extension)}}};
  return options;
}

FileDialogOptions folder_choice() {
  FileDialogOptions options;
  options.directory = true;
  return options;
}

TEST(FileDialogFolders, SaveAndFolderDialogsStartInAFolderOfThePersonsNeverTheWorkingFolder) {
  PersonSession session{std::string(kUserDirs)};
  struct Case {
    std::string name;
    FileDialogOptions options;
    std::optional<fs::path> start;
  };
  // An absolute default path already names its folder, so no start folder is given.
  // "sub/clip_1.mp4" is relative and would otherwise be taken from the working folder, so it still
  // gets one. Plain open dialogs get none.
  const std::vector<Case> cases = {
      {"a project file", save_of("Untitled.reelvane", "reelvane"), session.home / "Papers"},
      {"a caption style", save_of("Loud.reelvane-style", "reelvane-style"), session.home / "Papers"},
      {"an exported clip", save_of("clip_1.mp4", "mp4"), session.home / "Clips"},
      {"an exported clip, upper-case filter", save_of("clip_1.mp4", "MP4"), session.home / "Clips"},
      {"a relative folder in the name", save_of("sub/clip_1.mp4", "mp4"), session.home / "Clips"},
      {"an export folder", folder_choice(), session.home},
      {"a save path in a folder of its own", save_of((session.root / "x.mp4").string(), "mp4"), std::nullopt},
      {"a file to open", FileDialogOptions{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_dialog_start_folder(c.options), c.start) << c.name;
}

TEST(FileDialogFolders, TheHomeFolderStandsInForFoldersTheSessionDoesNotName) {
  const std::vector<std::pair<std::string, std::string>> user_dirs = {
      {"no file's lines", ""},
      {"turned off (the home itself)", "XDG_DOCUMENTS_DIR=\"$HOME/\"\nXDG_VIDEOS_DIR=\"$HOME\"\n"},
      {"missing folders", "XDG_DOCUMENTS_DIR=\"$HOME/Gone\"\nXDG_VIDEOS_DIR=\"/nowhere/videos\"\n"},
  };
  for (const auto& [name, lines] : user_dirs) {
    // Each round has a session of its own with a new home, which is undone before the next one
    // starts.
    PersonSession session(lines);
    EXPECT_EQ(file_dialog_start_folder(save_of("Untitled.reelvane", "reelvane")), session.home) << name;
    EXPECT_EQ(file_dialog_start_folder(save_of("clip_1.mp4", "mp4")), session.home) << name;
  }
  // A path that does not begin with $HOME is taken as it stands, provided the folder exists;
  // "/nowhere/videos" above was passed over.
  PersonSession absolute("XDG_VIDEOS_DIR=\"" + (fs::temp_directory_path()).string() + "\"\n");
  EXPECT_EQ(user_folder(UserFolder::Videos), fs::temp_directory_path());
}

TEST(FileDialogFolders, TheFolderLastChosenComesFirstForDialogsOfItsKind) {
  PersonSession session{std::string(kUserDirs)};
  const fs::path projects = session.root / "projects";
  const fs::path exports = session.root / "exports";
  fs::create_directories(projects);
  fs::create_directories(exports);
  // For a save, the folder that holds the chosen file is remembered; the file itself need not
  // exist. For a folder dialog it is the chosen folder itself.
  remember_file_dialog_choice(save_of("Untitled.reelvane", "reelvane"), (projects / "Talk.reelvane").string());
  remember_file_dialog_choice(folder_choice(), exports.string());
  EXPECT_EQ(file_dialog_start_folder(save_of("Next.reelvane", "reelvane")), projects);
  EXPECT_EQ(file_dialog_start_folder(folder_choice()), exports);
  EXPECT_EQ(file_dialog_start_folder(save_of("clip_1.mp4", "mp4")), session.home / "Clips") << "another kind";
  // A remembered folder that is gone is passed over.
  fs::remove(projects);
  EXPECT_EQ(file_dialog_start_folder(save_of("Next.reelvane", "reelvane")), session.home / "Papers");
}

TEST(FileDialogFolders, AFolderThePersonCannotOpenIsPassedOverLikeADeletedOne) {
  PersonSession session{std::string(kUserDirs)};
  const fs::path projects = session.root / "projects";
  const fs::path exports = session.root / "exports";
  fs::create_directories(projects);
  fs::create_directories(exports);
  remember_file_dialog_choice(save_of("Untitled.reelvane", "reelvane"), (projects / "Talk.reelvane").string());
  remember_file_dialog_choice(folder_choice(), exports.string());
  const fs::path papers = session.home / "Papers";
  const fs::path clips = session.home / "Clips";
  struct Case {
    std::string name;
    FileDialogOptions options;
    // Stands in for real permissions through the check passed below, so the outcome does not
    // depend on the user who runs the test.
    std::set<fs::path> closed;  // the folders the person may not open
    std::optional<fs::path> start;
  };
  // With projects and papers closed, for example, the check is asked about projects, papers and
  // home, and home is the answer. The mp4 case starts at the videos folder because nothing was
  // remembered for that kind.
  const std::vector<Case> cases = {
      {"all open", save_of("Next.reelvane", "reelvane"), {}, projects},
      {"the remembered folder closed", save_of("Next.reelvane", "reelvane"), {projects}, papers},
      {"the documents folder closed too", save_of("Next.reelvane", "reelvane"), {projects, papers}, session.home},
      {"every candidate closed", save_of("Next.reelvane", "reelvane"), {projects, papers, session.home}, std::nullopt},
      {"the videos folder closed", save_of("clip_1.mp4", "mp4"), {clips}, session.home},
      {"the remembered export folder closed", folder_choice(), {exports}, session.home},
  };
  for (const auto& c : cases) {
    std::vector<fs::path> asked;
    // Records each question before answering it, so that the order and the number of questions can
    // be checked as well as the result.
    const auto check = [&](const fs::path& folder) {
      asked.push_back(folder);
      return !c.closed.contains(folder);
    };
    EXPECT_EQ(file_dialog_start_folder(c.options, check), c.start) << c.name;
    // Each candidate that was passed over was asked about, in the order of the rule, and none after the answer.
    EXPECT_EQ(asked.size(), c.closed.size() + (c.start ? 1u : 0u)) << c.name;
    // When every candidate was refused there is no answer to compare with the last question.
    if (c.start) {
      EXPECT_EQ(asked.back(), *c.start) << c.name;
    }
  }
}

// What can_open_folder answers for each of `folders` to a user whom permission bits stop: this process's user, or,
// when the test runs as root (whom they never stop), a child process that gave up root for the unprivileged
// user and group 65534 before it asked.
std::vector<bool> answers_to_an_unprivileged_user(const std::vector<fs::path>& folders) {
  std::vector<bool> answers;
  if (::geteuid() != 0) {
    for (const auto& folder : folders) answers.push_back(can_open_folder(folder));
    return answers;
  }
  // Exit status that marks a failed change of user. The folder answers share the same eight bits,
  // so at most seven folders can be asked about: eight that all open would also give 255.
  constexpr int kCouldNotDropRoot = 255;
  const pid_t child = ::fork();
  if (child == 0) {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. Root's supplementary groups go too, as they could still grant access.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(kCouldNotDropRoot);
    // The child shares no memory with the parent after the fork, so its answers travel in the exit
    // status, one bit per folder. If only the first of four opens, the status is 1. It leaves
    // through _exit, which skips the exit handlers and buffered output inherited from the test
    // program.
    int bits = 0;
    for (size_t at = 0; at < folders.size(); ++at) {
      if (can_open_folder(folders[at])) bits |= 1 << at;
    }
    ::_exit(bits);
  }
  int status = 0;
  // Waits for the child, so the folders keep their modes until it has asked about all of them.
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), kCouldNotDropRoot) << "the child could not give up root";
  // Unpacks the bits in the order the child set them, so answers[at] belongs to folders[at].
  for (size_t at = 0; at < folders.size(); ++at) answers.push_back((WEXITSTATUS(status) & (1 << at)) != 0);
  return answers;
}

TEST(FileDialogFolders, TheSystemsCheckRefusesAFolderThePersonMayNotListOrEnter) {
  TempDir root;
  using fs::perms;
  // The other user has to pass through this folder to reach those inside. If it were closed to
  // others, every answer would be false whatever the modes below it.
  fs::permissions(root.path(),
                  perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec);
  struct Case {
    std::string name;
    perms mode;
    bool opens;
  };
  // On a folder, the read bit allows listing and the execute bit allows entering. A start folder
  // needs both, so each case with one of them missing must be refused.
  const perms everyone_read = perms::owner_read | perms::group_read | perms::others_read;
  const perms everyone_enter = perms::owner_exec | perms::group_exec | perms::others_exec;
  const std::vector<Case> cases = {
      {"open to all", everyone_read | everyone_enter, true},
      {"not to be listed", everyone_enter, false},
      {"not to be entered", everyone_read, false},
      {"closed", perms::none, false},
  };
  std::vector<fs::path> folders;
  for (const auto& c : cases) {
    folders.push_back(root / c.name);
    fs::create_directory(folders.back());
    // Set in a separate step because the mode given at creation is cut by the process's umask.
    fs::permissions(folders.back(), c.mode);
  }
  const auto answers = answers_to_an_unprivileged_user(folders);
  // The loop below indexes both lists together, so a difference in length must end the test here.
  ASSERT_EQ(answers.size(), cases.size());
  for (size_t at = 0; at < cases.size(); ++at) EXPECT_EQ(answers[at], cases[at].opens) << cases[at].name;
  for (const auto& folder : folders) fs::permissions(folder, perms::owner_all);  // so that the folder can go
}

}  // namespace
}  // namespace platform
