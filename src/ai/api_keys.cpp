/*
 * Keeps one API key per provider in the credential store and offers that as commands. A provider
 * name doubles as the entry's user name, so load, save, delete and list all go through name_entry,
 * which checks the name and opens the store before an entry is touched. A missing entry is an
 * ordinary answer rather than an error: it loads as an empty optional, deletes as a success and
 * lists as has_key false.
 */
#include "ai/api_keys.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <variant>

#include "base/unicode.h"
#include "platform/credentials.h"

namespace ai {
namespace {

std::string provider_list() {
  std::string joined;
  for (std::string_view provider : kKeyProviders) {
    // The separator goes in front of every name but the first, so two names a and b give "a, b".
    if (!joined.empty()) joined += ", ";
    joined += provider;
  }
  return joined;
}

// The pattern is checked by fmt only when the call runs; a malformed one throws.
std::string with(std::string_view pattern, const std::string& detail) {
  return fmt::format(fmt::runtime(pattern), detail);
}

// Validates the provider and reaches the store: what naming the entry takes here.
base::Result<void> name_entry(std::string_view provider) {
  // The name is checked first, so an unknown provider is refused without contacting the store.
  if (auto valid = validate_provider(provider); !valid) return valid;
  if (auto failure = platform::open_credential_store()) return base::fail(with(kKeyringInitFailed, failure->text));
  return base::ok();
}

struct ProviderArgs {
  std::string provider;
  static constexpr std::string_view kRecordName = "ProviderArgs";
  static constexpr auto json_fields() { return std::tuple{model::field("provider", &ProviderArgs::provider)}; }
};

struct SaveKeyArgs {
  std::string provider;
  std::string key;
  static constexpr std::string_view kRecordName = "SaveApiKeyArgs";
  static constexpr auto json_fields() {
    return std::tuple{model::field("provider", &SaveKeyArgs::provider), model::field("key", &SaveKeyArgs::key)};
  }
};

}  // namespace

// The comparison is exact: a different case or a stray space makes a name unknown, and the error
// then lists the known ones.
base::Result<void> validate_provider(std::string_view provider) {
  for (std::string_view known : kKeyProviders) {
    if (provider == known) return base::ok();
  }
  return base::fail(fmt::format(fmt::runtime(kUnknownKeyProvider), provider, provider_list()));
}

base::Result<std::optional<std::string>> load_api_key(std::string_view provider) {
  if (auto named = name_entry(provider); !named) return std::move(named).take_error();
  auto read = platform::read_credential(kKeyringService, provider);
  if (auto* key = std::get_if<std::string>(&read)) return std::optional<std::string>(std::move(*key));
  const auto& failure = std::get<platform::CredentialFailure>(read);
  if (failure.kind == platform::CredentialFailureKind::NoEntry) return std::optional<std::string>();
  return base::fail(with(kKeyringReadFailed, failure.text));
}

base::Result<void> save_api_key(std::string_view provider, std::string_view key) {
  // name_entry checks the name again below; checking it here as well makes an unknown provider win
  // over an empty key, and both are reported before the store is opened.
  if (auto valid = validate_provider(provider); !valid) return valid;
  if (base::is_blank(key)) return base::fail(std::string(kApiKeyEmpty));
  if (auto named = name_entry(provider); !named) return named;
  if (auto failure = platform::write_credential(kKeyringService, provider, key)) {
    return base::fail(with(kKeyringWriteFailed, failure->text));
  }
  return base::ok();
}

base::Result<void> delete_api_key(std::string_view provider) {
  if (auto named = name_entry(provider); !named) return named;
  auto failure = platform::delete_credential(kKeyringService, provider);
  if (failure && failure->kind != platform::CredentialFailureKind::NoEntry) {
    return base::fail(with(kKeyringDeleteFailed, failure->text));
  }
  return base::ok();
}

base::Result<std::vector<ApiKeyProvider>> list_api_key_providers() {
  std::vector<ApiKeyProvider> list;
  for (std::string_view provider : kKeyProviders) {
    // An unreachable store ends the whole listing, while a failed read further down is only logged
    // and shows that provider as having no key.
    if (auto named = name_entry(provider); !named) return std::move(named).take_error();
    auto read = platform::read_credential(kKeyringService, provider);
    bool has_key = std::holds_alternative<std::string>(read);
    if (auto* key = std::get_if<std::string>(&read)) {
      std::fill(key->begin(), key->end(), '\0');  // dropped at once
    } else {
      const auto& failure = std::get<platform::CredentialFailure>(read);
      if (failure.kind != platform::CredentialFailureKind::NoEntry) {
        // A string_view need not end in a zero byte, so its length is passed as the precision.
        std::fprintf(stderr, "[api_keys] probe failed for %.*s: %s\n", static_cast<int>(provider.size()),
                     provider.data(), failure.text.c_str());
      }
    }
    list.push_back(ApiKeyProvider{std::string(provider), has_key});
  }
  return list;
}

// Loading and deleting need just a provider and share ProviderArgs; the listing takes no
// arguments.
core::CommandList api_key_commands() {
  return {
      core::async_command<ProviderArgs>("load_api_key",
                                        [](const ProviderArgs& args) { return load_api_key(args.provider); }),
      core::async_command<SaveKeyArgs>("save_api_key",
                                       [](const SaveKeyArgs& args) { return save_api_key(args.provider, args.key); }),
      core::async_command<ProviderArgs>("delete_api_key",
                                        [](const ProviderArgs& args) { return delete_api_key(args.provider); }),
      core::async_command("list_api_key_providers", [](const core::NoArgs&) { return list_api_key_providers(); }),
  };
}

}  // namespace ai
