// The application context: the one record, fixed at build time, that tells the shell what to open and how
// (identity, the window "main", the content-security policy, the origins the page is served from) together
// with the embedded interface package. Built once at start-up on the 8 MiB context thread; immutable after.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "app/service_settings.h"
#include "app/start_note.h"
#include "base/result.h"
#include "platform/web_window.h"

namespace app {

inline constexpr std::string_view kProductName = "Reelvane";
inline constexpr std::string_view kIdentifier = "com.reelvane.app";  // also names the single-instance socket
inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kAppScheme = "reelvane";
// The program's name for the toolkit and the web engine, whatever the executable is called (WebWindowConfig).
inline constexpr std::string_view kProgramName = "reelvane";
inline constexpr std::string_view kAppOrigin = "reelvane://localhost";
inline constexpr std::string_view kStartUrl = "reelvane://localhost/index.html";
inline constexpr std::string_view kAutomationSwitch = "--automation";
// The interface's dark page background (its :root in ui/src/app/App.css and the inline style of ui/index.html):
// the window and the web view show it before the page has painted.
inline constexpr std::string_view kWindowBackground = "#09090b";

// One file of the embedded interface package, Brotli-compressed at build time.
struct EmbeddedFile {
  std::string_view path;        // absolute in the package: "/index.html"
  std::string_view compressed;  // Brotli stream
  std::size_t plain_size = 0;
};
// The package, generated from the interface build (or a placeholder page when there is no interface).
std::span<const EmbeddedFile> ui_package_files();

struct AppContext {
  platform::WebWindowConfig window;
  std::string content_security_policy;
  std::span<const EmbeddedFile> ui_package;
};

// The policy sent with every response of the application scheme. `media_origin` is the local-media listener's
// origin ("http://127.0.0.1:<port>"; empty when it could not start); `connect_origins` are the loopback
// services a run points the page at (service_settings.h), which the page may reach besides https.
std::string content_security_policy(std::string_view media_origin, std::span<const std::string> connect_origins = {});

// The window's 16 by 16 icon (1,024 bytes of RGBA): the product mark, a right-pointing triangle with a
// triangular cut-out at its tip, shaded from violet at the top left to cyan at the bottom right.
inline constexpr int kWindowIconSize = 16;
std::string window_icon_rgba();

// The sign-in screen's background glows, which the window draws under the page until the page's first drawing.
std::vector<platform::BackgroundGlow> start_page_glows();
// Home's backdrop, which the window draws in their place when the start shows Home.
std::vector<platform::BackgroundGlow> home_backdrop_glows();
// What the start page's picture of Home shows when the start shows Home (the bridge object's `startHome`, JSON
// text): {recentProjects} as list_recent_projects answers, {address}: the start note's, null when it holds none;
// "null" for any other start. Reads the recent list.
std::string start_home_json(StartScreen start, std::string_view address = {});

// Builds the context. `media_base` is the local-media address base (platform/media_server.h); `automation`
// lets WebKitWebDriver drive the window; `services` are the run's service settings; `start` is the first screen the
// start note names (start_note.h): the window paints its background, and the page is told, with the note's
// `address` for Home. Fails when the embedded package has no start page.
base::Result<AppContext> generate_app_context(std::string_view media_base, std::string_view media_origin,
                                              bool automation, const ServiceSettings& services = {},
                                              StartScreen start = StartScreen::SignIn, std::string_view address = {});

// Serves one path of the package: the decompressed file with its content type and the policy header, or 404.
platform::SchemeReply serve_ui_path(std::span<const EmbeddedFile> package, std::string_view path,
                                    const std::string& policy);

}  // namespace app
