/*
 * Moves token records between memory and the credential store. The public functions are thin: each
 * picks an entry name and hands over to the shared load, save or remove, which open the store
 * before touching an entry so that an unreachable store has its own error text. A load has three
 * outcomes, an error, success with an empty optional, or success with a record, so callers test
 * twice.
 */
#include "accounts/token_store.h"

#include <fmt/format.h>

#include <variant>

#include "accounts/remote_reply.h"
#include "platform/credentials.h"

namespace accounts {
namespace {

// The pattern is a run-time argument, so fmt cannot check it while compiling; a malformed one
// throws fmt::format_error here. For example, "keyring read failed: {}" with "timed out" gives
// "keyring read failed: timed out".
std::string with(std::string_view pattern, const std::string& detail) {
  return fmt::format(fmt::runtime(pattern), detail);
}

// Opening an entry reaches the store (a Secret Service connection); names are this file's own constants.
base::Result<void> open_entry() {
  if (auto failure = platform::open_credential_store()) {
    return base::fail(with(platform::kKeyringInitFailed, failure->text));
  }
  return base::ok();
}

template <class Tokens>
base::Result<std::optional<Tokens>> load(std::string_view user) {
  if (auto opened = open_entry(); !opened) return std::move(opened).take_error();
  auto read = platform::read_credential(platform::kAppCredentialService, user);
  if (auto* failure = std::get_if<platform::CredentialFailure>(&read)) {
    if (failure->kind == platform::CredentialFailureKind::NoEntry) return std::optional<Tokens>();
    return base::fail(with(platform::kKeyringReadFailed, failure->text));
  }
  auto tokens = model::read_json<Tokens>(std::get<std::string>(read));
  // The entry holds tokens, so string values in the parser's message are masked before it leaves.
  if (!tokens) return base::fail("deserialize tokens: " + redact_string_values(tokens.error()));
  return std::optional<Tokens>(std::move(tokens).value());
}

template <class Tokens>
base::Result<void> save(std::string_view user, const Tokens& tokens) {
  // Serializing first means a record that cannot be written as JSON leaves the stored entry as it
  // was.
  auto text = model::write_json(tokens, model::JsonStyle::Compact);
  if (!text) return base::fail("serialize tokens: " + text.error());
  if (auto opened = open_entry(); !opened) return opened;
  if (auto failure = platform::write_credential(platform::kAppCredentialService, user, *text)) {
    return base::fail(with(platform::kKeyringWriteFailed, failure->text));
  }
  return base::ok();
}

base::Result<void> remove(std::string_view user) {
  if (auto opened = open_entry(); !opened) return opened;
  auto failure = platform::delete_credential(platform::kAppCredentialService, user);
  // A missing entry already is the wanted end state, so disconnecting twice succeeds both times.
  if (failure && failure->kind != platform::CredentialFailureKind::NoEntry) {
    return base::fail(with(platform::kKeyringDeleteFailed, failure->text));
  }
  return base::ok();
}

}  // namespace

// load needs its record type spelled out because nothing in its arguments names it; save takes it
// from the record passed in.
base::Result<std::optional<TiktokTokens>> load_tiktok_tokens() { return load<TiktokTokens>(kTiktokUser); }
base::Result<void> save_tiktok_tokens(const TiktokTokens& tokens) { return save(kTiktokUser, tokens); }
base::Result<void> delete_tiktok_tokens() { return remove(kTiktokUser); }
base::Result<std::optional<YoutubeTokens>> load_youtube_tokens() { return load<YoutubeTokens>(kYoutubeUser); }
base::Result<void> save_youtube_tokens(const YoutubeTokens& tokens) { return save(kYoutubeUser, tokens); }
base::Result<void> delete_youtube_tokens() { return remove(kYoutubeUser); }
base::Result<std::optional<InstagramTokens>> load_instagram_tokens() { return load<InstagramTokens>(kInstagramUser); }
base::Result<void> save_instagram_tokens(const InstagramTokens& tokens) { return save(kInstagramUser, tokens); }
base::Result<void> delete_instagram_tokens() { return remove(kInstagramUser); }

TiktokStatus tiktok_status_from_tokens(const TiktokTokens& tokens) {
  TiktokStatus status;
  status.connected = true;
  status.open_id = tokens.open_id;
  status.display_name = tokens.display_name;
  if (!tokens.username.empty()) status.username = tokens.username;
  status.avatar_url = tokens.avatar_url;
  return status;
}

}  // namespace accounts
