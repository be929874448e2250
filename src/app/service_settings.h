// Where a run's remote services are: the interface's sign-in configuration, the account service, the maker's
// API and the native Google sign-in endpoints. Each is a build setting that an environment variable replaces
// for one run, so the same binary talks to the real services or to local stand-ins (`make run` without
// settings starts the stand-ins and sets these variables; tests/support/standins.py does the same for tests).
// Read once at start-up; the page gets its part as `window.__REELVANE__.settings`.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// A variable the interface reads, and its key in the page's settings object ("firebase.apiKey" lies in the
// nested "firebase" object). `address`: the value must be an https address or an http address on the loopback
// host.
struct PageSetting {
  std::string_view variable;
  std::string_view key;
  bool address;
};
inline constexpr PageSetting kPageSettings[] = {
    {"REELVANE_API_BASE", "apiBase", true},
    {"REELVANE_ACCOUNT_API_URL", "accountServiceBase", true},
    {"REELVANE_FIREBASE_AUTH_EMULATOR", "firebaseAuthEmulator", true},
    {"REELVANE_FIREBASE_API_KEY", "firebase.apiKey", false},
    {"REELVANE_FIREBASE_AUTH_DOMAIN", "firebase.authDomain", false},
    {"REELVANE_FIREBASE_PROJECT_ID", "firebase.projectId", false},
    {"REELVANE_FIREBASE_STORAGE_BUCKET", "firebase.storageBucket", false},
    {"REELVANE_FIREBASE_MESSAGING_SENDER_ID", "firebase.messagingSenderId", false},
    {"REELVANE_FIREBASE_APP_ID", "firebase.appId", false},
    {"REELVANE_FIREBASE_MEASUREMENT_ID", "firebase.measurementId", false},
};

struct ServiceSettings {
  std::string page_json = "{}";              // the page's settings object (only the keys a variable gave)
  std::vector<std::string> connect_origins;  // loopback http origins the page must be allowed to reach
  std::vector<std::string> warnings;         // variables that were set but refused, for the log
};

using EnvLookup = std::function<const char*(const char*)>;

// Reads the variables. Unset or blank ones keep the build's value; an address that is neither https nor http on
// 127.0.0.1, localhost or [::1] is refused (a warning names the variable, never its value). The native services'
// variables (accounts/settings.h: kEndpointVariables, the Google sign-in endpoints among them) are read by the
// accounts subsystem itself, which refuses the same addresses: here they only add their warnings.
ServiceSettings read_service_settings(const EnvLookup& lookup);

// Logs the warnings.
void apply_service_settings(const ServiceSettings& settings);

}  // namespace app
