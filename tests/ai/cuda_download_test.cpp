/*
 * Drives the GPU support download through its commands against a loopback HTTP host, then tests
 * archive extraction, folder clearing and file digests by direct calls. A download test builds its
 * archives with make_archives(), hands one to DownloadHost::serve(), and then issues the command
 * while a ProgressLog collects the events. The log has to exist before the command starts, because
 * it holds only what arrives while it listens. DownloadHost steers the download through
 * process-wide environment variables and puts them back or unsets them in its destructor, so two
 * hosts must not be alive at once.
 */
#include "ai/cuda_download.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/cancel_flags.h"
#include "core/events.h"
#include "core/native_events.h"
#include "platform/env_store.h"
#include "support/checkout.h"
#include "support/command_call.h"
#include "support/declared_events.h"
#include "support/eventually.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace ai {
namespace {

namespace fs = std::filesystem;
using testing_support::call_command;
using testing_support::read_file;
using testing_support::TempDir;

// One progress event reduced to plain values. The listener fills it by position, so the field
// order must match the order in which it reads the payload.
struct Progress {
  std::string stage;
  std::uint64_t received = 0;
  // Stays 0 while the length of the body is unknown, as with a chunked response.
  std::uint64_t total = 0;
  std::string detail;
};

// Records every "cuda-progress" event while it lives.
class ProgressLog {
 public:
  ProgressLog() {
    // The lambda keeps `this`, so the log must stay at one address while it is registered. The
    // four payload keys are read without a null check and have to be present in the event.
    id_ = core::listen_event(std::string(core::kCudaProgressEvent), [this](const model::JsonValue& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({payload.find("stage")->as_string(),
                         static_cast<std::uint64_t>(payload.find("bytes_downloaded")->as_signed()),
                         static_cast<std::uint64_t>(payload.find("bytes_total")->as_signed()),
                         payload.find("detail")->as_string()});
      // Wakes wait_for(), which then scans the grown list again.
      changed_.notify_all();
    });
  }
  // Unregisters in the destructor body, before the mutex and the vector that the listener uses are
  // destroyed.
  ~ProgressLog() { core::unlisten_event(id_); }
  // Returns a copy made under the lock, so a test can walk it while a download on another thread
  // still adds events.
  std::vector<Progress> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until an event satisfies `done`.
  bool wait_for(const std::function<bool(const Progress&)>& done) {
    std::unique_lock lock(mutex_);
    // The scan covers the whole list from its start, so an event that came before the wait began
    // counts too. Gives false after 30 seconds. `done` runs with mutex_ held and must not call
    // events(), which would lock the same mutex again.
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const auto& event : events_) {
        if (done(event)) return true;
      }
      return false;
    });
  }

 private:
  std::uint64_t id_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  testing_support::DeclaredEventCheck declared_;
  std::vector<Progress> events_;  // guarded by mutex_
};

// Polls for a file that another thread is about to create, where a single check would race with
// it.
bool eventually_exists(const fs::path& path) {
  return testing_support::eventually([&] { return fs::exists(path); });
}

// Has the Python fixture script write the test archives into `folder`. A failing script is
// reported with EXPECT, since ASSERT needs a function returning void; the caller therefore goes on
// and fails again at the first archive it lacks.
fs::path make_archives(const fs::path& folder) {
  // The single quotes keep paths with spaces whole in the shell; a path that itself contains a
  // single quote would break the command.
  const std::string command = "/usr/bin/python3 '" + testing_support::source_dir() +
                              "/tests/ai/fixtures/cuda_archives.py' '" + folder.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return folder;
}

// A machine without nvidia-smi (legacy flavour) whose local data folder is private to the test, and a loopback
// download host that serves one archive at /cuda/cuda-deps-12.4.zip.
class DownloadHost {
 public:
  // Sized announces the length and sends the whole archive, Chunked sends it without a length, and
  // Stalled announces the full length but delivers just the first half.
  enum class Body { Sized, Chunked, Stalled };

