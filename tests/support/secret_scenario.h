// Tests against a real Secret Service: the scenario tests run in a fresh copy of the test program under
// tests/support/secret_service.sh (gnome-keyring on a private D-Bus session bus, or a bus where nothing serves
// it), because the Secret Service client binds to the session bus it first meets. A scenario test registers
// itself only inside that copy, where RV_SECRET_SCENARIO names the mode.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "support/checkout.h"

namespace testing_support {

inline constexpr const char* kSecretScenarioVariable = "RV_SECRET_SCENARIO";

// Runs this program's tests matching `filter` under secret_service.sh `mode` ("keyring" or "none"); returns
// the exit status and everything it printed.
inline std::pair<int, std::string> run_secret_scenario(const char* mode, const char* filter) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string script = source_dir() + "/tests/support/secret_service.sh";
  const std::string command = std::string(kSecretScenarioVariable) + "=" + mode + " '" + script + "' " + mode + " '" +
                              self + "' --gtest_filter='" + filter + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string output;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, got);
  const int status = ::pclose(pipe.release());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// True inside the copy that runs `mode`'s scenarios.
inline bool in_secret_scenario(const char* mode) {
  const char* scenario = std::getenv(kSecretScenarioVariable);
  return scenario != nullptr && std::string(scenario) == mode;
}

}  // namespace testing_support
