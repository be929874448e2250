// The updater facility: checks the update manifest, downloads the offered package over https with its
// progress sent to a page channel, checks its minisign signature against the configured public key, and
// stages it; the staged build replaces the running one when the application starts again
// (platform/self_update.h). Installing never ends the application: the page then offers "Restart now", which
// goes through the same unsaved-work guard as quitting.
//
// Settings (environment store, each with the build's default): the manifest address, the public key and,
// for tests, a certificate file trusted besides the system's.
//
// Threads: check_for_update and download_and_stage block (call them from a pool thread); the facility
// operations that register_updater_operations() adds answer from a pool thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/json.h"

namespace app {

inline constexpr std::string_view kUpdateManifestUrlVariable = "REELVANE_UPDATE_MANIFEST_URL";
inline constexpr std::string_view kUpdatePublicKeyVariable = "REELVANE_UPDATE_PUBLIC_KEY";
inline constexpr std::string_view kUpdateCaFileVariable = "REELVANE_UPDATE_CA_FILE";
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
inline constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
inline constexpr std::uint64_t kMaxPackageBytes = 2ULL << 30;

struct UpdaterSettings {
  std::string manifest_url;
  std::string public_key;  // base64 of a minisign public-key file
  std::string ca_file;     // empty: the system's trust only
  std::string current_version;
  std::filesystem::path executable;  // the build that an update replaces
  std::chrono::seconds stall_limit{60};
};
// The settings of this process: the environment store over the build's defaults, the running version and
// executable. Error: the executable cannot be named.
base::Result<UpdaterSettings> updater_settings();

// Semantic versions (MAJOR.MINOR.PATCH, optional "-pre.release" and "+build"), ordered by their precedence.
struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string prerelease;  // empty: a release
};
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);
// Negative, zero or positive as a is older than, as old as, or newer than b (build metadata is ignored).
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);
// True when `candidate` is a semantic version newer than `running` (false when either is not one).
bool is_newer_version(std::string_view candidate, std::string_view running);

// An update that the manifest offers for this platform.
struct OfferedUpdate {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;  // "pub_date"
  std::optional<std::string> notes;
  std::string url;        // https
  std::string signature;  // minisign signature text (or its base64)
  model::JsonValue raw;   // the manifest as received
};

// Fetches the manifest. None when its version is not newer than the running one. Errors: the manifest cannot
// be fetched or read, has no package, no signature or an address that is not https for this platform.
base::Result<std::optional<OfferedUpdate>> check_for_update(const UpdaterSettings& settings);

// Download events, as the page's channel receives them: {event: "Started", data: {contentLength}} (the key is
// left out when the length is unknown), {event: "Progress", data: {chunkLength}}, {event: "Finished"}.
using DownloadEventSink = std::function<void(const model::JsonValue& event)>;

// Downloads the package beside the executable, checks its signature, then stages it. On any failure the
// download is removed and nothing is staged; an earlier staged build stays as it was.
base::Result<void> download_and_stage(const UpdaterSettings& settings, const OfferedUpdate& update,
                                      const DownloadEventSink& on_event);

// The check answer of the facility: {rid, version, currentVersion, date, body, rawJson}; the update stays
// behind `rid` (app/resources.h) until the page closes it.
model::JsonValue offer_to_page(const OfferedUpdate& update);

// Adds updater.check and updater.download_and_install to the shell facilities (app/bridge.h).
void register_updater_operations();

// At start-up, before anything else: swaps in a build staged by an earlier run when it is newer than this one.
// The path to start again when the executable was replaced, else none.
std::optional<std::filesystem::path> install_staged_update();

}  // namespace app
