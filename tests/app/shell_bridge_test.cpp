#include <gtest/gtest.h>

#include <set>

#include "app/bridge.h"
#include "app/context.h"
#include "app/permissions.h"

namespace app {
namespace {

TEST(WindowPermissions, ListOneHundredFifteenEntriesAndPermitThemOnlyToTheOwnPageOfMain) {
  const auto entries = permission_entries();
  EXPECT_EQ(entries.size(), 115u);
  std::set<std::string_view> names;
  for (const auto& entry : entries) EXPECT_TRUE(names.insert(entry.operation).second) << entry.operation;

  struct Case {
    const char* operation;
    const char* window;
    bool own_page;
    bool allowed;
  };
  const Case cases[] = {
      {"app.version", "main", true, true},
      {"window.set_title", "main", true, true},
      {"window.close", "main", true, true},
      {"window.destroy", "main", true, true},
      {"dialog.open", "main", true, true},
      {"opener.open_url", "main", true, true},
      {"fs.read_text_file", "main", true, true},  // permitted, and then refused for every path
      {"window.set_size", "main", true, false},
      {"window.maximize", "main", true, false},
      {"window.create", "main", true, false},
      {"opener.open_path", "main", true, false},
      {"fs.write_file", "main", true, false},
      {"fs.scope_app_folder", "main", true, false},  // a named grant, not an operation
      {"shell.execute", "main", true, false},
      {"app.version", "other", true, false},
      {"app.version", "main", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(facility_call_allowed(c.operation, c.window, c.own_page), c.allowed)
        << c.operation << " " << c.window << " " << c.own_page;
  }
  EXPECT_EQ(facility_refusal_text("window.set_size"), "Command shell:window.set_size not allowed by ACL");
}

TEST(Bridge, OnlyTheTopLevelPageOfTheApplicationOriginIsOwn) {
  struct Case {
    bool top;
    const char* url;
    bool own;
  };
  const Case cases[] = {
      {true, "reelvane://localhost/index.html", true},
      {true, "reelvane://localhost", true},
      {true, "reelvane://localhost/?x=1#y", true},
      {false, "reelvane://localhost/index.html", false},  // a sub-frame, even of our own origin
      {false, "about:srcdoc", false},
      {true, "reelvane://localhost.evil/index.html", false},
      {true, "reelvane://localhost@evil/", false},
      {true, "reelvane://localhost:8080/", false},
      {true, "https://localhost/index.html", false},
      {true, "http://127.0.0.1:1420/", false},
      {true, "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_top_level_page(c.top, c.url), c.own) << c.top << " " << c.url;
}

TEST(AppContext, DescribesTheMainWindowAndItsPolicy) {
  auto context = generate_app_context("http://127.0.0.1:5000/token", "http://127.0.0.1:5000", false);
  ASSERT_TRUE(context.ok()) << context.error();
  const auto& window = context->window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Reelvane");
  EXPECT_EQ(window.width, 1200);
  EXPECT_EQ(window.height, 800);
  EXPECT_EQ(window.min_width, 900);
  EXPECT_EQ(window.min_height, 600);
  EXPECT_TRUE(window.start_maximized);
  EXPECT_EQ(window.start_url, "reelvane://localhost/index.html");
  EXPECT_NE(window.page_script.find("\"http://127.0.0.1:5000/token\""), std::string::npos);
  EXPECT_EQ(context->content_security_policy,
            "default-src 'self' reelvane: http://127.0.0.1:5000 blob: data:; "
            "script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'; "
            "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
            "connect-src 'self' reelvane: http://127.0.0.1:11435 https: wss: blob: data:; "
            "img-src 'self' reelvane: http://127.0.0.1:5000 blob: data: https:; "
            "media-src 'self' reelvane: http://127.0.0.1:5000 blob: data:; "
            "font-src 'self' data: https://fonts.gstatic.com; "
            "object-src 'none'; base-uri 'self'; "
            "frame-src 'self' reelvane: http://127.0.0.1:5000 data:;");
}

TEST(AppContext, ServesTheEmbeddedStartPageDecompressedWithThePolicy) {
  const auto reply = serve_ui_path(ui_package_files(), "/", "the policy");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "text/html; charset=utf-8");
  EXPECT_NE(reply.body.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_EQ(reply.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Security-Policy",
                                                                              "the policy"}}));
  const auto missing = serve_ui_path(ui_package_files(), "/no/such/file.js", "the policy");
  EXPECT_EQ(missing.status, 404);
}

}  // namespace
}  // namespace app
