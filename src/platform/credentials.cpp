/*
 * Keeps secrets in the desktop's Secret Service through blocking libsecret calls. Reading, storing
 * and deleting take the same path: the pair is checked and turned into an attribute table, a Limit
 * starts its timer, connect opens a session, and one libsecret call runs with the Limit's
 * cancellable. Errors become CredentialFailure values, with expiry checked so that a cancelled
 * call is reported as TimedOut. Each operation makes its own connection and Limit, so the mutable
 * state that operations share here is the time limit behind g_limit_mutex.
 */
#include "platform/credentials.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/text.h"

namespace platform {
namespace {

// The schema is static because libsecret receives a plain pointer to it; the entry with the null
// name ends the attribute list.
const SecretSchema* credential_schema() {
  // Entries are found by their two attributes alone, whichever schema name wrote them.
  static const SecretSchema schema = {"app.reelvane.Credential",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// These deleters tie each GLib type to its own release function, so early returns release what was
// acquired. unique_ptr skips the deleter for null, so wrapping an unset GError needs no check.
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
struct HashUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashUnref>;
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

CredentialFailure failure(CredentialFailureKind kind, std::string text) { return {kind, std::move(text)}; }

std::mutex g_limit_mutex;
std::chrono::milliseconds g_limit{kCredentialTimeLimit};  // guarded by g_limit_mutex

std::chrono::milliseconds time_limit() {
  std::lock_guard lock(g_limit_mutex);
  return g_limit;
}

// The time limit of one operation: its cancellable is cancelled when the limit passes before the operation
// ends (a Secret Service that never answers, an unlock prompt nobody answers). Cancelling from another thread
// ends the blocking libsecret call with a "cancelled" error.
class Limit {
 public:
  Limit() : limit_(time_limit()), cancellable_(g_cancellable_new()) {
    timer_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      // The predicate sends a spurious wake-up back to waiting, and ends the wait at once if done_
      // was set before it began. The result is false only when the time has passed with done_
      // still false.
      if (!ended_.wait_for(lock, limit_, [this] { return done_; })) {
        // Set before the cancel and under the mutex, so a caller whose call ends as cancelled
        // finds expired() true.
        expired_ = true;
        g_cancellable_cancel(cancellable_);
      }
    });
  }
  ~Limit() {
    {
      // The lock ends with this block, before the join: the timer needs mutex_ to leave its wait,
      // so joining with it held would deadlock.
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    timer_.join();
    // Released after the join, since the timer thread may use it until then.
    g_object_unref(cancellable_);
  }
  Limit(const Limit&) = delete;
  Limit& operator=(const Limit&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  bool expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }
  // Needs no lock because limit_ does not change after construction. The {:g} format drops
  // trailing zeros: 30000 ms gives "30" and 1500 ms gives "1.5".
  CredentialFailure failure() const {
    const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(limit_).count();
    return {CredentialFailureKind::TimedOut,
            fmt::format(fmt::runtime(kCredentialTimedOut), fmt::format("{:g}", seconds))};
  }

 private:
  std::chrono::milliseconds limit_;
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;     // guarded by mutex_
  bool expired_ = false;  // guarded by mutex_
  std::thread timer_;
};

CredentialFailure platform_failure(const GError* error) {
  return failure(CredentialFailureKind::Platform,
                 fmt::format(fmt::runtime(kCredentialPlatformFailure), error ? error->message : "unknown error"));
}

// A connection to the Secret Service with an open session, or the Unreachable failure.
std::variant<ServicePtr, CredentialFailure> connect(Limit& limit) {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, limit.cancellable(), &raw);
  ErrorPtr error(raw);
  if (service == nullptr || error) {
    if (service != nullptr) g_object_unref(service);
    // Cancelling also shows up as a failed connection, so expiry is asked first; otherwise a
    // timeout would be reported as Unreachable.
    if (limit.expired()) return limit.failure();
    return failure(CredentialFailureKind::Unreachable,
                   fmt::format(fmt::runtime(kCredentialUnreachable), error ? error->message : "no Secret Service"));
  }
  return ServicePtr(service);
}

// The attribute table holds C strings, which end at the first NUL: without this check a name made
// of "ab", a NUL and "cd" would be looked up as "ab". D-Bus strings must also be UTF-8.
std::optional<CredentialFailure> check_name(std::string_view attribute, std::string_view value) {
  if (value.find('\0') != std::string_view::npos) {
    return failure(CredentialFailureKind::Invalid,
                   fmt::format(fmt::runtime(kCredentialInvalid), attribute, "it contains a NUL character"));
  }
  if (!base::is_valid_utf8(value)) {
    return failure(CredentialFailureKind::Invalid,
                   fmt::format(fmt::runtime(kCredentialInvalid), attribute, "it is not UTF-8 text"));
  }
  return std::nullopt;
}

// The pair's attributes, or the failure of a name that the bus cannot carry.
std::variant<AttributesPtr, CredentialFailure> attributes(std::string_view service, std::string_view account) {
  if (auto bad = check_name("service", service)) return *bad;
  if (auto bad = check_name("account", account)) return *bad;
  // The table owns its keys and values and frees both with g_free, so whatever goes in must be a
  // GLib-allocated copy. A string_view need not end in NUL, hence g_strndup with the size.
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(table, g_strdup("service"), g_strndup(service.data(), service.size()));
  g_hash_table_insert(table, g_strdup("account"), g_strndup(account.data(), account.size()));
  return AttributesPtr(table);
}

// Names are checked before Limit and connect, so a bad name fails without starting a thread or
// touching the bus.
std::optional<CredentialFailure> store(std::string_view service_name, std::string_view account, std::string_view bytes,
                                       const char* content_type) {
  auto attrs = attributes(service_name, account);
  if (auto* bad = std::get_if<CredentialFailure>(&attrs)) return *bad;
  Limit limit;
  auto service = connect(limit);
  if (auto* bad = std::get_if<CredentialFailure>(&service)) return *bad;
  ValuePtr value(secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), content_type));
  const std::string label = fmt::format("{} ({})", service_name, account);
  GError* raw = nullptr;
  const gboolean stored = secret_service_store_sync(std::get<ServicePtr>(service).get(), credential_schema(),
                                                    std::get<AttributesPtr>(attrs).get(), SECRET_COLLECTION_DEFAULT,
                                                    label.c_str(), value.get(), limit.cancellable(), &raw);
  ErrorPtr error(raw);
  // Cancelling surfaces as an ordinary GError, so testing the error first would turn a timeout
  // into a Platform failure.
  if (limit.expired()) return limit.failure();
  if (!stored || error) return platform_failure(error.get());
  return std::nullopt;
}

}  // namespace

