/*
 * Checks how environment variables override service addresses, looping over kEndpointVariables,
 * which pairs each variable name with a pointer to the Endpoints member it replaces. Values are
 * set and removed in the process environment, so each step must leave it clean for the next.
 */
#include "accounts/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace accounts {
namespace {

TEST(EndpointVariables, EachVariableReplacesItsAddressWhenSetToAServiceAddress) {
  const Endpoints defaults = default_endpoints();
  for (const EndpointVariable& variable : kEndpointVariables) {
    SCOPED_TRACE(variable.name);
    ::unsetenv(variable.name);
    EXPECT_EQ(endpoints_from_environment(defaults).*variable.member, defaults.*variable.member);
    ::setenv(variable.name, "http://127.0.0.1:4321/x", 1);
    EXPECT_EQ(endpoints_from_environment(defaults).*variable.member, "http://127.0.0.1:4321/x");
    ::setenv(variable.name, "", 1);
    // An empty value counts as unset.
    EXPECT_EQ(endpoints_from_environment(defaults).*variable.member, defaults.*variable.member);
    ::setenv(variable.name, "http://\xff", 1);
    // The byte 0xFF never occurs in UTF-8, so the value is refused and the default stays.
    EXPECT_EQ(endpoints_from_environment(defaults).*variable.member, defaults.*variable.member);
    // Tokens and secrets never cross a network in the clear: plain http only to this computer.
    ::setenv(variable.name, "http://stand-in.example.org/x", 1);
    EXPECT_EQ(endpoints_from_environment(defaults).*variable.member, defaults.*variable.member);
    ::setenv(variable.name, " https://stand-in.example.org/x\n", 1);
    // Surrounding blanks and the line break are stripped before the address is used.
    EXPECT_EQ(endpoints_from_environment(defaults).*variable.member, "https://stand-in.example.org/x");
    ::unsetenv(variable.name);
  }
  // One variable changes only its own address.
  ::setenv("REELVANE_YOUTUBE_UPLOAD_URL", "http://127.0.0.1:1/upload", 1);
  Endpoints expected = defaults;
  expected.youtube_upload = "http://127.0.0.1:1/upload";
  // Taken once while the variable is set; the comparisons below run after it is removed.
  const Endpoints got = endpoints_from_environment(defaults);
  ::unsetenv("REELVANE_YOUTUBE_UPLOAD_URL");
  for (const EndpointVariable& variable : kEndpointVariables)
    EXPECT_EQ(got.*variable.member, expected.*variable.member);
  EXPECT_EQ(got.account_api, defaults.account_api);
}

}  // namespace
}  // namespace accounts
