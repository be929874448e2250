/*
 * Checks the boundary between the page and the native shell: which facility operations a window
 * may call, which page counts as the application's own, and how a call's JSON text is read. It
 * then checks what generate_app_context puts together for the main window, including its policy
 * and icon, and how the embedded interface files are served. Most tests run a table of inputs
 * through one function; two others compare against files on disk, the interface's operations.ts
 * and the built ui-dist folder, so they need the checkout and a finished interface build.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/bridge.h"
#include "app/context.h"
#include "app/permissions.h"
#include "model/json_writer.h"
#include "support/checkout.h"

namespace app {
namespace {

TEST(WindowPermissions, ListOneHundredSixteenEntriesAndPermitThemOnlyToTheOwnPageOfMain) {
  const auto entries = permission_entries();
  // This total equals the sum of the per-facility counts in the next test, so adding or removing
  // an operation means changing both.
  EXPECT_EQ(entries.size(), 116u);
  std::set<std::string_view> names;
  // Inserting into a set reports false for a name already there, so a duplicate entry fails with
  // its own name. The views in the set borrow their text from entries, which has to outlive it.
  for (const auto& entry : entries) EXPECT_TRUE(names.insert(entry.operation).second) << entry.operation;

  struct Case {
    const char* operation;
    const char* window;
    bool own_page;
    bool allowed;
  };
  // Permission needs three things at once: a listed operation, the window main and the own page.
  // The two last rows take the permitted app.version and break one of the other conditions each.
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
  // The text puts the prefix shell: before the operation, the same form in which operations.ts
  // spells the names.
  EXPECT_EQ(facility_refusal_text("window.set_size"), "Command shell:window.set_size not allowed by ACL");
}

TEST(WindowPermissions, GrantEachFacilityItsCountOfOperationsAndRefuseTheRest) {
  std::map<std::string, int> per_facility;
  for (const auto& entry : permission_entries()) {
    // The facility is the part before the first dot, so window.set_title counts under window.
    ++per_facility[std::string(entry.operation.substr(0, entry.operation.find('.')))];
  }
  // Comparing whole maps also catches a facility that is new or has vanished, not just a changed
  // count. The numbers add up to 116.
  EXPECT_EQ(per_facility, (std::map<std::string, int>{{"app", 7},
                                                      {"event", 4},
                                                      {"dialog", 5},
                                                      {"fs", 9},
                                                      {"image", 5},
                                                      {"menu", 22},
                                                      {"opener", 2},
                                                      {"path", 8},
                                                      {"process", 2},
                                                      {"resources", 1},
                                                      {"tray", 11},
                                                      {"updater", 4},
                                                      {"webview", 4},
                                                      {"window", 32}}));
  // What the list names as refused: opening a path with its program, file-system writes and metadata, moving,
  // sizing, showing or decorating the window, new windows or web views, the application's own look and data.
  for (const char* refused : {"opener.open_path",
                              "fs.write_file",
                              "fs.write_text_file",
                              "fs.copy_file",
                              "fs.rename",
                              "fs.remove",
                              "fs.watch",
                              "fs.stat",
                              "fs.lstat",
                              "fs.truncate",
                              "window.set_size",
                              "window.set_position",
                              "window.minimize",
                              "window.maximize",
                              "window.unmaximize",
                              "window.show",
                              "window.hide",
                              "window.center",
                              "window.set_fullscreen",
                              "window.start_dragging",
                              "window.set_min_size",
                              "window.set_max_size",
                              "window.set_decorations",
                              "window.set_icon",
                              "window.set_effects",
                              "window.create",
                              "webview.create_webview",
                              "app.hide",
                              "app.show",
                              "app.set_app_theme",
                              "app.set_dock_visibility",
                              "app.remove_data_store",
                              "shell.execute",
                              "http.fetch",
                              "",
                              "window",
                              ".version",
                              "app.version.x"}) {
    // Window and page are the permitted ones here, so the operation name alone has to cause the
    // refusal. The last four names are malformed on purpose: app.version.x extends a permitted
    // name and window is only a facility, so matching by prefix would let such names through.
    EXPECT_FALSE(facility_call_allowed(refused, "main", true)) << refused;
  }
  // Every listed operation has to fail when either the window or the page is wrong, so no entry
  // can be exempt from those two conditions.
  for (const auto& entry : permission_entries()) {
    EXPECT_FALSE(facility_call_allowed(entry.operation, "settings", true)) << entry.operation;
    EXPECT_FALSE(facility_call_allowed(entry.operation, "main", false)) << entry.operation;
  }
}

TEST(WindowPermissions, PermitEveryOperationTheInterfaceCalls) {
  std::ifstream source(testing_support::source_dir() + "/ui/src/bridge/operations.ts");
  ASSERT_TRUE(source) << "ui/src/bridge/operations.ts is missing";
  // The extra parentheses around the first iterator keep the compiler from reading this line as a
  // function declaration.
  const std::string text((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
  // Captures the name without its prefix: "shell:app.version" yields app.version. Only
  // double-quoted names of lower-case letters and underscores around one dot are found, so a name
  // spelled otherwise in operations.ts would go unchecked here.
  const std::regex name("\"shell:([a-z_]+\\.[a-z_]+)\"");
  std::set<std::string> used;
  // A default-constructed iterator marks the end. The matches point into text, which therefore has
  // to stay alive and unchanged during the loop.
  for (auto match = std::sregex_iterator(text.begin(), text.end(), name); match != std::sregex_iterator(); ++match) {
    used.insert((*match)[1]);
  }
  // Without a lower bound, a pattern that no longer matches anything would leave the set empty and
  // let the loop below pass without checking a single name.
  EXPECT_GE(used.size(), 15u);  // the fifteen the interface relies on, and any added later
  for (const auto& operation : used) EXPECT_TRUE(facility_call_allowed(operation, "main", true)) << operation;
}

TEST(Bridge, OnlyTheTopLevelPageOfTheApplicationOriginIsOwn) {
  struct Case {
    bool top;
    const char* url;
    bool own;
  };
  // After localhost the address may end or go on with a slash. The rows with .evil, @evil and
  // :8080 all begin with the right text but name another host or port, so a plain prefix
  // comparison would wrongly accept them.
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

TEST(Bridge, ReadsACallTextWholeAndRefusesAnyOtherShape) {
  using namespace std::string_literals;
  struct Case {
    // These are std::string rather than const char* because some texts contain a NUL. The s suffix
    // keeps the bytes after it: the expected name in the surrogate case is six bytes long, a, NUL,
    // b and the three bytes of U+FFFD.
    std::string text;       // the call as the page's JSON.stringify wrote it
    std::string name;       // expected; "" with args_json "" for a refused text
    std::string args_json;  // the arguments as the engine writes them back
  };
  // Missing arguments are accepted and read as null, while a missing or non-string name refuses
  // the call. Of two equal keys the later one wins, so {"a":1,"a":2} is written back as {"a":2}.
  const Case cases[] = {
      {R"({"name":"get_temp_dir","args":{}})", "get_temp_dir", "{}"},
      {R"({"name":"x"})", "x", "null"},
      // A NUL stays, lone surrogates (a high one, a low one, one at the end) become U+FFFD, pairs stay pairs.
      {R"({"name":"a\u0000b\ud83d","args":{"\udc00k":"\ud83d\ude00 \ud800"}})", "a\0b\xEF\xBF\xBD"s,
       "{\"\xEF\xBF\xBDk\":\"\xF0\x9F\x98\x80 \xEF\xBF\xBD\"}"},
      {R"({"name":"x","args":{"a":1,"a":2}})", "x", R"({"a":2})"},
      {R"({"args":{}})", "", ""},
      {R"({"name":3,"args":{}})", "", ""},
      {R"(["x",{}])", "", ""},
      {R"({"name":"x","args":{})", "", ""},
      {"{\"name\":\"a\0b\",\"args\":{}}"s, "", ""},  // a raw NUL is no JSON
      {"{\"name\":\"\xFF\",\"args\":{}}", "", ""},   // nor are bytes that are not UTF-8
      {"", "", ""},
  };
  for (const auto& c : cases) {
    platform::PageCall call;
    call.call_json = c.text;
    call.top_frame = true;
    call.frame_url = "reelvane://localhost/index.html";
    const auto read = read_page_call(call);
    // An empty expected name marks a refused text, so this table cannot express an accepted call
    // whose name is empty. The loop moves on because a refused result has no call to look into.
    if (c.name.empty()) {
      ASSERT_FALSE(read.ok()) << c.text;
      EXPECT_EQ(read.error(), "malformed call");
      continue;
    }
    ASSERT_TRUE(read.ok()) << c.text << ": " << read.error();
    EXPECT_EQ(read->name, c.name) << c.text;
    EXPECT_EQ(model::to_json_text(read->args), c.args_json) << c.text;
    // The frame details come through unchanged beside the parsed call. They are the two values
    // is_own_top_level_page takes.
    EXPECT_TRUE(read->top_frame);
    EXPECT_EQ(read->frame_url, "reelvane://localhost/index.html");
  }
}

TEST(AppContext, DescribesTheMainWindowAndItsPolicy) {
  // The first address ends up as a quoted string in the page script, the second as a source in the
  // policy. No service settings are passed, so connect-src holds none of their origins.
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
  // The policy is compared as one exact string, so reordering its directives fails as well. The
  // port 5000 origin belongs in default-src, img-src, media-src and frame-src, but not in
  // connect-src.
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

TEST(AppContext, GivesTheWindowTheProductMarkAsASixteenPixelIcon) {
  const std::string icon = window_icon_rgba();
  // 16 by 16 pixels of four bytes each make 1024. It is an assertion that stops the test, because
  // the lambdas below read the buffer without checking bounds.
  ASSERT_EQ(icon.size(), 1024u);
  const auto pixel = [&](int x, int y) {
    // Pixels lie row by row from the top left, so (3, 4) starts at byte (4 * 16 + 3) * 4 = 268.
    // The cast to unsigned char matters where char is signed: a channel of 231 would otherwise
    // read as -25.
    const auto* at = reinterpret_cast<const unsigned char*>(icon.data()) + (y * 16 + x) * 4;
    return std::vector<int>{at[0], at[1], at[2], at[3]};
  };
  const auto alpha = [&](int x, int y) { return pixel(x, y)[3]; };
  // The body of the triangle is opaque, shaded along the diagonal from violet towards cyan.
  EXPECT_EQ(pixel(3, 4), (std::vector<int>{95, 89, 231, 255}));
  EXPECT_EQ(alpha(5, 10), 255);
  // Going down the diagonal, red has to fall and green has to rise, which pins the direction of
  // the shading without fixing the second colour.
  EXPECT_GT(pixel(3, 4)[0], pixel(5, 10)[0]);
  EXPECT_LT(pixel(3, 4)[1], pixel(5, 10)[1]);
  // Outside the mark, the cut-out at its tip and the space right of the tip are transparent; the edges blend.
  for (const auto& [x, y] : {std::pair{0, 0}, {15, 15}, {15, 0}, {0, 15}, {8, 7}, {8, 8}, {14, 7}, {1, 7}}) {
    EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
  }
  // The alpha has to lie strictly between the extremes, so a mark drawn with hard edges would fail
  // here.
  EXPECT_GT(alpha(11, 7), 0);
  EXPECT_LT(alpha(11, 7), 255);

  auto context = generate_app_context("", "", false);
  ASSERT_TRUE(context.ok()) << context.error();
  // The size is the side length in pixels, not the number of bytes.
  EXPECT_EQ(context->window.icon_size, 16);
  EXPECT_EQ(context->window.icon_rgba, icon);
}

TEST(AppContext, ServesTheEmbeddedStartPageDecompressedWithThePolicy) {
  // The path "/" has to lead to the start page. Finding readable markup in the body shows that it
  // was decompressed before being returned.
  const auto reply = serve_ui_path(ui_package_files(), "/", "the policy");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "text/html; charset=utf-8");
  EXPECT_NE(reply.body.find("<div id=\"root\">"), std::string::npos);
  // The whole header list is compared, so any additional header would fail as well.
  EXPECT_EQ(reply.headers,
            (std::vector<std::pair<std::string, std::string>>{{"Content-Security-Policy", "the policy"}}));
  // An unknown path gets a 404 and does not fall back to the start page.
  const auto missing = serve_ui_path(ui_package_files(), "/no/such/file.js", "the policy");
  EXPECT_EQ(missing.status, 404);
}

TEST(AppContext, ServesEveryFileOfTheBuiltInterfaceFromTheExecutableUnchanged) {
  const std::filesystem::path dist = std::filesystem::path(testing_support::binary_dir()) / "ui-dist";
  // Stops early if the interface has not been built, since iterating over a missing folder would
  // throw.
  ASSERT_TRUE(std::filesystem::is_directory(dist)) << dist;
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // generic_string writes forward slashes on every platform, so a file a/b.js below dist is
    // requested as /a/b.js.
    const std::string path = "/" + std::filesystem::relative(entry.path(), dist).generic_string();
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto reply = serve_ui_path(ui_package_files(), path, "the policy");
    EXPECT_EQ(reply.status, 200) << path;
    // A plain truth check is used so that a mismatch prints the path and not two complete file
    // contents.
    EXPECT_TRUE(reply.body == content) << path << " differs from the built file";
    const std::string extension = entry.path().extension().string();
    // A file with any other extension is expected to have whatever type the reply gave, so its
    // type is effectively not checked.
    const std::string expected_type = extension == ".js"     ? "application/javascript"
                                      : extension == ".css"  ? "text/css; charset=utf-8"
                                      : extension == ".html" ? "text/html; charset=utf-8"
                                      : extension == ".svg"  ? "image/svg+xml"
                                                             : reply.content_type;
    EXPECT_EQ(reply.content_type, expected_type) << path;
  }
  EXPECT_GE(files, 5u);  // the start page, the icon, the entry, application and bridge modules, the style sheet
  // The loop shows that each built file is in the package; equal counts show that the package
  // holds nothing beyond them, such as a file left over from an earlier build.
  EXPECT_EQ(ui_package_files().size(), files);
}

}  // namespace
}  // namespace app