  DownloadHost() {
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    http_.server().Get("/cuda/cuda-deps-12.4.zip", [this](const httplib::Request&, httplib::Response& response) {
      // The handler runs on a server thread and returns before the body goes out. The providers
      // below capture this local copy by value, so they don't depend on archive_ while they send.
      const std::string body = archive_;
      switch (mode_) {
        case Body::Sized:
          // Three pieces 120 ms apart, so the download reports progress in between.
          response.set_content_provider(body.size(), "application/zip",
                                        [body](size_t offset, size_t, httplib::DataSink& sink) {
                                          // Rounding up keeps it at three pieces: 100 bytes go out
                                          // as 34, 34 and 32, where a plain third would leave a
                                          // fourth piece of one byte. The min() below cuts the
                                          // last piece to what remains.
                                          const size_t piece = body.size() / 3 + 1;
                                          std::this_thread::sleep_for(std::chrono::milliseconds(120));
                                          sink.write(body.data() + offset, std::min(piece, body.size() - offset));
                                          return true;
                                        });
          break;
        case Body::Chunked:
          response.set_chunked_content_provider("application/zip", [body](size_t offset, httplib::DataSink& sink) {
            // Without a length the server can't tell when the body is complete, so it asks again
            // after the last byte. For 100 bytes the offsets are 0, 34, 68 and then 100, where
            // done() ends the response.
            if (offset >= body.size()) {
              sink.done();
              return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
            sink.write(body.data() + offset, std::min<size_t>(body.size() / 3 + 1, body.size() - offset));
            return true;
          });
          break;
        case Body::Stalled:
          // The first half, then nothing until the test lets go.
          response.set_content_provider(
              body.size(), "application/zip", [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                // The offset counts the bytes already sent, so the first call writes half and the
                // next one arrives with a non-zero offset and goes on to wait.
                if (offset == 0) {
                  sink.write(body.data(), body.size() / 2);
                  return true;
                }
                std::unique_lock lock(release_mutex_);
                // The flag is checked before sleeping, so a release() that came earlier is not
                // lost. The 30 second limit keeps a forgotten release from blocking the server
                // thread for good.
                release_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
                // Ends the response short of the length it announced.
                return false;
              });
          break;
      }
    });
    http_.listen();
    // The route above answers for one exact path, so a finished download also shows that a base
    // ending in a slash is joined to the rest correctly.
    platform::env_set(core::kCudaDownloadBaseVariable, http_.base() + "/");
    // Kept for the destructor. A PATH that was not set comes back as an empty one.
    old_path_ = platform::env_get("PATH").value_or("");
    platform::env_set("PATH", "/usr/bin:/bin");  // no nvidia-smi: the legacy flavour
  }
  ~DownloadHost() {
    // Comes first so that a stalled handler wakes at once; otherwise stopping the server could
    // have to wait out the handler's 30 seconds.
    release();
    platform::env_unset(core::kCudaDownloadBaseVariable);
    platform::env_unset(core::kCudaLegacySha256Variable);
    platform::env_set("PATH", old_path_);
    ::unsetenv("XDG_DATA_HOME");
  }
  // Serves `archive` and makes its digest the expected one (unless told otherwise).
  void serve(const fs::path& archive, Body mode = Body::Sized, bool expect_its_digest = true) {
    // The handler reads archive_ and mode_ on a server thread without a lock, so call serve() only
    // while no download is running.
    archive_ = read_file(archive);
    mode_ = mode;
    auto digest = file_sha256(archive);
    // A failed ASSERT leaves serve() but not the test that called it.
    ASSERT_TRUE(digest);
    std::string expected = *digest;
    for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));  // case ignored
    // The upper-case digest makes each successful download also a check that case doesn't matter.
    // The string of 64 letters has the length of a SHA-256 digest in hex, so the refusal comes
    // from the comparison and not from a malformed value.
    platform::env_set(core::kCudaLegacySha256Variable, expect_its_digest ? expected : std::string(64, 'a'));
  }
  // The flag is not reset afterwards: a later Stalled body on the same host breaks off right after
  // its first half.
  void release() {
    std::lock_guard lock(release_mutex_);
    released_ = true;
    release_.notify_all();
  }
  // The installation folder below the private XDG_DATA_HOME. The host doesn't create it; the
  // download does, or a test that needs an older installation in place.
  fs::path folder() const { return dir_ / "data" / "reelvane" / "cuda"; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string archive_;
  Body mode_ = Body::Sized;
  std::string old_path_;
  std::mutex release_mutex_;
  std::condition_variable release_;
  bool released_ = false;               // guarded by release_mutex_
  testing_support::LoopbackHttp http_;  // last: stops before the state its handlers use
};

