/*
 * Tests giving a project a source video and consolidating it, which copies the video into the
 * session folder as source.mp4 and points the records at the copy. Each test starts from a fresh
 * untitled project and calls consolidate_project on its session folder or on the file it was saved
 * to. After a failure, project.json must be byte for byte what it was and no copy may remain.
 */
#include "projects/source_video.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "projects/project_commands.h"
#include "projects/recovery.h"
#include "test_support.h"

namespace projects {
namespace {

using namespace projects::testing;

using SourceVideoTest = ProjectsTest;

Project read_record(const fs::path& file) { return read_project_file(file).value(); }

TEST_F(SourceVideoTest, ConsolidatingASavedProjectCopiesTheVideoAndUpdatesBothRecords) {
  auto created = create_untitled_project();
  const fs::path session = created->cache_folder;
  // The length, 5 + 1 + 5 = 11, has to be given: without it the string would end at the zero byte.
  write_file(dir() / "talk.mov", std::string("movie\0bytes", 11));
  ASSERT_TRUE(set_source_video_path(session, dir() / "talk.mov").ok());
  auto saved = save_project_as(session, dir() / "p.reelvane");
  ASSERT_TRUE(saved.ok());

  ASSERT_TRUE(consolidate_project(saved->path).ok());
  EXPECT_EQ(read_file(session / "source.mp4"), std::string("movie\0bytes", 11));
  // The call named only the saved file, yet the session's own record must change with it.
  for (const fs::path& file : {session / "project.json", saved->path}) {
    const Project record = read_record(file);
    EXPECT_EQ(record.source_video_path, session / "source.mp4") << file;
    EXPECT_TRUE(record.consolidated) << file;
  }

  // Consolidating again: the source already is the copy; it must stay whole.
  ASSERT_TRUE(consolidate_project(saved->path).ok());
  EXPECT_EQ(read_file(session / "source.mp4"), std::string("movie\0bytes", 11));

  // Pointing the project at another file and consolidating replaces the copy.
  write_file(dir() / "other.mp4", "other");
  ASSERT_TRUE(set_source_video_path(session, dir() / "other.mp4").ok());
  // Choosing another source does not clear the flag, so the flag alone does not show that the
  // current source is the copy.
  EXPECT_TRUE(read_record(session / "project.json").consolidated);
  EXPECT_EQ(read_record(saved->path).source_video_path, session / "source.mp4");  // saved file untouched
  ASSERT_TRUE(consolidate_project(session).ok());
  EXPECT_EQ(read_file(session / "source.mp4"), "other");
}

TEST_F(SourceVideoTest, FailuresLeaveTheRecordAlone) {
  auto created = create_untitled_project();
  const fs::path session = created->cache_folder;

  auto no_source = consolidate_project(session);
  ASSERT_FALSE(no_source.ok());
  EXPECT_EQ(no_source.error(), "no source video in project");

  write_file(dir() / "v.mp4", "v");
  ASSERT_TRUE(set_source_video_path(session, dir() / "v.mp4").ok());
  const std::string with_source = read_file(session / "project.json");
  fs::remove(dir() / "v.mp4");
  auto missing = consolidate_project(session);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "source video missing: " + (dir() / "v.mp4").string());
  EXPECT_EQ(read_file(session / "project.json"), with_source);
  EXPECT_FALSE(exists_no_follow(session / "source.mp4"));

  // Both the folder and the file are absent here, and the folder's error must be the one reported.
  auto no_folder = set_source_video_path(dir() / "nowhere", dir() / "also-nowhere.mp4");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error(), "Project cache folder is missing: " + (dir() / "nowhere").string() +
                                   ". Recreate the project from Home and try again.");
  auto no_file = set_source_video_path(session, dir() / "also-nowhere.mp4");
  ASSERT_FALSE(no_file.ok());
  EXPECT_EQ(no_file.error(), "Source video file is missing: " + (dir() / "also-nowhere.mp4").string() +
                                 ". Did you move or delete it after import?");
}

// Caps the size of files this process writes, so that a large copy fails part-way as on a full disk (this
// works for root too, unlike permission tricks).
struct FileSizeCap {
  explicit FileSizeCap(rlim_t bytes) {
    // By default SIGXFSZ ends the process when a write passes the limit. Once it is ignored, the
    // write fails with EFBIG, error 27, instead.
    previous_signal = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit capped = previous;
    // Only the soft limit drops. The hard limit stays, so even an unprivileged process can raise
    // the soft one again in the destructor.
    capped.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &capped);
  }
  // The limit goes back first, so that the signal's earlier action does not return while the cap
  // still holds.
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, previous_signal);
  }
  rlimit previous{};
  sighandler_t previous_signal;
};

TEST_F(SourceVideoTest, FailedConsolidationOfALargeVideoLeavesNoPartialCopy) {
  auto created = create_untitled_project();
  const fs::path session = created->cache_folder;
  const fs::path video = dir() / "long-talk.mp4";
  const int fd = ::open(video.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 512LL * 1024 * 1024), 0);  // 512 MiB, sparse: made at once
  ::close(fd);
  ASSERT_TRUE(set_source_video_path(session, video).ok());
  const std::string record_before = read_file(session / "project.json");
  {
    // Must come after ftruncate, which obeys the same limit. The copy may reach 100 of its 512
    // MiB; the inner block then lifts the cap, which holds for the whole process.
    FileSizeCap cap(100LL * 1024 * 1024);
    auto result = consolidate_project(session);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "File too large (os error 27)");
  }
  EXPECT_FALSE(exists_no_follow(session / "source.mp4"));
  EXPECT_EQ(read_file(session / "project.json"), record_before);
  // Listing the folder also catches a partial copy under a temporary name, which the check for
  // source.mp4 would miss.
  for (const auto& entry : fs::directory_iterator(session)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "project.json" || name == ".running") << "left behind: " << name;
  }
}

}  // namespace
}  // namespace projects
