/*
 * Checks how a tree of scripts held in memory is stamped, unpacked to disk and served by name.
 * Most store tests follow one path: the tree is unpacked into a folder named after its stamp,
 * something there is damaged or removed, and the next resolve must repair it or fall back to the
 * resource folder. Others compare the trees embedded by the build with their recorded stamps, or
 * find the checkout that a build folder belongs to. The last store test lets several threads
 * resolve a script that has just been damaged.
 */
#include "core/script_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "base/temp_files.h"
#include "test_support.h"

namespace core {
// Declared in `core` itself: inside the unnamed namespace below these would be different functions
// with internal linkage, and the definitions would not be found.
const EmbeddedEntry& embedded_fixture_root();
std::string_view embedded_fixture_build_stamp();
}  // namespace core

namespace core {
namespace {

using namespace testing_support;
using Kind = EmbeddedEntry::Kind;

// The bytes come in as a view. Callers pass literals or a string that lives until the test ends,
// so a view kept in the entry stays valid.
EmbeddedEntry file(std::string path, std::string_view contents) { return {Kind::File, std::move(path), contents, {}}; }
EmbeddedEntry folder(std::string path, std::vector<EmbeddedEntry> entries) {
  return {Kind::Folder, std::move(path), {}, std::move(entries)};
}

// scripts/: run.py and helper.py side by side, a sub-folder with its own two files.
EmbeddedEntry sample_tree() {
  // Paths are given in full from the root, also inside a sub-folder, and the entries stand in the
  // sorted order that the build step produces.
  return folder("", {file("helper.py", "HELPER = 1\n"), file("run.py", "import helper\nprint('run')\n"),
                     folder("templates", {file("templates/a.html", "<p>a</p>"), file("templates/b.css", "p{}")})});
}

// The order of the members matters: they are initialised from top to bottom, so `dir` exists
// before the paths built from it and `tree` before the store that receives it. Destruction runs
// the other way, so the store goes before its tree and the temporary folder. Neither `base` nor
// `resources` is created here.
struct Store {
  TempDir dir;
  fs::path base = dir.path() / "data" / "Reelvane" / "runtime-scripts";
  fs::path resources = dir.path() / "app";
  EmbeddedEntry tree;
  ScriptStore store;
  explicit Store(EmbeddedEntry t = sample_tree())
      : tree(std::move(t)), store(tree, base, resources, fs::path("/src/checkout")) {}
};

TEST(EmbeddedTreeStamp, ChangesWithAnyByteOrPathAndNotOtherwise) {
  const std::string base = embedded_tree_stamp(sample_tree());
  EXPECT_EQ(base.size(), 16u);
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(embedded_tree_stamp(sample_tree()), base) << "identical trees share a folder";

  struct Case {
    const char* what;
    EmbeddedEntry tree;
  };
  // Each tree differs from the sample in one respect. In the last one the `i` of `import` moves
  // from the start of run.py to the end of helper.py: the contents joined together are the same,
  // so the stamp must also depend on where one file ends and the next begins.
  const Case cases[] = {
      {"one byte of a file",
       folder("", {file("helper.py", "HELPER = 2\n"), file("run.py", "import helper\nprint('run')\n"),
                   folder("templates", {file("templates/a.html", "<p>a</p>"), file("templates/b.css", "p{}")})})},
      {"a file's name",
       folder("", {file("helper2.py", "HELPER = 1\n"), file("run.py", "import helper\nprint('run')\n"),
                   folder("templates", {file("templates/a.html", "<p>a</p>"), file("templates/b.css", "p{}")})})},
      {"a file moved to another folder",
       folder("", {file("run.py", "import helper\nprint('run')\n"),
                   folder("templates", {file("templates/a.html", "<p>a</p>"), file("templates/b.css", "p{}"),
                                        file("templates/helper.py", "HELPER = 1\n")})})},
      {"a byte moved between files",
       folder("", {file("helper.py", "HELPER = 1\ni"), file("run.py", "mport helper\nprint('run')\n"),
                   folder("templates", {file("templates/a.html", "<p>a</p>"), file("templates/b.css", "p{}")})})},
  };
  for (const auto& c : cases) EXPECT_NE(embedded_tree_stamp(c.tree), base) << c.what;
}

TEST(EmbeddedTreeStamp, BuildStepEmbedsTheTreeSortedWithItsStamp) {
  const EmbeddedEntry& root = embedded_fixture_root();
  // The build step and the function used at run time each compute the stamp; they must agree,
  // since the stamp names the folder on disk.
  EXPECT_EQ(embedded_tree_stamp(root), embedded_fixture_build_stamp());
  std::vector<std::string> top;
  for (const auto& entry : root.entries) top.push_back(entry.path);
  // The order is by byte value, not by language rules: capitals come before small letters, and `-`
  // (45) before `.` (46) puts a-b.txt ahead of a.py. Files and folders are sorted together.
  EXPECT_EQ(top, (std::vector<std::string>{"B.txt", "Sub2", "a-b.txt", "a.py", "sub"}));
  const EmbeddedEntry& sub = root.entries.back();
  ASSERT_EQ(sub.kind, Kind::Folder);
  // Asserted, not just expected, because the next lines index into the list.
  ASSERT_EQ(sub.entries.size(), 3u);
  EXPECT_EQ(sub.entries[0].path, "sub/blob.bin");
  // The length is given because the data starts with a zero byte, at which a plain literal would
  // end: three escaped bytes, six letters and three signs make 12.
  EXPECT_EQ(sub.entries[0].contents, std::string_view("\0\1\377binary?\\\"", 12));
  EXPECT_EQ(root.entries[1].entries.at(0).contents.size(), 0u);
  // The application's own tree is embedded by the same step.
  EXPECT_EQ(embedded_tree_stamp(embedded_scripts_root()), embedded_scripts_build_stamp());
}

TEST(ScriptStore, UnpacksIntoTheStampFolderAndLogsOnce) {
  Store s;
  LogCapture log(s.dir.path());
  // The four files of the log line are helper.py, run.py and the two under templates.
  const fs::path& folder = s.store.init_runtime_scripts_dir();
  EXPECT_EQ(folder, s.base / embedded_tree_stamp(s.tree));
  EXPECT_EQ(read_file(folder / "run.py"), "import helper\nprint('run')\n");
  EXPECT_EQ(read_file(folder / "templates" / "b.css"), "p{}");
  EXPECT_NE(
      log.text().find("[INFO] Embedded scripts unpacked to " + folder.string() + " (4 file(s) written or repaired)"),
      std::string::npos);

  // A second store over the same folder (the next start) finds everything intact.
  ScriptStore again(s.tree, s.base, s.resources, "/src");
  again.init_runtime_scripts_dir();
  EXPECT_NE(log.text().find("[INFO] Embedded scripts verified at " + folder.string()), std::string::npos);
}

// A write that an earlier instance left unfinished (killed between its temporary file and the rename) is the
// atomic writer's own form, so the next unpack takes it away; a person's file that merely looks alike stays, and
// a write still running elsewhere (its lock held) is not touched.
TEST(ScriptStore, UnpackSweepsOnlyUnfinishedWritesWhoseWriterIsGone) {
  Store s;
  const fs::path folder = s.base / embedded_tree_stamp(s.tree);
  // A false result means success. The folders must exist first, as each temporary file is created
  // beside its target.
  ASSERT_FALSE(base::create_private_directories(folder / "templates"));
  std::vector<fs::path> left;
  for (const fs::path& target : {folder / "run.py", folder / "templates" / "a.html"}) {
    auto gone = base::TemporaryFile::create(target, 0644);
    ASSERT_TRUE(gone) << gone.error();
    left.push_back(gone->path());
  }  // the writers end here without renaming: their files stay, unlocked
  // Kept in scope to the end of the test, so its lock is still held while the store unpacks; the
  // writers in the loop above gave theirs up at the end of each pass.
  auto running = base::TemporaryFile::create(folder / "helper.py", 0644);
  ASSERT_TRUE(running) << running.error();
  // Close to a temporary file's name but not made by the writer, so it must survive with its text.
  const fs::path look_alike = folder / ".run.py.1234.0.tmp";
  write_file(look_alike, "mine");

  s.store.init_runtime_scripts_dir();
  for (const auto& path : left) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(running->path()));
  EXPECT_EQ(read_file(look_alike), "mine");
  EXPECT_EQ(read_file(folder / "run.py"), "import helper\nprint('run')\n");
}

// The unpacked scripts lie in the person's data folder: their folders are private to the user, also when an
// earlier build made them 0755.
TEST(ScriptStore, ScriptFoldersArePrivateAndWiderOnesAreTightened) {
  for (const bool existed_wide : {false, true}) {
    Store s;
    if (existed_wide) {
      fs::create_directories(s.base / embedded_tree_stamp(s.tree));
      // Set explicitly, because the mode that create_directories gives depends on the umask and
      // might not be 0755.
      fs::permissions(s.base, fs::perms(0755));
      fs::permissions(s.base / embedded_tree_stamp(s.tree), fs::perms(0755));
    }
    const fs::path& folder = s.store.init_runtime_scripts_dir();
    // Both levels are checked: tightening only the stamp folder would leave its parent open to
    // others.
    for (const fs::path& path : {s.base, folder}) {
      EXPECT_EQ(fs::status(path).permissions(), fs::perms(0700)) << path << (existed_wide ? " (was 0755)" : "");
    }
  }
}

TEST(ScriptStore, DamagedScriptsAreRepairedAtTheNextResolve) {
  Store s;
  const fs::path folder = s.store.init_runtime_scripts_dir();
  // Truncated by a crash, the same size with other bytes, and a missing sibling.
  write_file(folder / "run.py", "import");
  write_file(folder / "helper.py", "HELPER = 9\n");
  // Only run.py is asked for, yet helper.py beside it is repaired too: run.py imports it and would
  // otherwise run with the wrong code. The edit of helper.py keeps its size, so comparing sizes
  // would not reveal it.
  auto resolved = s.store.resolve_resource_path("scripts/run.py");
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(*resolved, folder / "run.py");
  EXPECT_EQ(read_file(folder / "run.py"), "import helper\nprint('run')\n");
  EXPECT_EQ(read_file(folder / "helper.py"), "HELPER = 1\n") << "same-size edit of a sibling";

  // Resolving in a sub-folder restores that folder's files and nothing else.
  fs::remove(folder / "templates" / "b.css");
  fs::remove(folder / "helper.py");
  // The requested a.html is intact; its missing sibling b.css comes back, while helper.py one
  // level up stays missing until something in its own folder is resolved.
  ASSERT_TRUE(s.store.resolve_resource_path("scripts/templates/a.html"));
  EXPECT_TRUE(fs::exists(folder / "templates" / "b.css"));
  EXPECT_FALSE(fs::exists(folder / "helper.py"));
}

TEST(ScriptStore, BackslashNamesResolveToTheSameFile) {
  Store s;
  auto slash = s.store.resolve_resource_path("scripts/templates/a.html");
  auto backslash = s.store.resolve_resource_path("scripts\\templates\\a.html");
  ASSERT_TRUE(slash && backslash);
  EXPECT_EQ(*slash, *backslash);
}

TEST(ScriptStore, OtherNamesComeFromTheResourceFolder) {
  Store s;
  write_file(s.resources / "runtime" / "yt-dlp", "#!/bin/sh\n");
  write_file(s.resources / "scripts" / "only-on-disk.py", "x");
  write_file(s.resources / "Scripts" / "run.py", "not embedded");
  struct Case {
    const char* name;
    std::optional<fs::path> expected;
  };
  // A name under `scripts/` that the tree lacks still falls through to the resource folder, as
  // only-on-disk.py does. In that folder a directory counts as a hit, so `scripts` resolves,
  // whereas `scripts/templates` exists only in the tree and is found nowhere.
  const Case cases[] = {
      {"runtime/yt-dlp", s.resources / "runtime" / "yt-dlp"},
      {"runtime\\yt-dlp", s.resources / "runtime" / "yt-dlp"},
      {"scripts/only-on-disk.py", s.resources / "scripts" / "only-on-disk.py"},
      {"Scripts/run.py", s.resources / "Scripts" / "run.py"},  // the prefix is case-sensitive
      {"scripts", s.resources / "scripts"},                    // shorter than the prefix: not the tree
      {"scripts/templates", std::nullopt},                     // a folder of the tree is no hit
  };
  for (const auto& c : cases) {
    auto resolved = s.store.resolve_resource_path(c.name);
    if (c.expected) {
      ASSERT_TRUE(resolved) << c.name << ": " << resolved.error();
      EXPECT_EQ(*resolved, *c.expected) << c.name;
    } else {
      EXPECT_FALSE(resolved) << c.name;
    }
  }
}

TEST(ScriptStore, NotFoundTextCarriesTheRestoreErrorOnlyAfterAFailedWrite) {
  Store s;
  // Nothing failed to be written here, so the text ends after the places searched.
  auto missing = s.store.resolve_resource_path("scripts/nothing.py");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "resource not found: scripts/nothing.py (looked in dev path /src/checkout/scripts/nothing.py, embedded "
            "scripts, and Reelvane Resource dir)");