// Reduces events to stage and detail pairs for an exact comparison. How many throttled events
// arrive depends on timing, so they are dropped unless `keep_throttled` is set.
std::vector<std::pair<std::string, std::string>> stages(const std::vector<Progress>& events, bool keep_throttled) {
  std::vector<std::pair<std::string, std::string>> kept;
  for (const auto& event : events) {
    // A prefix test with the trailing space included: the fixed event "Extracting..." lacks that
    // space and is kept, while a detail that continues after it counts as throttled.
    const bool throttled = (event.stage == "downloading" && event.detail != "Connecting...") ||
                           event.detail.rfind("Extracting... ", 0) == 0;
    if (throttled && !keep_throttled) continue;
    kept.emplace_back(event.stage, event.detail);
  }
  return kept;
}

// Takes one download from an empty folder to a finished installation, then repeats the command to
// show that an installed version ends it early.
TEST(DownloadCudaLibs, InstallsTheArchiveWithTheExactProgressSequence) {
  DownloadHost host;
  TempDir fixtures;
  make_archives(fixtures.path());
  host.serve(fixtures / "good.zip");
  const std::uint64_t size = fs::file_size(fixtures / "good.zip");
  ProgressLog log;
  auto answer = call_command("download_cuda_libs");
  ASSERT_TRUE(answer.ok) << answer.text;
  // A command without a result answers with the JSON text null.
  EXPECT_EQ(answer.text, "null");
  const auto events = log.events();
  EXPECT_EQ(stages(events, false),
            (std::vector<std::pair<std::string, std::string>>{{"downloading", "Connecting..."},
                                                              {"extracting", "Verifying download integrity..."},
                                                              {"extracting", "Extracting..."},
                                                              {"done", "GPU support installed (CUDA 12.4)"}}));
  // Between them, throttled download progress with both counts and the percent text.
  int downloading = 0;
  for (const auto& event : events) {
    if (event.stage != "downloading" || event.detail == "Connecting...") continue;
    ++downloading;
    EXPECT_EQ(event.total, size);
    EXPECT_GT(event.received, 0u);
    EXPECT_NE(event.detail.find("% \u2014 "), std::string::npos) << event.detail;
    // The archive is a small fixture, so its total shown with one decimal reads 0.0 MB.
    EXPECT_NE(event.detail.find(" MB / 0.0 MB"), std::string::npos) << event.detail;
  }
  // The exact number is left open because the throttling depends on timing.
  EXPECT_GE(downloading, 1);
  // The closing "done" event carries the full size in both counts.
  EXPECT_EQ(events.back().received, size);
  EXPECT_EQ(events.back().total, size);

  // Entries landed inside the folder, folders made on the way, the marker written, the archive removed.
  const fs::path folder = host.folder();
  EXPECT_EQ(read_file(folder / "nvidia" / "bin" / "cudart.so").size(), 6000u);
  EXPECT_EQ(read_file(folder / "llama_cpp" / "x.py"), "print('x')\n");
  EXPECT_EQ(read_file(folder / "llama_cpp" / "__init__.py"), "# engine\n");
  EXPECT_EQ(read_file(folder / "nvidia" / "cublas" / "lib" / "libcublas.so"), "cublas");
  EXPECT_EQ(read_file(folder / ".cuda-version"), "12.4");
  EXPECT_FALSE(fs::exists(folder / "cuda-deps-download.zip"));
  // Compared as text, so the order of the keys matters as well. The flavour is legacy because the
  // host's PATH leads to no nvidia-smi.
  auto status = call_command("check_cuda_status");
  EXPECT_EQ(status.text, R"({"installed":true,"expected_version":"12.4","installed_version":"12.4","path":")" +
                             folder.string() + R"(","flavor":"legacy"})");

  // Installed already: one event, nothing downloaded.
  ProgressLog again;
  answer = call_command("download_cuda_libs");
  EXPECT_EQ(answer.text, "null");
  // The second log starts empty and so sees this call alone; the first one still holds the events
  // of the real download.
  ASSERT_EQ(again.events().size(), 1u);
  EXPECT_EQ(again.events()[0].stage, "done");
  EXPECT_EQ(again.events()[0].detail, "GPU support already installed (12.4).");
}

