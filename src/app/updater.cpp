/*
 * Finds, downloads and stages a newer build, and swaps it in at a later start. A check fetches the
 * manifest, compares its version with the running one and hands the page an offer kept as a
 * resource under an id. The install request finds the offer by that id, streams the package to a
 * file while reporting progress on the page's channel, verifies the signature and stages the file.
 * Both page operations do their blocking work on the async pool, and one process-wide flag keeps
 * downloads to one at a time.
 */
#include "app/updater.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "app/bridge.h"
#include "app/resources.h"
#include "base/log.h"
#include "base/text.h"
#include "base/unicode.h"
#include "core/app_version.h"
#include "core/command_args.h"
#include "core/command_threads.h"
#include "model/json_reader.h"
#include "model/record.h"
#include "platform/env_store.h"
#include "platform/http_client.h"
#include "platform/minisign.h"
#include "platform/self_update.h"

// The update service and the release's signing key; a release build may pass its own (-D...=...).
#ifndef REELVANE_UPDATE_MANIFEST_URL_DEFAULT
#define REELVANE_UPDATE_MANIFEST_URL_DEFAULT "https://updates.reelvane.app/manifest.json"
#endif
#ifndef REELVANE_UPDATE_PUBLIC_KEY_DEFAULT
#define REELVANE_UPDATE_PUBLIC_KEY_DEFAULT                                                                   \
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOEY2MkVBRDNFNDJDQjRFMApSV1RndEN6azArcGlqKzJUSzk4QUNl" \
  "R1BVYnNTTUpjTDgzUlZxdEp5eVNyUk9ScXI4V1o0dEEybwo="
#endif

namespace app {
namespace {

using model::field;

constexpr std::chrono::seconds kManifestTimeLimit{30};
// A body piece triggers a progress event once 64 KiB are pending or 100 ms have passed since the
// last event, so a fast download does not send the page one event per piece.
constexpr std::uint64_t kProgressBatchBytes = 64 * 1024;
constexpr std::chrono::milliseconds kProgressBatchTime{100};

// Both fields are optional so that an entry lacking one can still be read; check_for_update() then
// reports the missing part itself, and only for the entry of this platform.
struct ManifestPlatform {
  std::optional<std::string> signature;
  std::optional<std::string> url;

  static constexpr std::string_view kRecordName = "ManifestPlatform";
  static constexpr auto json_fields() {
    return std::tuple{field("signature", &ManifestPlatform::signature), field("url", &ManifestPlatform::url)};
  }
};

struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Keyed by platform name; check_for_update() looks up kUpdatePlatform.
  std::map<std::string, ManifestPlatform> platforms;

  static constexpr std::string_view kRecordName = "UpdateManifest";
  static constexpr auto json_fields() {
    return std::tuple{field("version", &UpdateManifest::version), field("notes", &UpdateManifest::notes),
                      field("pub_date", &UpdateManifest::pub_date), field("platforms", &UpdateManifest::platforms)};
  }
};

struct DownloadArgs {
  std::uint32_t rid = 0;
  model::JsonValue on_event;  // the page's channel: {"__channel": id}