void set_credential_time_limit_for_test(std::chrono::milliseconds limit) {
  std::lock_guard lock(g_limit_mutex);
  g_limit = limit;
}

// The connection is dropped on return and later operations connect anew, so success only shows
// that the service answered this time.
std::optional<CredentialFailure> open_credential_store() {
  Limit limit;
  auto service = connect(limit);
  if (auto* bad = std::get_if<CredentialFailure>(&service)) return *bad;
  return std::nullopt;
}

std::variant<std::string, CredentialFailure> read_credential(std::string_view service_name, std::string_view account) {
  auto attrs = attributes(service_name, account);
  if (auto* bad = std::get_if<CredentialFailure>(&attrs)) return *bad;
  Limit limit;
  auto service = connect(limit);
  if (auto* bad = std::get_if<CredentialFailure>(&service)) return *bad;
  GError* raw = nullptr;
  // SECRET_SEARCH_ALL is needed to notice duplicates, since a search without it returns at most
  // one match. Unlocking may raise a prompt, whose wait the limit covers, and the secrets are
  // loaded here for secret_item_get_secret below.
  GList* items = secret_service_search_sync(
      std::get<ServicePtr>(service).get(), credential_schema(), std::get<AttributesPtr>(attrs).get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
      limit.cancellable(), &raw);
  ErrorPtr error(raw);
  if (error || limit.expired()) {
    g_list_free_full(items, g_object_unref);
    return limit.expired() ? limit.failure() : platform_failure(error.get());
  }
  const guint count = g_list_length(items);
  // An empty GList is a null pointer, so there is nothing to free here.
  if (count == 0) return failure(CredentialFailureKind::NoEntry, std::string(kCredentialNoEntry));
  if (count > 1) {
    std::string paths;
    for (GList* item = items; item != nullptr; item = item->next) {
      if (!paths.empty()) paths += ", ";
      paths += g_dbus_proxy_get_object_path(G_DBUS_PROXY(item->data));
    }
    g_list_free_full(items, g_object_unref);
    return failure(CredentialFailureKind::Ambiguous, fmt::format(fmt::runtime(kCredentialAmbiguous), count, paths));
  }
  // secret_item_get_secret returns a reference of its own, so the value outlives the items freed
  // next.
  ValuePtr value(secret_item_get_secret(SECRET_ITEM(items->data)));
  g_list_free_full(items, g_object_unref);
  if (!value) {
    // A GError on the stack, used only to go through platform_failure, which copies the message.
    // It must not be put into an ErrorPtr: g_error_free would free memory that GLib did not
    // allocate.
    GError locked{};
    locked.message = const_cast<gchar*>("the entry's secret could not be loaded (is the keyring locked?)");
    return platform_failure(&locked);
  }
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  std::string secret(data, length);
  if (!base::is_valid_utf8(secret)) return failure(CredentialFailureKind::NotUtf8, std::string(kCredentialNotUtf8));
  return secret;
}

std::optional<CredentialFailure> write_credential(std::string_view service, std::string_view account,
                                                  std::string_view secret) {
  return store(service, account, secret, "text/plain");
}

std::optional<CredentialFailure> write_credential_bytes_for_test(std::string_view service, std::string_view account,
                                                                 std::string_view bytes) {
  return store(service, account, bytes, "application/octet-stream");
}

std::optional<CredentialFailure> delete_credential(std::string_view service_name, std::string_view account) {
  auto attrs = attributes(service_name, account);
  if (auto* bad = std::get_if<CredentialFailure>(&attrs)) return *bad;
  Limit limit;
  auto service = connect(limit);
  if (auto* bad = std::get_if<CredentialFailure>(&service)) return *bad;
  GError* raw = nullptr;
  const gboolean removed = secret_service_clear_sync(std::get<ServicePtr>(service).get(), credential_schema(),
                                                     std::get<AttributesPtr>(attrs).get(), limit.cancellable(), &raw);
  ErrorPtr error(raw);
  if (limit.expired()) return limit.failure();
  if (error) return platform_failure(error.get());
  // No error and nothing removed means that no entry matched. Matches are not counted here, so
  // deleting does not report Ambiguous.
  if (!removed) return failure(CredentialFailureKind::NoEntry, std::string(kCredentialNoEntry));
  return std::nullopt;
}

}  // namespace platform