TEST(DownloadCudaLibs, ADigestMismatchLeavesTheFolderUntouched) {
  DownloadHost host;
  TempDir fixtures;
  make_archives(fixtures.path());
  // An older installation that must survive.
  fs::create_directories(host.folder() / "nvidia");
  testing_support::write_file(host.folder() / "nvidia" / "old.so", "old");
  testing_support::write_file(host.folder() / ".cuda-version", "12.3");
  host.serve(fixtures / "good.zip", DownloadHost::Body::Sized, false);
  const std::string actual = *file_sha256(fixtures / "good.zip");
  ProgressLog log;
  auto answer = call_command("download_cuda_libs");
  ASSERT_FALSE(answer.ok);
  const std::string expected_text = "downloaded zip failed integrity check (expected " + std::string(64, 'a') +
                                    ", got " + actual +
                                    "). Download may be tampered with, refusing to install. Try again, and if this "
                                    "persists, email support@reelvane.app.";
  EXPECT_EQ(answer.text, expected_text);
  const auto events = log.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().stage, "error");
  EXPECT_EQ(events.back().detail, expected_text);
  // The failure event carries no byte count, although the whole archive had arrived by then.
  EXPECT_EQ(events.back().received, 0u);
  EXPECT_EQ(read_file(host.folder() / "nvidia" / "old.so"), "old");
  EXPECT_EQ(read_file(host.folder() / ".cuda-version"), "12.3");
  // The rejected archive is deleted as well, so it can't be picked up by a later attempt.
  EXPECT_FALSE(fs::exists(host.folder() / "cuda-deps-download.zip"));
  EXPECT_FALSE(fs::exists(host.folder() / "llama_cpp"));
}

TEST(DownloadCudaLibs, MissingArchiveAndBodiesWithoutALength) {
  DownloadHost host;
  TempDir fixtures;
  make_archives(fixtures.path());
  {
    // A 404: the server's refusal is the answer and the last event's detail.
    host.serve(fixtures / "good.zip");
    const std::string base = platform::env_get(core::kCudaDownloadBaseVariable).value_or("");
    // No route exists below this path, so the server answers 404. The host's destructor unsets the
    // variable, which is why it isn't put back here.
    platform::env_set(core::kCudaDownloadBaseVariable, base + "/missing");
    ProgressLog log;
    auto answer = call_command("download_cuda_libs");
    ASSERT_FALSE(answer.ok);
    // Just the prefix is compared, which leaves the wording of the status open.
    EXPECT_EQ(answer.text.rfind("server returned error: ", 0), 0u) << answer.text;
    EXPECT_EQ(log.events().back().stage, "error");
    EXPECT_EQ(log.events().back().detail, answer.text);
    EXPECT_FALSE(fs::exists(host.folder() / ".cuda-version"));
  }
}

