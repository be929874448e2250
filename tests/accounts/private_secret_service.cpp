// Runs the connected-account tests on a real Secret Service of their own: before any test starts, a run of this
// program that will reach the token store executes itself again under tests/support/secret_service.sh, so the
// whole run lives on a private D-Bus session with an unlocked gnome-keyring (removed when the run ends). Runs
// that only list tests, and runs whose filter names none of the suites below, stay as they are.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "private_secret_service.h"
#include "support/checkout.h"

namespace accounts_test {
namespace {

// Suites whose tests save, load or delete tokens.
constexpr const char* kStoreSuites[] = {"TokenStore", "Youtube", "Instagram", "Tiktok", "PublishEndToEnd"};

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  std::string argument;
  while (std::getline(in, argument, '\0')) arguments.push_back(argument);
  return arguments;
}

bool needs_the_store(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--gtest_list_tests") return false;
  }
  for (const std::string& argument : arguments) {
    if (argument.rfind("--gtest_filter=", 0) != 0) continue;
    const std::string filter = argument.substr(15);
    for (const char* suite : kStoreSuites) {
      if (filter.find(suite) != std::string::npos) return true;
    }
    return filter.find('*') == 0;  // a filter such as "*" or "*Post*" may reach them
  }
  return true;  // the whole program
}

const bool kReexecuted = [] {
  if (std::getenv(kSecretSessionVariable) != nullptr) return false;
  std::vector<std::string> arguments = own_arguments();
  if (arguments.empty() || !needs_the_store(arguments)) return false;
  ::setenv(kSecretSessionVariable, "keyring", 1);
  const std::string script = testing_support::source_dir() + "/tests/support/secret_service.sh";
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return false;
  self[length] = '\0';
  std::vector<std::string> command{"/bin/sh", script, "keyring", self};
  command.insert(command.end(), arguments.begin() + 1, arguments.end());
  std::vector<char*> argv;
  for (std::string& part : command) argv.push_back(part.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv("/bin/sh", argv.data());
  std::perror("exec secret_service.sh");
  std::_Exit(127);
}();

}  // namespace

bool inside_private_secret_service() {
  const char* session = std::getenv(kSecretSessionVariable);
  return session != nullptr && std::string(session) == "keyring";
}

}  // namespace accounts_test
