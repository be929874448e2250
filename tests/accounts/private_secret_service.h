// The connected-account tests' Secret Service: see private_secret_service.cpp. Tests of the store suites
// assert `inside_private_secret_service()` so that a run outside it fails instead of touching the user's keyring.
#pragma once

namespace accounts_test {

// Set (to "keyring" or "none") in the environment of a run that private_secret_service.cpp started.
inline constexpr const char* kSecretSessionVariable = "RV_SECRET_SCENARIO";

bool inside_private_secret_service();

}  // namespace accounts_test