  // A folder where run.py belongs: the write fails, is logged and recorded, and the resolve falls back.
  LogCapture log(s.dir.path());
  const fs::path folder = s.store.init_runtime_scripts_dir();
  fs::remove(folder / "run.py");
  // A file cannot be renamed over a folder, which gives error 21, and the folder inside keeps
  // run.py from being an empty one that could simply be removed.
  fs::create_directories(folder / "run.py" / "in-the-way");
  auto blocked = s.store.resolve_resource_path("scripts/run.py");
  ASSERT_FALSE(blocked);
  const std::string write_error = "cannot replace " + (folder / "run.py").string() + ": Is a directory (os error 21)";
  EXPECT_EQ(blocked.error(),
            "resource not found: scripts/run.py (looked in dev path /src/checkout/scripts/run.py, "
            "embedded scripts, and Reelvane Resource dir); Reelvane could not write its program files: " +
                write_error);
  EXPECT_NE(log.text().find("[ERROR] Could not restore embedded script run.py: " + write_error), std::string::npos);
  // The same file in the resource folder is served instead.
  write_file(s.resources / "scripts" / "run.py", "fallback");
  // run.py is still blocked in the unpacked folder; a failed repair must not keep the resource
  // folder's copy from being served.
  auto fallback = s.store.resolve_resource_path("scripts/run.py");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, s.resources / "scripts" / "run.py");
}

