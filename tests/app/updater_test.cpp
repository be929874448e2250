/*
 * Takes an update through its whole course: comparing versions, checking a manifest, downloading
 * and verifying a package, staging it beside the installed build and swapping it in at the next
 * start. The fixture makes a real minisign key, signs a package and serves it over HTTPS from a
 * child process on the loopback address. Its settings tie these together, so the tests change one
 * setting, address or signature at a time and look at the error text and at the files in the
 * install folder. The last test makes the same check through the page's bridge, where an offered
 * update is known by a resource id.
 */
#include "app/updater.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/bridge.h"
#include "app/facilities.h"
#include "app/resources.h"
#include "base/base64.h"
#include "model/json_reader.h"
#include "model/json_writer.h"
#include "platform/env_store.h"
#include "platform/minisign.h"
#include "platform/self_update.h"
#include "support/checkout.h"
#include "support/temp_dir.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Runs a command line of fixed words and paths made by the test; true when it exited 0.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) == 0; }

// Single quotes make the shell take spaces and special characters literally. The path itself must
// contain no single quote, as that would end the quoting.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A minisign key pair made with the minisign tool, and its signatures.
struct SigningKey {
  // Both files lie in the folder given to the constructor and share the key's name, so two keys
  // such as "release" and "other" can live side by side.
  fs::path public_file, secret_file;

  SigningKey(const fs::path& folder, const std::string& name)
      : public_file(folder / (name + ".pub")), secret_file(folder / (name + ".key")) {
    fs::create_directories(folder);
    // -W makes a key without a password; run() gives the tool no input, so a prompt could not be
    // answered. The check is an EXPECT because gtest's ASSERT macros return from the function and
    // cannot be used in a constructor.
    EXPECT_TRUE(run("minisign -G -W -p " + quoted(public_file) + " -s " + quoted(secret_file)))
        << "the minisign tool is needed to make the test keys";
  }
  // The setting's form: the public-key file in base64.
  std::string setting() const { return base::base64_encode(read_file(public_file)); }
  // The signature file's text for `file`; `legacy` signs the bytes themselves instead of their digest.
  std::string sign(const fs::path& file, bool legacy = false) const {
    // The signature lands beside the signed file and is then read into the returned string, so
    // signing the same file again does not change a signature a caller already holds.
    const fs::path signature = file.string() + ".minisig";
    // -t sets the trusted comment, which minisign signs as well. Its fixed timestamp lets a test
    // alter exactly that text later.
    EXPECT_TRUE(run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(secret_file) + " -m " +
                    quoted(file) + " -x " + quoted(signature) + " -t 'timestamp:1765000000\tfile:reelvane'"));
    return read_file(signature);
  }
};