// Serves the archive in chunks, so the download never learns its size. It must still succeed and
// must report a total of 0 instead of a guess.
TEST(DownloadCudaLibs, ABodyWithoutALengthReportsMegabytesOnly) {
  DownloadHost host;
  TempDir fixtures;
  make_archives(fixtures.path());
  host.serve(fixtures / "good.zip", DownloadHost::Body::Chunked);
  ProgressLog log;
  auto answer = call_command("download_cuda_libs");
  ASSERT_TRUE(answer.ok) << answer.text;
  int downloading = 0;
  for (const auto& event : log.events()) {
    if (event.stage != "downloading" || event.detail == "Connecting...") continue;
    ++downloading;
    EXPECT_EQ(event.total, 0u);
    EXPECT_EQ(event.detail.rfind("Downloading... ", 0), 0u) << event.detail;
    EXPECT_EQ(event.detail.substr(event.detail.size() - 3), " MB");
  }
  EXPECT_GE(downloading, 1);
}

// Holds one download open halfway to test two things against it: a second call is refused, and a
// cancel ends the first while it waits for data.
TEST(DownloadCudaLibs, CancelMidBodyAndASecondCallRefusedWithoutAnEvent) {
  DownloadHost host;
  TempDir fixtures;
  make_archives(fixtures.path());
  host.serve(fixtures / "good.zip", DownloadHost::Body::Stalled);
  ProgressLog log;
  // The stalled download blocks its caller, so it needs a thread of its own. If an ASSERT leaves
  // the test early, the future's destructor waits for that thread, which the 30 second limit of
  // the stalled body allows to finish.
  auto first = std::async(std::launch::async, [] { return call_command("download_cuda_libs"); });
  ASSERT_TRUE(log.wait_for([](const Progress& event) { return event.detail == "Connecting..."; }));
  // The archive file on disk shows that the first call is well under way, so the second one can't
  // win the race and start a download itself.
  ASSERT_TRUE(eventually_exists(host.folder() / "cuda-deps-download.zip"));
  const size_t before = log.events().size();
  auto second = call_command("download_cuda_libs");
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.text, "Another GPU support download is already in progress.");
  // The refusal reaches its caller as the answer alone; listeners following the first download see
  // nothing of it.
  EXPECT_EQ(log.events().size(), before);

  EXPECT_TRUE(call_command("cancel_cuda_download").ok);
  // Returns although the server still holds the response open, so the cancel doesn't depend on
  // more data arriving.
  auto answer = first.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "cancelled");
  const auto events = log.events();
  ASSERT_GE(events.size(), 2u);
  // A cancel produces two error events: first the one from the transfer with the bytes received so
  // far, then the closing one that repeats the command's answer.
  EXPECT_EQ(events[events.size() - 2].stage, "error");
  EXPECT_EQ(events[events.size() - 2].detail, "Download cancelled.");
  // The same integer division as in the stalled provider, so odd sizes agree too.
  EXPECT_EQ(events[events.size() - 2].received, fs::file_size(fixtures / "good.zip") / 2);
  EXPECT_EQ(events.back().stage, "error");
  EXPECT_EQ(events.back().detail, "cancelled");
  EXPECT_FALSE(fs::exists(host.folder() / "cuda-deps-download.zip"));
  EXPECT_FALSE(fs::exists(host.folder() / ".cuda-version"));
  host.release();

  // A cancel while nothing runs does not stop the next download.
  EXPECT_TRUE(call_command("cancel_cuda_download").ok);
  // Switches the host back to a sized body; the flag set by release() matters to stalled ones
  // alone.
  host.serve(fixtures / "good.zip");
  EXPECT_EQ(call_command("download_cuda_libs").text, "null");
}