TEST(ScriptStore, ABuildFolderNamesTheCheckoutItsCacheRecords) {
  struct Case {
    const char* what;
    std::optional<std::string> cache;  // CMakeCache.txt's text; none: no such file
    fs::path expected;
  };
  // Only an entry with this exact name, the type INTERNAL and a value counts. The value runs to
  // the end of its line, so `/src/a checkout` keeps its space. Everything else gives an empty
  // path.
  const Case cases[] = {
      {"the checkout recorded",
       "# comment\nCMAKE_BUILD_TYPE:STRING=RelWithDebInfo\n"
       "CMAKE_HOME_DIRECTORY:INTERNAL=/src/a checkout\nreelvane_SOURCE_DIR:STATIC=/x\n",
       "/src/a checkout"},
      {"no such entry", "reelvane_SOURCE_DIR:STATIC=/x\n", ""},
      {"an empty entry", "CMAKE_HOME_DIRECTORY:INTERNAL=\n", ""},
      {"an entry of another type", "CMAKE_HOME_DIRECTORY:PATH=/elsewhere\n", ""},
      {"no cache at all", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    TempDir build;
    if (c.cache) write_file(build / "CMakeCache.txt", *c.cache);
    EXPECT_EQ(checkout_of_build(build.path()), c.expected) << c.what;
  }
}

TEST(ScriptStore, TheRunningBuildAndItsCheckoutAreFoundAtRunTime) {
  // The test executable lies in tests/ of the build folder, which the build records the checkout in.
  const fs::path build = running_build_folder();
  ASSERT_FALSE(build.empty());
  // equivalent compares the folders themselves, so a symbolic link or another spelling of the path
  // does not matter.
  EXPECT_TRUE(fs::equivalent(build, binary_dir())) << build;
  EXPECT_TRUE(fs::equivalent(checkout_of_build(build), source_dir())) << checkout_of_build(build);
  EXPECT_EQ(dev_source_dir(), checkout_of_build(build));

  // A store given no development folder names the checkout's file in its not-found text.
  TempDir dir;
  const EmbeddedEntry tree = sample_tree();
  // The empty last argument makes the store use dev_source_dir() for the path named in its text.
  ScriptStore store(tree, dir.path() / "scripts", dir.path() / "app", fs::path());
  auto missing = store.resolve_resource_path("scripts/nothing.py");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "resource not found: scripts/nothing.py (looked in dev path " +
                                 (dev_source_dir() / "scripts" / "nothing.py").string() +
                                 ", embedded scripts, and Reelvane Resource dir)");
}