// The loopback HTTPS stand-in of the update service (tests/fakes/update_server.py) serving `root`.
class UpdateServer {
 public:
  // Starts the child and returns once it has reported its port, so an address from url() can be
  // used straight after construction. The folders are made before the fork because the script
  // receives them as arguments.
  UpdateServer(const fs::path& root, const fs::path& cert_dir) : ca_file_(cert_dir / "ca.pem") {
    fs::create_directories(root);
    fs::create_directories(cert_dir);
    // Two pipes: `out` carries the child's standard output to the test, `in` the test's end to the
    // child's standard input. Index 0 is the reading end and index 1 the writing end.
    int out[2], in[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(in), 0);
    const std::string script = testing_support::source_dir() + "/tests/fakes/update_server.py";
    // The child asks for SIGTERM when its parent dies, so a crashed test leaves no server running.
    // If the exec fails it leaves by _exit, which skips the exit handlers and buffers copied from
    // the test process.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execl("/usr/bin/python3", "/usr/bin/python3", script.c_str(), root.c_str(), cert_dir.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // Kept open for the server's lifetime; the child's standard input reaches its end when the
    // destructor closes it.
    stdin_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    // The child's first output line is the port number. The reads block until that line is
    // complete or the pipe ends. A child that exits early ends the pipe, because the parent has
    // closed its own copy of the writing end, and the empty line then gives port 0.
    port_ = line.empty() ? 0 : std::stoi(line);
    EXPECT_GT(port_, 0) << "the update server did not start";
  }
  // Waiting after the signal collects the child's exit status, so no zombie remains, and the
  // folders are removed only after the server has gone.
  ~UpdateServer() {
    ::close(stdin_);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  const fs::path& ca_file() const { return ca_file_; }

 private:
  fs::path ca_file_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  // 0 means that no port was reported.
  int port_ = 0;
};

// Builds the manifest's JSON text. An empty signature leaves the field out altogether rather than
// writing it empty, which is how the missing-signature case is made.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature,
                     const std::string& platform = "linux-x86_64") {
  model::JsonValue entry = model::JsonValue::object();
  if (!signature.empty()) entry.set("signature", signature);
  entry.set("url", url);
  model::JsonValue platforms = model::JsonValue::object();
  platforms.set(platform, entry);
  // The same entry is also listed for a second platform. A manifest made for "windows-x86_64"
  // therefore offers two packages and still none for linux-x86_64.
  platforms.set("darwin-aarch64", entry);
  model::JsonValue root = model::JsonValue::object();
  root.set("version", version);
  root.set("notes", "Faster exports");
  root.set("pub_date", "2026-12-01T10:00:00Z");
  root.set("platforms", platforms);
  return model::to_json_text(root);
}

// One update service with a signed package, and an installed build to replace.
class Updater : public ::testing::Test {
 protected:
  // Runs before each test, when the members below are already built: the server has its port and
  // the key files exist, so the settings can be filled from them.
  void SetUp() override {
    // 31 bytes of script followed by 300000 filler bytes, 300031 in all. A test that changes one
    // byte relies on the filler starting at offset 31.
    package_ = std::string("#!/bin/sh\necho reelvane 1.0.57\n") + std::string(300000, 'x');
    write_file(root_ / "reelvane-1.0.57", package_);
    signature_ = key_.sign(root_ / "reelvane-1.0.57");
    // The text stands for the old build, so a test can tell by reading the file whether it was
    // replaced.
    write_file(install_ / "reelvane", "the installed build 1.0.56", fs::perms(0755));
    settings_.manifest_url = server_.url("/manifest.json");
    settings_.public_key = key_.setting();
    // The server's certificate is not one the system knows; this file is what lets the client
    // accept it.
    settings_.ca_file = server_.ca_file().string();
    settings_.current_version = "1.0.56";
    settings_.executable = install_ / "reelvane";
  }

  // Makes by hand the record a check would give, so the download tests can pair any address with
  // any signature without serving a manifest.
  OfferedUpdate offer(const std::string& url, const std::string& signature) const {
    OfferedUpdate update;
    update.version = "1.0.57";
    update.current_version = "1.0.56";
    update.url = url;
    update.signature = signature;
    return update;
  }

  // Names in the install folder other than the installed build.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(install_.path())) {
      if (entry.path().filename() != "reelvane") names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no fixed order, so the names are sorted before they are compared
    // with an expected list.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The order of these members matters. They are built from top to bottom, and the paths, the key
  // and the server all use temp_. They are destroyed in reverse, so the server stops before its
  // folders are deleted.
  TempDir temp_;
  fs::path root_ = temp_ / "service";
  SigningKey key_{temp_ / "keys", "release"};
  UpdateServer server_{root_, temp_ / "certs"};
  // A folder apart from the served one, so that nothing but the updater's own files can turn up
  // beside the installed build.
  TempDir install_;
  std::string package_;
  std::string signature_;
  UpdaterSettings settings_;
};