// Each of the nine archives has a harmless entry at index 0 and a forbidden name at index 1.
// Extraction works entry by entry, so it stops at the second and leaves the first in place.
TEST(ExtractCudaZip, RefusesEveryUnsafeNameAndKeepsEarlierEntries) {
  TempDir fixtures;
  make_archives(fixtures.path());
  for (int index = 0; index < 9; ++index) {
    TempDir root;
    // Two levels below the root, so an entry that climbs one or two folders out of `dest` still
    // lands under `root` and shows up in the listing below.
    const fs::path dest = root / "a" / "cuda";
    fs::create_directories(dest);
    const auto archive = fixtures / ("unsafe-" + std::to_string(index) + ".zip");
    auto result = extract_cuda_zip(archive, dest);
    ASSERT_FALSE(result) << archive;
    // The message gives the index and leaves out the name itself.
    EXPECT_EQ(result.error(), "rejecting unsafe zip entry name at index 1") << archive;
    EXPECT_EQ(read_file(dest / "first.txt"), "kept");
    // Nothing anywhere but the first entry.
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
      found.push_back(fs::relative(entry.path(), root.path()).string());
    }
    // Directory iteration has no defined order.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"a", "a/cuda", "a/cuda/first.txt"})) << archive;
  }
  const struct {
    const char* name;
    bool safe;
  } names[] = {{"nvidia/../llama_cpp/x.py", true},
               {"a\\b\\c.dll", true},
               {"./x", true},
               {"C:/x", false},
               {"z:", false},
               {"nvidia/C:/x", true},
               {"..", false},
               {"a/../..", false}};
  // A ".." is fine while it cancels an earlier component, as in the first row, but "a/../.."
  // climbs once more than it descended and is refused. A drive prefix is refused at the front, yet
  // "C:" further in passes as an ordinary component.
  for (const auto& c : names) EXPECT_EQ(safe_entry_components(c.name).has_value(), c.safe) << c.name;
  // The backslash separates like a slash, giving a, b, "..", c; the ".." removes b and leaves a
  // and c.
  EXPECT_EQ(*safe_entry_components("a\\b/../c"), (std::vector<std::string>{"a", "c"}));
}

TEST(ExtractCudaZip, DamagedEncryptedAndEmptyArchives) {
  TempDir fixtures;
  make_archives(fixtures.path());
  TempDir dest;
  auto result = extract_cuda_zip(fixtures / "bad-crc.zip", dest.path());
  ASSERT_FALSE(result);
  // The checksum mismatch is reported with the destination path of the entry.
  EXPECT_EQ(result.error(), "read " + (dest / "nvidia" / "data.bin").string() + ": CRC error");

  TempDir dest2;
  result = extract_cuda_zip(fixtures / "encrypted.zip", dest2.path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("read entry 1: ", 0), 0u) << result.error();
  // Leaves out the first letter so that "Password" and "password" both match.
  EXPECT_NE(result.error().find("assword"), std::string::npos) << result.error();
  EXPECT_EQ(read_file(dest2 / "first.txt"), "kept");

  TempDir dest3;
  ProgressLog log;
  // An archive without entries is a success and not an error.
  EXPECT_TRUE(extract_cuda_zip(fixtures / "empty.zip", dest3.path()));
  EXPECT_TRUE(fs::is_empty(dest3.path()));
  EXPECT_TRUE(log.events().empty());  // quicker than 150 ms: no event

  result = extract_cuda_zip(fixtures / "missing.zip", dest3.path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "open zip: No such file or directory (os error 2)");
  testing_support::write_file(fixtures / "not-a.zip", "plain text, no archive");
  result = extract_cuda_zip(fixtures / "not-a.zip", dest3.path());
  ASSERT_FALSE(result);
  // The file opens but doesn't parse, so the error differs from the "open zip" one for a missing
  // file.
  EXPECT_EQ(result.error().rfind("read zip header: ", 0), 0u) << result.error();
}

