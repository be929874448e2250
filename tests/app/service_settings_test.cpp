/*
 * Follows service addresses and keys from environment variables to the places that use them: the
 * JSON handed to the page, the origins added to the content security policy, and the native side's
 * sign-in endpoints. The tests feed read_service_settings from a map through a lookup function, so
 * only the address test sets a real environment variable. The resulting ServiceSettings then goes
 * on to content_security_policy and generate_app_context, which have to carry its values through.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "accounts/settings.h"
#include "app/context.h"
#include "app/service_settings.h"
#include "base/service_address.h"

namespace app {
namespace {

// The lookup answers as getenv does: null for an absent name, otherwise a pointer to the stored
// text. An empty string in the map therefore still arrives as a set variable, which the
// blank-value case depends on.
ServiceSettings read(const std::map<std::string, std::string>& variables) {
  return read_service_settings([&](const char* name) -> const char* {
    auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  });
}

TEST(ServiceSettings, WithoutVariablesTheBuildsServicesStay) {
  const ServiceSettings settings = read({});
  EXPECT_EQ(settings.page_json, "{}");
  EXPECT_TRUE(settings.connect_origins.empty());
  EXPECT_TRUE(settings.warnings.empty());

  // Blank values and values that are not UTF-8 count as unset.
  const ServiceSettings blank = read(
      {{"REELVANE_API_BASE", "  "}, {"REELVANE_FIREBASE_PROJECT_ID", ""}, {"REELVANE_FIREBASE_API_KEY", "\xff\xfe"}});
  EXPECT_EQ(blank.page_json, "{}");
  EXPECT_TRUE(blank.warnings.empty());
}

TEST(ServiceSettings, HandTheStandInsToThePageAndTheNativeSignIn) {
  // The project id is padded to show trimming, and the key holds a quote to show JSON escaping.
  // The token address uses localhost:7001, an origin no page service has, so it would show up in
  // connect_origins if native addresses leaked into it.
  const ServiceSettings settings = read({
      {"REELVANE_FIREBASE_AUTH_EMULATOR", "http://127.0.0.1:9099"},
      {"REELVANE_FIREBASE_PROJECT_ID", " demo-reelvane "},
      {"REELVANE_FIREBASE_API_KEY", "key\"with</script>"},
      {"REELVANE_ACCOUNT_API_URL", "http://127.0.0.1:7001"},
      {"REELVANE_API_BASE", "https://api.example.org/v1"},
      {"REELVANE_GOOGLE_AUTHORIZE_URL", "http://127.0.0.1:7001/o/oauth2/v2/auth"},
      {"REELVANE_GOOGLE_TOKEN_URL", "http://localhost:7001/token"},
  });
  // The comparison covers the whole text, so member order counts as well. Neither Google address
  // appears in it.
  EXPECT_EQ(settings.page_json,
            "{\"apiBase\":\"https://api.example.org/v1\",\"accountServiceBase\":\"http://127.0.0.1:7001\","
            "\"firebaseAuthEmulator\":\"http://127.0.0.1:9099\","
            "\"firebase\":{\"apiKey\":\"key\\\"with</script>\",\"projectId\":\"demo-reelvane\"}}");
  // Only the page's loopback services join the policy (https is allowed already); each origin once.
  EXPECT_EQ(settings.connect_origins, (std::vector<std::string>{"http://127.0.0.1:7001", "http://127.0.0.1:9099"}));
  EXPECT_TRUE(settings.warnings.empty());

  // The extra origins go directly after the fixed port 11435 entry and before the https: scheme.
  const std::string policy = content_security_policy("http://127.0.0.1:5000", settings.connect_origins);
  EXPECT_NE(policy.find("connect-src 'self' reelvane: http://127.0.0.1:11435 http://127.0.0.1:7001 "
                        "http://127.0.0.1:9099 https: wss: blob: data:;"),
            std::string::npos)
      << policy;

  auto context = generate_app_context("", "", false, settings);
  ASSERT_TRUE(context.ok()) << context.error();
  // The text around the JSON is matched too, which proves it is inserted verbatim as the initial
  // value of SETTINGS.
  EXPECT_NE(context->window.page_script.find("SETTINGS = " + settings.page_json + ","), std::string::npos);
  EXPECT_NE(context->window.page_script.find("settings: freeze(SETTINGS)"), std::string::npos);
  EXPECT_EQ(context->content_security_policy,
            content_security_policy("", std::vector<std::string>{"http://127.0.0.1:7001", "http://127.0.0.1:9099"}));
}

TEST(ServiceSettings, RefuseAddressesThatAreNeitherHttpsNorOnThisComputer) {
  struct Case {
    const char* address;
    bool accepted;
    const char* origin;  // the loopback origin, "" for none
  };
  const Case cases[] = {
      {"https://accounts.example.org", true, ""},
      {"https://accounts.example.org:8443/base", true, ""},
      {"http://127.0.0.1:9099", true, "http://127.0.0.1:9099"},
      {"http://localhost:9099/x?y#z", true, "http://localhost:9099"},
      {"http://[::1]:9099", true, "http://[::1]:9099"},
      {"http://127.0.0.1", true, "http://127.0.0.1"},
      {"http://accounts.example.org", false, ""},
      {"http://127.0.0.1.example.org:80", false, ""},
      {"http://127.0.0.1@example.org", false, ""},
      {"http://example.org#@127.0.0.1", false, ""},
      {"http://127.0.0.1:99x", false, ""},
      {"http://127.0.0.1:", false, ""},
      {"http://", false, ""},
      {"ftp://127.0.0.1", false, ""},
      {"javascript:alert(1)", false, ""},
      {"127.0.0.1:9099", false, ""},
      {"http://127.0.0.1 evil", false, ""},
      {"http://[::1", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::is_service_address(c.address), c.accepted) << c.address;
    EXPECT_EQ(base::loopback_http_origin(c.address), c.origin) << c.address;
    // One page variable and one native variable get the same address, so a refused address has to
    // produce two warnings.
    const ServiceSettings settings =
        read({{"REELVANE_FIREBASE_AUTH_EMULATOR", c.address}, {"REELVANE_GOOGLE_TOKEN_URL", c.address}});
    // The native side's own reading of the same variable keeps or refuses it alike.
    ::setenv("REELVANE_GOOGLE_TOKEN_URL", c.address, 1);
    // The environment belongs to the whole process, so the variable is removed again before any
    // assertion can leave the test.
    const accounts::Endpoints endpoints = accounts::endpoints_from_environment(accounts::default_endpoints());
    ::unsetenv("REELVANE_GOOGLE_TOKEN_URL");
    if (c.accepted) {
      EXPECT_TRUE(settings.warnings.empty()) << c.address;
      EXPECT_EQ(endpoints.google_token, c.address);
    } else {
      EXPECT_EQ(settings.page_json, "{}") << c.address;
      EXPECT_EQ(endpoints.google_token, accounts::default_endpoints().google_token) << c.address;
      // Stops here on a wrong count, because the next checks index both elements.
      ASSERT_EQ(settings.warnings.size(), 2u) << c.address;
      // The warning names the variable, never the value.
      EXPECT_EQ(settings.warnings[0].find(c.address), std::string::npos);
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(settings.warnings[1].rfind("REELVANE_GOOGLE_TOKEN_URL", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace app