TEST(ScriptStore, NamesStayInsideTheirFolder) {
  Store s;
  // This file really exists one level above the resource folder, so `../secret.txt` would reach it
  // if the name were simply joined on.
  write_file(s.dir.path() / "secret.txt", "outside");
  write_file(s.resources / "inside.txt", "inside");
  // Climbing and absolute names are tried with both separators, since backslashes are treated as
  // slashes. All are answered with the ordinary not-found text.
  for (const char* name : {"../secret.txt", "scripts/../../secret.txt", "scripts\\..\\..\\secret.txt",
                           "runtime/../../secret.txt", "/etc/passwd", "\\etc\\passwd", ""}) {
    auto resolved = s.store.resolve_resource_path(name);
    ASSERT_FALSE(resolved) << name;
    EXPECT_EQ(resolved.error().rfind("resource not found: ", 0), 0u) << name;
  }
  // A leading `./` does not leave the folder and stays allowed.
  EXPECT_TRUE(s.store.resolve_resource_path("./inside.txt"));
}

TEST(ScriptStore, ConcurrentResolvesNeverSeeAHalfWrittenScript) {
  // Large enough that a write takes many system calls.
  const std::string big(4 << 20, 'x');
  std::string damaged = big;
  // One byte in the middle changes and the size stays at 4,194,304, so only a comparison of
  // contents can detect the damage.
  damaged[big.size() / 2] = 'y';
  EmbeddedEntry tree = folder("", {file("big.py", big), file("side.py", "side")});
  Store s(std::move(tree));
  const fs::path target = s.store.init_runtime_scripts_dir() / "big.py";

  constexpr int kThreads = 6;
  constexpr int kRounds = 8;
  std::atomic<int> mismatches{0};
  // Seven parties: the six resolving threads and this one, which does the damage. Each round
  // passes the barrier twice, once when the damage is in place and once when all resolves and
  // reads are over, so both sides must make the same number of waits.
  std::barrier sync(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        sync.arrive_and_wait();  // damage done
        auto resolved = s.store.resolve_resource_path("scripts/big.py");
        // Other threads may still be replacing the file during this read, so the path returned
        // must lead to a whole, repaired copy at every moment. Failures are counted here and
        // judged after the join.
        if (!resolved || read_file(*resolved) != big) mismatches.fetch_add(1);
        sync.arrive_and_wait();  // round over
      }
    });
  }
  // No ASSERT may be used from here to the join: it would return while threads are still joinable,
  // and their destructors would end the process.
  for (int round = 0; round < kRounds; ++round) {
    // Same size, other content, put in place atomically.
    write_file(target.parent_path() / "damaged.tmp", damaged);
    fs::rename(target.parent_path() / "damaged.tmp", target);
    sync.arrive_and_wait();
    // Waits for the round to finish; without it the next damage could land while a thread is still
    // reading.
    sync.arrive_and_wait();
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  // No temporary file is left behind.
  for (const auto& entry : fs::directory_iterator(target.parent_path())) {
    // damaged.tmp was renamed away each round, so anything but big.py and side.py would be a
    // leftover of the store's own writes.
    EXPECT_EQ(entry.path().extension(), ".py") << entry.path();
  }
}

// A bare name without a folder part is refused before anything is written. A path below a regular
// file fails when its folder is created, with error 20. Writing the same contents twice reports
// Written, then Unchanged, so the second call leaves the file as it is.
TEST(WriteEmbeddedFile, ReportsEachFailureWithItsText) {
  TempDir dir;
  EXPECT_EQ(write_embedded_file("x", "plain").error(), "invalid script path plain");
  write_file(dir.path() / "a-file", "");
  EXPECT_EQ(write_embedded_file("x", dir.path() / "a-file" / "below" / "x.py").error(),
            "cannot create " + (dir.path() / "a-file" / "below").string() + ": Not a directory (os error 20)");
  auto first = write_embedded_file("same", dir.path() / "x.py");
  auto second = write_embedded_file("same", dir.path() / "x.py");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, WriteOutcome::Written);
  EXPECT_EQ(*second, WriteOutcome::Unchanged);
}

}  // namespace
}  // namespace core