TEST(SemanticVersions, AreOrderedByPrecedence) {
  // Numbers are compared as numbers, not as text: beta.2 comes before beta.11, and 1.0.57 before
  // 1.0.100. A pre-release comes before its release, as 1.0.57-rc.1 does before 1.0.57.
  const char* ascending[] = {"0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                             "1.0.0",      "1.0.56",       "1.0.57-rc.1",   "1.0.57",
                             "1.0.100",    "1.10.0",       "2.0.0"};
  // 15 versions give 14 neighbouring pairs, and each is tested in both directions, so a comparison
  // that answered true to everything would fail.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_TRUE(is_newer_version(ascending[i + 1], ascending[i])) << ascending[i + 1] << " > " << ascending[i];
    EXPECT_FALSE(is_newer_version(ascending[i], ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
  }
  EXPECT_FALSE(is_newer_version("1.0.56", "1.0.56"));
  EXPECT_FALSE(is_newer_version("1.0.56+build.7", "1.0.56"));  // build metadata is no newer version
  // Too few or too many parts, a "v" prefix, leading zeros, empty identifiers and stray characters
  // are refused. The last one is well formed, but its first number is larger than 64 bits can
  // hold.
  for (const char* invalid : {"", "1.0", "1.0.57.1", "v1.0.57", "01.0.57", "1.0.57-", "1.0.57-a..b", "1.0.57-01",
                              "1.0.x", "1.0.57 ", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(invalid).has_value()) << invalid;
    // A version that cannot be read counts as not newer, so it does not lead to an update.
    EXPECT_FALSE(is_newer_version(invalid, "1.0.56")) << invalid;
  }
}

TEST(MinisignKeys, TheBuiltInKeyIsTheSettingsDefault) {
  // A value from the surrounding environment would take the place of the built-in key, so it is
  // cleared first.
  platform::env_unset(kUpdatePublicKeyVariable);
  auto settings = updater_settings();
  ASSERT_TRUE(settings.ok()) << settings.error();
  // Base64 comes in groups of four characters, and 152 is 38 such groups; a key cut short or
  // broken by a line end would miss this length.
  EXPECT_EQ(settings->public_key.size(), 152u);
  EXPECT_EQ(settings->public_key.back(), '=');
  EXPECT_TRUE(platform::parse_minisign_public_key(settings->public_key).ok());
  EXPECT_EQ(settings->current_version, "1.0.56");

  // The surrounding spaces are trimmed. The text is no valid key, yet the settings return it: the
  // key is parsed separately from reading them.
  platform::env_set(kUpdatePublicKeyVariable, "  another key  ");
  EXPECT_EQ(updater_settings()->public_key, "another key");
  platform::env_unset(kUpdatePublicKeyVariable);

  for (const char* invalid : {"", "untrusted comment: x\nnot base64!\n", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK"}) {
    const auto key = platform::parse_minisign_public_key(invalid);
    ASSERT_FALSE(key.ok()) << invalid;
    EXPECT_EQ(key.error(), platform::kMinisignKeyInvalid);
  }
}

TEST_F(Updater, CheckOffersANewerVersionForThisPlatform) {
  // Kept in a variable because the page is also handed the whole manifest, compared with this text
  // further down.
  const std::string text = manifest("1.0.57", server_.url("/reelvane-1.0.57"), signature_);
  write_file(root_ / "manifest.json", text);
  auto offered = check_for_update(settings_);
  ASSERT_TRUE(offered.ok()) << offered.error();
  // The result has two layers: ok says that the check worked, and the value inside is absent when
  // there is nothing newer to offer.
  ASSERT_TRUE(offered->has_value());
  const OfferedUpdate& update = **offered;
  EXPECT_EQ(update.version, "1.0.57");
  EXPECT_EQ(update.current_version, "1.0.56");
  EXPECT_EQ(update.date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(update.notes, "Faster exports");
  EXPECT_EQ(update.url, server_.url("/reelvane-1.0.57"));
  EXPECT_EQ(update.signature, signature_);

  // What the page receives, with the update kept behind its id until the page closes it.
  const model::JsonValue answer = offer_to_page(update);
  const auto rid = static_cast<std::uint32_t>(answer.find("rid")->as_unsigned());
  EXPECT_EQ(answer.find("version")->as_string(), "1.0.57");
  EXPECT_EQ(answer.find("currentVersion")->as_string(), "1.0.56");
  EXPECT_EQ(answer.find("body")->as_string(), "Faster exports");
  // Both sides are compared as parsed JSON, so spacing in the text plays no part.
  EXPECT_EQ(*answer.find("rawJson"), model::parse_json(text).value());
  ASSERT_NE(find_resource<OfferedUpdate>(rid), nullptr);
  EXPECT_TRUE(close_resource(rid).ok());
  // Closing removes the entry, so the id finds nothing afterwards and closing it again is an error
  // rather than a silent success.
  EXPECT_EQ(find_resource<OfferedUpdate>(rid), nullptr);
  EXPECT_EQ(close_resource(rid).error(), "Invalid resource id " + std::to_string(rid));
}

TEST_F(Updater, CheckOffersNothingOrRefusesTheManifest) {
  struct Case {
    std::string what;
    std::string manifest;  // empty: no manifest served
    std::string error;     // empty: no update offered
  };
  const std::string package = server_.url("/reelvane-1.0.57");
  // Versions that are not newer are a normal outcome without an error. A newer version whose entry
  // cannot be used is an error instead, so the reason is not lost.
  const Case cases[] = {
      {"same version", manifest("1.0.56", package, signature_), ""},
      {"older version", manifest("1.0.55", package, signature_), ""},
      {"pre-release of the running version", manifest("1.0.56-rc.1", package, signature_), ""},
      {"no signature", manifest("1.0.57", package, ""),
       "The update manifest has no signature for the linux-x86_64 package"},
      {"plain http package", manifest("1.0.57", "http://127.0.0.1:9/reelvane", signature_),
       "The update package address must use https"},
      {"no entry for this platform", manifest("1.0.57", package, signature_, "windows-x86_64"),
       "The update manifest has no package for linux-x86_64"},
      {"version that is not semantic", manifest("1.0.57.1", package, signature_),
       "The update manifest's version is not a semantic version: 1.0.57.1"},
      {"not JSON", "<html>", "The update manifest is not valid: "},
      {"no version", R"({"platforms": {}})", "The update manifest is not valid: missing field `version`"},
      {"no manifest", "", "Could not fetch the update manifest: HTTP 404"},
  };
  for (const auto& c : cases) {
    // The manifest of the previous case is removed first; otherwise the case that serves none
    // would be answered with the old file instead of HTTP 404.
    fs::remove(root_ / "manifest.json");
    if (!c.manifest.empty()) write_file(root_ / "manifest.json", c.manifest);
    auto offered = check_for_update(settings_);
    if (c.error.empty()) {
      ASSERT_TRUE(offered.ok()) << c.what << ": " << offered.error();
      EXPECT_FALSE(offered->has_value()) << c.what;
    } else {
      ASSERT_FALSE(offered.ok()) << c.what;
      // The expected text is compared as a prefix, because some messages end in details from the
      // JSON reader.
      EXPECT_EQ(offered.error().substr(0, c.error.size()), c.error) << c.what << ": " << offered.error();
    }
  }

  // The manifest address must be https, and the service's certificate is trusted only through the setting.
  write_file(root_ / "manifest.json", manifest("1.0.57", package, signature_));
  UpdaterSettings plain = settings_;
  plain.manifest_url = "http://127.0.0.1:9/manifest.json";
  EXPECT_EQ(check_for_update(plain).error(), "The update manifest address must use https");
  // Without the extra certificate file the TLS connection to the same working server must fail,
  // which shows that the certificate is really checked.
  UpdaterSettings untrusted = settings_;
  untrusted.ca_file.clear();
  auto refused = check_for_update(untrusted);
  ASSERT_FALSE(refused.ok());
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  EXPECT_EQ(refused.error().rfind("Could not fetch the update manifest: ", 0), 0u) << refused.error();
}

TEST_F(Updater, ASignedPackageIsDownloadedWithItsEventsAndStaged) {
  // Both kinds of minisign signature must be accepted. The second round also stages over the files
  // of the first, so staging has to cope with an earlier stage.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "signature of the bytes" : "signature of the digest");
    const std::string signature = key_.sign(root_ / "reelvane-1.0.57", legacy);
    std::vector<model::JsonValue> events;
    auto staged = download_and_stage(settings_, offer(server_.url("/reelvane-1.0.57"), signature),
                                     [&](const model::JsonValue& event) { events.push_back(event); });
    ASSERT_TRUE(staged.ok()) << staged.error();

    // Started, at least one Progress and Finished. How many Progress events come in between
    // depends on how the data arrives.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(model::to_json_text(events.front()),
              R"({"event":"Started","data":{"contentLength":)" + std::to_string(package_.size()) + "}}");
    EXPECT_EQ(model::to_json_text(events.back()), R"({"event":"Finished"})");
    std::uint64_t received = 0;
    // Skips the first and last events. Each chunkLength is the size of one piece and not a running
    // total, so the sum must come to the announced length of 300031.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
      ASSERT_EQ(events[i].find("event")->as_string(), "Progress");
      received += events[i].find("data")->find("chunkLength")->as_unsigned();
    }
    EXPECT_EQ(received, package_.size());

    // Staged beside the build, which stays as it is until the next start.
    const auto paths = platform::staged_update_paths(settings_.executable);
    EXPECT_EQ(read_file(paths.build), package_);
    // The version is stored beside the build so that the next start can decide about the swap
    // without running the staged file.
    EXPECT_EQ(read_file(paths.version), "1.0.57\n");
    EXPECT_EQ(fs::status(paths.build).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(read_file(settings_.executable), "the installed build 1.0.56");
    EXPECT_EQ(leftovers(), (std::vector<std::string>{"reelvane.update", "reelvane.update-version"}))
        << "no download is left behind";
  }

  // The next start swaps it in, once.
  auto swapped = platform::apply_staged_update(settings_.executable,
                                               [](std::string_view v) { return is_newer_version(v, "1.0.56"); });
  // The swap asks the caller's test whether the staged version is newer: 1.0.57 against 1.0.56
  // passes, and the staged build takes the installed one's place with its mode 0755.
  ASSERT_TRUE(swapped.ok()) << swapped.error();
  EXPECT_TRUE(*swapped);
  EXPECT_EQ(read_file(settings_.executable), package_);
  EXPECT_EQ(fs::status(settings_.executable).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_TRUE(leftovers().empty());
  // The test given here accepts any version, so the answer false can only mean that nothing is
  // staged any more.
  EXPECT_FALSE(*platform::apply_staged_update(settings_.executable, [](std::string_view) { return true; }));
}

TEST_F(Updater, NothingIsStagedFromARefusedOrBrokenDownload) {
  SigningKey other(temp_ / "keys", "other");
  // Offset 40 lies in the filler, so one "x" becomes "y" and the length stays the same. A check of
  // the size would not notice it; the signature does.
  write_file(root_ / "tampered", std::string(package_).replace(40, 1, "y"));
  std::string altered_comment = signature_;
  // The replaced text is 20 characters long, ten for "timestamp:" and ten digits, so the signature
  // file keeps its layout and only the signed comment differs.
  altered_comment.replace(altered_comment.find("timestamp:1765000000"), 20, "timestamp:1765000001");

  struct Case {
    std::string what;
    std::string path;
    std::string signature;
    // Each cause has its own message, so a case that failed for some other reason would not pass
    // unnoticed.
    std::string error;  // the start of the error text
  };
  const Case cases[] = {
      {"tampered package", "/tampered", signature_, std::string(platform::kMinisignMismatch)},
      {"another key's signature", "/reelvane-1.0.57", other.sign(root_ / "reelvane-1.0.57"),
       std::string(platform::kMinisignWrongKey)},
      {"altered trusted comment", "/reelvane-1.0.57", altered_comment, std::string(platform::kMinisignCommentMismatch)},
      {"signature that is not one", "/reelvane-1.0.57", "RWQ not a signature",
       std::string(platform::kMinisignSignatureInvalid)},
      {"interrupted download", "/cut/reelvane-1.0.57", signature_, "Update download failed: "},
      {"missing package", "/gone", signature_, "Update download failed: HTTP 404"},
      {"redirect to plain http", "/to-http/reelvane-1.0.57", signature_, "Update download failed: "},
  };
  for (const auto& c : cases) {
    bool finished = false;
    // The flag stays set once a Finished event has been seen, whatever events follow it.
    auto staged = download_and_stage(
        settings_, offer(server_.url(c.path), c.signature),
        [&](const model::JsonValue& event) { finished = finished || event.find("event")->as_string() == "Finished"; });
    ASSERT_FALSE(staged.ok()) << c.what;
    EXPECT_EQ(staged.error().substr(0, c.error.size()), c.error) << c.what << ": " << staged.error();
    // A refusal must remove the partly or fully downloaded file as well as stage nothing.
    EXPECT_TRUE(leftovers().empty()) << c.what;
    EXPECT_EQ(read_file(settings_.executable), "the installed build 1.0.56") << c.what;
    // These transfers never deliver a complete package, so Finished must not be reported. For the
    // signature cases the test leaves open whether it was.
    if (c.path.starts_with("/cut/") || c.path.starts_with("/to-http/") || c.path == "/gone") {
      EXPECT_FALSE(finished) << c.what;
    }
  }

  // A refused download leaves an earlier staged build as it was.
  ASSERT_TRUE(
      download_and_stage(settings_, offer(server_.url("/reelvane-1.0.57"), signature_), [](const model::JsonValue&) {
      }).ok());
  // The tampered package is refused while a good stage lies in place, so the new download must not
  // touch the staged build before its signature has been verified.
  EXPECT_FALSE(
      download_and_stage(settings_, offer(server_.url("/tampered"), signature_), [](const model::JsonValue&) {}).ok());
  EXPECT_EQ(read_file(platform::staged_update_paths(settings_.executable).build), package_);

  // A package address that is not https is never fetched.
  auto plain =
      download_and_stage(settings_, offer("http://127.0.0.1:9/reelvane", signature_), [](const model::JsonValue&) {});
  // The signature belongs to the real package, so the refusal comes from the address alone, with
  // no wording of a failed transfer.
  EXPECT_EQ(plain.error(), "The update package address must use https");
}

// A stage can become outdated when a newer build is installed over it by other means. Swapping it
// in would then go back a version, so it is deleted instead.
TEST(StagedUpdate, ABuildThatIsNotNewerIsDiscardedAtStart) {
  TempDir install;
  const fs::path executable = install / "reelvane";
  write_file(executable, "running 1.0.58", fs::perms(0755));
  const auto paths = platform::staged_update_paths(executable);
  // The comparison is with the running version, 1.0.58. A staged 1.0.57 is older, 1.0.58 is equal
  // and "latest" cannot be read, and none of them counts as newer.
  const auto newer_than_running = [](std::string_view v) { return is_newer_version(v, "1.0.58"); };
  struct Case {
    const char* what;
    const char* version;  // null: no version file
  };
  for (const Case c : {Case{"older stage outlived by a later install", "1.0.57\n"}, Case{"same version", "1.0.58"},
                       Case{"no version file", nullptr}, Case{"version that is not one", "latest"}}) {
    write_file(paths.build, "staged build", fs::perms(0755));
    // With a null version no file is written. None is left from the round before either, as that
    // round ended by checking that both files were gone.
    if (c.version) write_file(paths.version, c.version);
    auto swapped = platform::apply_staged_update(executable, newer_than_running);
    // Discarding a stage is a success with the answer false, so an outdated update does not stand
    // in the way of the start.
    ASSERT_TRUE(swapped.ok()) << c.what;
    EXPECT_FALSE(*swapped) << c.what;
    EXPECT_EQ(read_file(executable), "running 1.0.58") << c.what;
    EXPECT_FALSE(fs::exists(paths.build)) << c.what;
    EXPECT_FALSE(fs::exists(paths.version)) << c.what;
  }
}

// The facility as the page calls it: the check answers the update's record, the download needs the update's
// id and a channel.
TEST_F(Updater, TheFacilityAnswersThePage) {
  write_file(root_ / "manifest.json", manifest("1.0.57", server_.url("/reelvane-1.0.57"), signature_));
  // The facility takes no settings from its caller, so the test service's address and certificate
  // file reach it through these variables.
  platform::env_set(kUpdateManifestUrlVariable, settings_.manifest_url);
  platform::env_set(kUpdateCaFileVariable, settings_.ca_file);
  // The operations must be registered before the first call, or the bridge would not know their
  // names.
  register_updater_operations();
  // Sends one call as the page would and returns the ok flag with the answer's text. `args` is put
  // into the call as it stands and must therefore be valid JSON; the name is escaped.
  auto call = [](const std::string& name, const std::string& args) {
    // Shared between this function and the callback. It keeps the answer even if the callback runs
    // before the future is taken from it below.
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    platform::PageCall page_call;
    page_call.call_json = "{\"name\":";
    model::append_json_string(page_call.call_json, name);
    page_call.call_json += ",\"args\":" + args + "}";
    page_call.top_frame = true;
    page_call.frame_url = "reelvane://localhost/index.html";
    handle_page_call(std::move(page_call), [answer](bool ok, std::string text) {
      answer->set_value({ok, std::move(text)});
    });
    // Facilities run on the GTK thread: this thread stands in for it and runs what is posted there.
    auto answered = answer->get_future();
    // Only waiting would hang, since the work that gives the answer is posted to this very thread.
    // Each round waits a millisecond, then runs whatever is pending without blocking.
    while (answered.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      while (g_main_context_iteration(nullptr, FALSE)) {}
    }
    return answered.get();
  };
  const auto [checked, text] = call("shell:updater.check", "{}");
  platform::env_reload_from_process();
  ASSERT_TRUE(checked) << text;
  const model::JsonValue update = model::parse_json(text).value();
  EXPECT_EQ(update.find("version")->as_string(), "1.0.57");
  const std::string rid = std::to_string(update.find("rid")->as_unsigned());

  // Three refusals: no channel, a channel of the wrong type, and a proper channel with an id that
  // does not exist.
  const std::pair<bool, std::string> refused[] = {
      call("shell:updater.download_and_install", R"({"rid": )" + rid + "}"),
      call("shell:updater.download_and_install", R"({"rid": )" + rid + R"(, "onEvent": 5})"),
      call("shell:updater.download_and_install", R"({"rid": 999999, "onEvent": {"__channel": 3}})"),
  };
  EXPECT_EQ(refused[0].second,
            "invalid args `onEvent` for command `shell:updater.download_and_install`: command "
            "shell:updater.download_and_install missing required key onEvent");
  EXPECT_EQ(refused[1].second,
            "invalid args `onEvent` for command `shell:updater.download_and_install`: invalid type: integer `5`, "
            "expected a channel");
  EXPECT_EQ(refused[2].second, "Invalid resource id 999999");
  for (const auto& [ok, answer] : refused) EXPECT_FALSE(ok) << answer;

  // The first close succeeds, so the refused downloads above did not use up the update's id. The
  // second finds nothing left to close.
  EXPECT_EQ(call("shell:resources.close", R"({"rid": )" + rid + "}"), std::make_pair(true, std::string("null")));
  EXPECT_EQ(call("shell:resources.close", R"({"rid": )" + rid + "}").second, "Invalid resource id " + rid);
}

}  // namespace
}  // namespace app