  static constexpr std::string_view kRecordName = "DownloadArgs";
  static constexpr auto json_fields() {
    return std::tuple{field("rid", &DownloadArgs::rid), field("onEvent", &DownloadArgs::on_event)};
  }
};

bool is_https(std::string_view url) {
  return url.size() > 8 && base::trim_ascii_whitespace(url) == url && url.substr(0, 8) == "https://";
}

// Reads a version number strictly: "0" and "10" pass, while "", "01", "-1" and "1a" give none. A
// value beyond 64 bits, such as 18446744073709551616, makes from_chars report an error and gives
// none too, so it never wraps round to a small version.
std::optional<std::uint64_t> numeric_identifier(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_identifier(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// Keeps empty parts, so callers can refuse them: "1..2" gives "1", "" and "2", and an empty text
// gives one empty part. The parts are views into the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

// Sends the download events to the page's channel, in order, numbering them; progress is sent in batches.
class ChannelSender {
 public:
  explicit ChannelSender(std::uint64_t channel) : channel_(channel) {}
  void send(const model::JsonValue& message) {
    model::JsonValue delivery = model::JsonValue::object();
    // The page can restore the order of the events from this index, which starts at 0 and grows by
    // one with each message.
    delivery.set("index", next_index_++);
    delivery.set("message", message);
    deliver_callback(channel_, delivery);
  }
  // Closes the numbering: the end carries the index after the last message, so after three
  // messages (0, 1, 2) it is 3. The index is not advanced here, so nothing may be sent after it.
  void end() {
    model::JsonValue delivery = model::JsonValue::object();
    delivery.set("index", next_index_);
    delivery.set("end", true);
    deliver_callback(channel_, delivery);
  }

 private:
  std::uint64_t channel_;
  std::uint64_t next_index_ = 0;
};

model::JsonValue download_event(std::string_view name, model::JsonValue data = nullptr) {
  model::JsonValue event = model::JsonValue::object();
  event.set("event", name);
  // A null `data` leaves the key out altogether, as the "Finished" event needs; an empty object,
  // as "Started" has when the length is unknown, is kept.
  if (!data.is_null()) event.set("data", std::move(data));
  return event;
}

// Shared by all calls of the install operation: set on the calling thread and cleared on the pool
// thread that ran the download, hence atomic.
std::atomic<bool> g_downloading{false};

// Three answers are possible: a failure with its text, success with "null" when nothing newer is
// offered, and success with the offer's JSON. "Up to date" is thus no error for the page.
void check_operation(const model::JsonValue&, platform::PageReply reply) {
  core::async_pool().post([reply = std::move(reply)] {
    auto settings = updater_settings();
    if (!settings) {
      reply(false, settings.error());
      return;
    }
    auto offered = check_for_update(*settings);
    if (!offered) {
      base::append_log(base::kLogWarn, "Update check failed: " + offered.error());
      reply(false, offered.error());
    } else if (!offered->has_value()) {
      reply(true, "null");
    } else {
      reply(true, model::to_json_text(offer_to_page(**offered)));
    }
  });
}

void download_and_install_operation(const model::JsonValue& args, platform::PageReply reply) {
  DownloadArgs read;
  std::uint64_t channel = 0;
  try {
    const core::CommandArgs command_args("shell:updater.download_and_install", args, false, nullptr);
    read = command_args.as<DownloadArgs>();
    // Anything but an object leaves `id` null, so one test below covers a wrong type, a missing
    // key and an id that is not a positive integer.
    const model::JsonValue* id = read.on_event.is_object() ? read.on_event.find("__channel") : nullptr;
    if (id == nullptr || !id->is_integer() || id->as_signed() <= 0) {
      // This has to leave by throwing ArgumentError, as the conversion below dereferences `id`,
      // which may be null here.
      command_args.fail_kind("onEvent", read.on_event, "a channel");
    }
    channel = static_cast<std::uint64_t>(id->as_signed());
  } catch (const core::ArgumentError& error) {
    reply(false, error.text());
    return;
  }
  auto update = find_resource<OfferedUpdate>(read.rid);
  if (!update) {
    reply(false, invalid_resource_text(read.rid));
    return;
  }
  // exchange() tests and sets in one step, so of two simultaneous requests just one goes on. It
  // comes after the argument and resource checks because their early returns do not clear the
  // flag.
  if (g_downloading.exchange(true)) {
    reply(false, "An update is already being downloaded");
    return;
  }
  // The task takes its own `update` and `channel`, since this function has returned by the time it
  // runs.
  core::async_pool().post([reply = std::move(reply), update, channel] {
    ChannelSender sender(channel);
    base::Result<void> done = base::ok();
    if (auto settings = updater_settings()) {
      done = download_and_stage(*settings, *update, [&sender](const model::JsonValue& event) { sender.send(event); });
    } else {
      done = base::fail(settings.error());
    }
    // The channel is ended on success and failure alike, and before the reply, so the page gets
    // its last event ahead of the result. The flag is cleared before the reply too, so a page that
    // retries as soon as it hears of a failure is not turned away.
    sender.end();
    g_downloading = false;
    if (done) {
      base::append_log(base::kLogInfo, "Update " + update->version + " staged; it is installed at the next start");
      reply(true, "null");
    } else {
      base::append_log(base::kLogWarn, "Update install failed: " + done.error());
      reply(false, done.error());
    }
  });
}

}  // namespace

base::Result<UpdaterSettings> updater_settings() {
  UpdaterSettings settings;
  settings.manifest_url = platform::env_setting(kUpdateManifestUrlVariable, REELVANE_UPDATE_MANIFEST_URL_DEFAULT);
  settings.public_key = platform::env_setting(kUpdatePublicKeyVariable, REELVANE_UPDATE_PUBLIC_KEY_DEFAULT);
  settings.ca_file = platform::env_setting(kUpdateCaFileVariable, "");
  settings.current_version = std::string(core::kAppVersion);
  auto executable = platform::running_executable();
  if (!executable) return base::fail("The running application cannot be found: " + executable.error());
  settings.executable = std::move(executable).value();
  return settings;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  // This cut has to come before the search for "-", because build metadata may hold a dash itself:
  // "1.0.0+a-b" is the release 1.0.0, not a pre-release "b".
  text = text.substr(0, text.find('+'));  // build metadata takes no part in the order
  SemanticVersion version;
  if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
    // Copied before it is split, so the identifiers checked below are views into the stored
    // string. A trailing dash, as in "1.0.0-", gives one empty identifier and is refused.
    version.prerelease = std::string(text.substr(dash + 1));
    for (std::string_view identifier : split(version.prerelease, '.')) {
      if (!is_identifier(identifier)) return std::nullopt;
      // A number too large for 64 bits is refused here as well. compare_versions() relies on this
      // when it dereferences numeric_identifier() without a test.
      if (all_digits(identifier) && !numeric_identifier(identifier)) return std::nullopt;  // a leading zero
    }
    text = text.substr(0, dash);
  }
  const auto parts = split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  const auto major = numeric_identifier(parts[0]);
  const auto minor = numeric_identifier(parts[1]);
  const auto patch = numeric_identifier(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

// Expects versions made by parse_semantic_version(): a hand-filled `prerelease` with an identifier
// such as "01" would dereference an empty optional below.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  auto order = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = order(a.major, b.major)) return c;
  if (int c = order(a.minor, b.minor)) return c;
  if (int c = order(a.patch, b.patch)) return c;
  if (a.prerelease.empty() || b.prerelease.empty()) {
    // With equal numbers, 1.0.0 against 1.0.0-rc.1 compares 1 with 0 and gives 1. Two releases
    // compare 1 with 1 and are equal.
    return order(a.prerelease.empty() ? 1 : 0, b.prerelease.empty() ? 1 : 0);  // a release follows its pre-releases
  }
  const auto left = split(a.prerelease, '.');
  const auto right = split(b.prerelease, '.');
  for (size_t i = 0; i < left.size() && i < right.size(); ++i) {
    const bool left_number = all_digits(left[i]);
    const bool right_number = all_digits(right[i]);
    if (left_number && right_number) {
      // Compared by value, so rc.2 comes before rc.10; compared as text, "10" would come first.
      if (int c = order(*numeric_identifier(left[i]), *numeric_identifier(right[i]))) return c;
    } else if (left_number != right_number) {
      return left_number ? -1 : 1;  // numeric identifiers come first
    } else if (int c = left[i].compare(right[i])) {
      return c < 0 ? -1 : 1;
    }
  }
  // All shared identifiers are equal, so the longer list is the newer one: alpha (1 part) comes
  // before alpha.1 (2 parts).
  return order(left.size(), right.size());
}

bool is_newer_version(std::string_view candidate, std::string_view running) {
  const auto offered = parse_semantic_version(candidate);
  const auto current = parse_semantic_version(running);
  return offered && current && compare_versions(*offered, *current) > 0;
}

// An empty optional inside a successful result means "nothing newer"; a failed result means the
// question could not be answered. Callers must test both levels.
base::Result<std::optional<OfferedUpdate>> check_for_update(const UpdaterSettings& settings) {
  if (!is_https(settings.manifest_url)) return base::fail("The update manifest address must use https");
  platform::HttpRequest request;
  request.url = settings.manifest_url;
  request.https_only = true;
  request.follow_redirects = true;
  request.ca_file = settings.ca_file;
  request.timeout = kManifestTimeLimit;
  std::string body;
  bool too_large = false;
  platform::HttpHandlers handlers;
  handlers.on_head = [&](const platform::HttpHead& head) {
    // A declared length over the limit stops the exchange before any body is read. The length may
    // be absent, so on_body counts the bytes as well.
    too_large = head.content_length && *head.content_length > kMaxManifestBytes;
    return head.status == 200 && !too_large;
  };
  handlers.on_body = [&](std::string_view piece) {
    // Tested before appending, so `body` never grows past kMaxManifestBytes; exactly 1 MiB is
    // still accepted.
    too_large = body.size() + piece.size() > kMaxManifestBytes;
    if (!too_large) body.append(piece);
    return !too_large;
  };
  const platform::HttpOutcome outcome = platform::http_exchange(request, handlers);
  if (outcome.kind == platform::HttpOutcome::Kind::Failed) {
    return base::fail("Could not fetch the update manifest: " + outcome.error);
  }
  // Comes before the size test because on_head may have set `too_large` for an error page too, and
  // the status is then the more useful message.
  if (outcome.head.status != 200) {
    return base::fail("Could not fetch the update manifest: HTTP " + std::to_string(outcome.head.status));
  }
  if (too_large) return base::fail("The update manifest is larger than 1 MiB");

  auto raw = model::parse_json(body);
  if (!raw) return base::fail("The update manifest is not valid: " + raw.error());
  auto manifest = model::read_json_value<UpdateManifest>(*raw);
  if (!manifest) return base::fail("The update manifest is not valid: " + manifest.error());
  // Tested separately because is_newer_version() is also false for a version it cannot parse,
  // which would make a malformed manifest look like "up to date".
  if (!parse_semantic_version(manifest->version)) {
    return base::fail("The update manifest's version is not a semantic version: " + manifest->version);
  }
  // Returns before the platform lookup, so a manifest that is not newer gives no error even when
  // it has no package for this platform.
  if (!is_newer_version(manifest->version, settings.current_version)) return std::optional<OfferedUpdate>();

  const auto entry = manifest->platforms.find(std::string(kUpdatePlatform));
  if (entry == manifest->platforms.end()) {
    return base::fail("The update manifest has no package for " + std::string(kUpdatePlatform));
  }
  const ManifestPlatform& package = entry->second;
  // Only the presence of a signature is tested here; download_and_stage() parses it and checks the
  // package against it.
  if (!package.signature || base::is_blank(*package.signature)) {
    return base::fail("The update manifest has no signature for the " + std::string(kUpdatePlatform) + " package");
  }
  if (!package.url || !is_https(*package.url)) return base::fail("The update package address must use https");

  OfferedUpdate update;
  update.version = manifest->version;
  update.current_version = settings.current_version;
  update.date = manifest->pub_date;
  update.notes = manifest->notes;
  update.url = *package.url;
  update.signature = *package.signature;
  // Moved last, once nothing else needs the parsed JSON; offer_to_page() passes it on as
  // `rawJson`.
  update.raw = std::move(raw).value();
  return std::optional<OfferedUpdate>(std::move(update));
}

base::Result<void> download_and_stage(const UpdaterSettings& settings, const OfferedUpdate& update,
                                      const DownloadEventSink& on_event) {
  // Everything the check needs is read before a byte is downloaded.
  auto key = platform::parse_minisign_public_key(settings.public_key);
  if (!key) return std::move(key).take_error();
  auto signature = platform::parse_minisign_signature(update.signature);
  if (!signature) return std::move(signature).take_error();
  if (!is_https(update.url)) return base::fail("The update package address must use https");

  auto download = platform::create_update_download(settings.executable);
  if (!download) return std::move(download).take_error();
  const std::filesystem::path path = download->path();
  // Each failure from here until the signature is verified goes through this, so no partial or
  // unverified package stays at `path`. An error while removing is ignored, so the page gets the
  // first cause.
  auto discard = [&path](std::string text) -> base::Result<void> {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return base::fail(std::move(text));
  };

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return discard("Could not write the update: " + path.string());
  platform::HttpRequest request;
  request.url = update.url;
  request.https_only = true;
  request.follow_redirects = true;
  request.ca_file = settings.ca_file;
  // Takes a limit on stalling where the manifest request sets a time limit, since how long a
  // package takes depends on its size and the connection.
  request.stall_limit = settings.stall_limit;
  std::uint64_t received = 0;
  std::uint64_t pending = 0;
  // Starts before the request, so when the server needs more than 100 ms to answer, the first body
  // piece is reported at once.
  auto last_sent = std::chrono::steady_clock::now();
  bool too_large = false;
  bool write_failed = false;
  // Reports the bytes since the last event, not the total: two quick pieces of 40 KiB give one
  // event with chunkLength 81920. With nothing pending it does nothing, so the extra call after
  // the exchange cannot send an empty event.
  auto send_progress = [&] {
    if (pending == 0) return;
    model::JsonValue data = model::JsonValue::object();
    data.set("chunkLength", pending);
    on_event(download_event("Progress", std::move(data)));
    pending = 0;
    last_sent = std::chrono::steady_clock::now();
  };
  platform::HttpHandlers handlers;
  handlers.on_head = [&](const platform::HttpHead& head) {
    // Stops before "Started" is sent, so the page sees no start for an error answer; the status is
    // reported after the exchange.
    if (head.status != 200) return false;
    too_large = head.content_length && *head.content_length > kMaxPackageBytes;
    if (too_large) return false;
    model::JsonValue data = model::JsonValue::object();
    if (head.content_length) data.set("contentLength", *head.content_length);
    on_event(download_event("Started", std::move(data)));
    return true;
  };
  handlers.on_body = [&](std::string_view piece) {
    received += piece.size();
    // Counted before writing, so the file never holds more than kMaxPackageBytes, even when the
    // server declared no length or a wrong one.
    if (received > kMaxPackageBytes) {
      too_large = true;
      return false;
    }
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!out) {
      write_failed = true;
      return false;
    }
    pending += piece.size();
    if (pending >= kProgressBatchBytes || std::chrono::steady_clock::now() - last_sent >= kProgressBatchTime) {
      send_progress();
    }
    return true;
  };
  const platform::HttpOutcome outcome = platform::http_exchange(request, handlers);
  // Sends the remainder that filled no batch, so that the chunk lengths add up to all the bytes
  // written.
  send_progress();
  // Closing flushes the stream's buffer, so a full disk may show only now; the test of `out` below
  // catches that. The file must also be complete before the signature check reads it by its path.
  out.close();
  // Local causes are tested first, because a handler that returned false also cut the exchange
  // short. A stream error found at closing counts only after a completed exchange; otherwise the
  // network failure is reported.
  if (write_failed || (outcome.kind == platform::HttpOutcome::Kind::Completed && !out)) {
    return discard("Could not write the update: " + path.string());
  }
  if (too_large) return discard("The update package is larger than 2 GiB");
  if (outcome.kind == platform::HttpOutcome::Kind::Failed) return discard("Update download failed: " + outcome.error);
  if (outcome.head.status != 200) {
    return discard("Update download failed: HTTP " + std::to_string(outcome.head.status));
  }
  // Says that the bytes have arrived, not that the update is good: the signature check and the
  // staging follow, and their result reaches the page through the operation's reply.
  on_event(download_event("Finished"));

  // Must stay ahead of stage_update(): this is what keeps a package that does not match the
  // signature from being installed at the next start.
  if (auto checked = platform::verify_minisign_file(path, *key, *signature); !checked) {
    return discard(checked.error());
  }
  return platform::stage_update(path, settings.executable, update.version);
}

model::JsonValue offer_to_page(const OfferedUpdate& update) {
  model::JsonValue answer = model::JsonValue::object();
  // Stores a copy of the offer under a new id with each call. The page sends this `rid` back to
  // updater.download_and_install, which thus takes the address and signature from here and not
  // from the page.
  answer.set("rid", add_resource(std::make_shared<const OfferedUpdate>(update)));
  answer.set("version", update.version);
  answer.set("currentVersion", update.current_version);
  // A missing date or missing notes are sent as null, so the keys are always there.
  answer.set("date", update.date ? model::JsonValue(*update.date) : model::JsonValue());
  answer.set("body", update.notes ? model::JsonValue(*update.notes) : model::JsonValue());
  answer.set("rawJson", update.raw);
  return answer;
}

void register_updater_operations() {
  register_facility_operation("updater.check", check_operation);
  register_facility_operation("updater.download_and_install", download_and_install_operation);
}

std::optional<std::filesystem::path> install_staged_update() {
  auto executable = platform::running_executable();
  if (!executable) return std::nullopt;
  // The version is compared again at this start, against the build now running. A staged 1.4.0 is
  // refused when 1.4.0 already runs, so the restart that follows a swap does not lead to another
  // one.
  auto installed = platform::apply_staged_update(
      *executable, [](std::string_view version) { return is_newer_version(version, core::kAppVersion); });
  if (!installed) {
    // A failed swap is no reason to stop: it is printed, and the caller gets no path, as when
    // nothing was staged.
    std::fprintf(stderr, "reelvane: %s\n", installed.error().c_str());
    return std::nullopt;
  }
  if (!*installed) return std::nullopt;
  return *executable;
}

}  // namespace app