TEST(ExtractCudaZip, NeverWritesThroughALink) {
  TempDir fixtures;
  make_archives(fixtures.path());
  TempDir root;
  const fs::path dest = root / "cuda";
  const fs::path outside = root / "outside";
  fs::create_directories(dest);
  fs::create_directories(outside);
  testing_support::write_file(outside / "cudart.so", "outside file");
  // A linked folder on an entry's way is refused; a linked file is replaced, its target left alone.
  fs::create_directory_symlink(outside, dest / "nvidia");
  auto result = extract_cuda_zip(fixtures / "good.zip", dest);
  ASSERT_FALSE(result);
  // The linked folder counts as a failure to create the directory; following it would have put
  // files into `outside`.
  EXPECT_EQ(result.error().rfind("create dir " + (dest / "nvidia").string() + ": ", 0), 0u) << result.error();
  EXPECT_EQ(read_file(outside / "cudart.so"), "outside file");
  // Removes the link itself, not the folder it points to.
  fs::remove(dest / "nvidia");
  fs::create_directories(dest / "nvidia" / "bin");
  fs::create_symlink(outside / "cudart.so", dest / "nvidia" / "bin" / "cudart.so");
  ASSERT_TRUE(extract_cuda_zip(fixtures / "good.zip", dest));
  // The entry has to replace the link with a regular file. Opening the existing path for writing
  // would have followed it and overwritten the file outside.
  EXPECT_FALSE(fs::is_symlink(dest / "nvidia" / "bin" / "cudart.so"));
  EXPECT_EQ(read_file(dest / "nvidia" / "bin" / "cudart.so").size(), 6000u);
  EXPECT_EQ(read_file(outside / "cudart.so"), "outside file");
}

TEST(ClearStaleCudaDir, KeepsOnlyTheArchiveAndUnlinksLinksWithoutTouchingTargets) {
  TempDir root;
  const fs::path folder = root / "cuda";
  const fs::path outside = root / "outside";
  fs::create_directories(folder / "nvidia" / "bin");
  fs::create_directories(outside / "keep");
  testing_support::write_file(outside / "keep" / "precious.txt", "precious");
  testing_support::write_file(outside / "file.txt", "file");
  testing_support::write_file(folder / "nvidia" / "bin" / "old.so", "old");
  testing_support::write_file(folder / ".cuda-version", "12.4");
  testing_support::write_file(folder / "cuda-deps-download.zip", "archive");
  fs::create_directory_symlink(outside / "keep", folder / "linked-dir");
  fs::create_symlink(outside / "file.txt", folder / "linked-file");
  // This link sits inside a folder that is removed recursively and points at the parent of both
  // protected files, so a removal that followed it would delete them.
  fs::create_directory_symlink(outside, folder / "nvidia" / "inner-link");
  // The second argument names the one path to keep, which lies inside the folder being cleared.
  ASSERT_TRUE(clear_stale_cuda_dir(folder, folder / "cuda-deps-download.zip"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, (std::vector<std::string>{"cuda-deps-download.zip"}));
  EXPECT_EQ(read_file(outside / "keep" / "precious.txt"), "precious");
  EXPECT_EQ(read_file(outside / "file.txt"), "file");
  // Only the archive: nothing to do.
  ASSERT_TRUE(clear_stale_cuda_dir(folder, folder / "cuda-deps-download.zip"));
  EXPECT_TRUE(fs::exists(folder / "cuda-deps-download.zip"));
  // A folder that doesn't exist is an error, unlike one that holds nothing to clear.
  auto missing = clear_stale_cuda_dir(root / "none", root / "none" / "x.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "read cuda dir: No such file or directory (os error 2)");
}

TEST(FileSha256, DigestsAndErrors) {
  TempDir dir;
  testing_support::write_file(dir / "empty", "");
  // Both digests are the standard SHA-256 results, for an empty input and for the three bytes of
  // "abc", in lower-case hex.
  EXPECT_EQ(*file_sha256(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  testing_support::write_file(dir / "abc", "abc");
  EXPECT_EQ(*file_sha256(dir / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto missing = file_sha256(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "open " + (dir / "missing").string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace ai
