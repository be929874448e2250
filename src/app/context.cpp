#include "app/context.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "app/bridge.h"
#include "app/product_mark.h"
#include "app/start_glows.h"
#include "base/content_type.h"
#include "core/app_version.h"
#include "model/json_writer.h"
#include "platform/brotli.h"
#include "platform/folders.h"
#include "platform/web_process/page_collector.h"
#include "projects/recents.h"

namespace app {

std::string content_security_policy(std::string_view media_origin, std::span<const std::string> connect_origins) {
  // The local-media listener stands where a browser would list its asset origins; the page reaches the native
  // side through the bridge object, not through an address, so no command-channel origin is listed.
  const std::string media = media_origin.empty() ? std::string() : " " + std::string(media_origin);
  const std::string own = "'self' reelvane:" + media;
  std::string services;
  for (const auto& origin : connect_origins) services += " " + origin;
  return "default-src " + own + " blob: data:; " + "script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'; " +
         "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; " +
         "connect-src 'self' reelvane: http://127.0.0.1:11435" + services + " https: wss: blob: data:; " + "img-src " +
         own + " blob: data: https:; " + "media-src " + own + " blob: data:; " +
         "font-src 'self' data: https://fonts.gstatic.com; " + "object-src 'none'; " + "base-uri 'self'; " +
         "frame-src " + own + " data:;";
}

namespace {

using product_mark::Point;

// Whether `p` lies inside the closed outline of `corners` or on its edge (an edge crossed by a ray to the right
// an odd number of times holds a point inside).
bool inside_outline(Point p, std::span<const Point> corners) {
  bool inside = false;
  for (std::size_t at = 0, before = corners.size() - 1; at < corners.size(); before = at++) {
    const Point a = corners[before], b = corners[at];
    const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    const bool between_x = std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x);
    const bool between_y = std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
    if (cross == 0 && between_x && between_y) return true;
    if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (b.x - a.x) * (p.y - a.y) / (b.y - a.y)) inside = !inside;
  }
  return inside;
}

// Whether `p` is painted: inside an odd number of the mark's outlines (the even-odd rule of its drawing).
bool inside_mark(Point p) {
  bool painted = false;
  std::size_t first = 0;
  for (const int size : product_mark::kOutlineSizes) {
    const auto corners = std::span(product_mark::kCorners).subspan(first, static_cast<std::size_t>(size));
    painted = painted != inside_outline(p, corners);
    first += static_cast<std::size_t>(size);
  }
  return painted;
}

}  // namespace

std::string window_icon_rgba() {
  // The mark as the page draws it (app/product_mark.h, read from ui/public/reelvane-icon.svg): its outlines filled
  // by the even-odd rule, coloured by its linear gradient.
  using product_mark::kGradientColours;
  constexpr Point kFrom = product_mark::kGradientFrom;
  constexpr Point kAlong{product_mark::kGradientTo.x - kFrom.x, product_mark::kGradientTo.y - kFrom.y};
  constexpr double kLengthSquared = kAlong.x * kAlong.x + kAlong.y * kAlong.y;
  constexpr int kSamples = 4;  // per pixel and axis, for smooth edges
  constexpr double kUnit = product_mark::kSide / kWindowIconSize;
  std::string pixels;
  pixels.reserve(kWindowIconSize * kWindowIconSize * 4);
  for (int row = 0; row < kWindowIconSize; ++row) {
    for (int column = 0; column < kWindowIconSize; ++column) {
      int covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          covered +=
              inside_mark({(column + (sx + 0.5) / kSamples) * kUnit, (row + (sy + 0.5) / kSamples) * kUnit}) ? 1 : 0;
        }
      }
      // The pixel's centre projected onto the gradient's line: 0 at its start, 1 at its end.
      const Point centre{(column + 0.5) * kUnit, (row + 0.5) * kUnit};
      const double t =
          std::clamp(((centre.x - kFrom.x) * kAlong.x + (centre.y - kFrom.y) * kAlong.y) / kLengthSquared, 0.0, 1.0);
      for (int channel = 0; channel < 3; ++channel) {
        const double from = kGradientColours[0][channel], to = kGradientColours[1][channel];
        pixels.push_back(static_cast<char>(std::lround(from + (to - from) * t)));
      }
      pixels.push_back(static_cast<char>((covered * 255 + kSamples * kSamples / 2) / (kSamples * kSamples)));
    }
  }
  return pixels;
}

std::vector<platform::BackgroundGlow> start_page_glows() {
  // The sign-in screen's glows as its page draws them, from their one declaration (ui/src/features/auth/glows.json).
  std::vector<platform::BackgroundGlow> glows;
  for (const start_glows::Glow& declared : start_glows::kGlows) {
    platform::BackgroundGlow glow;
    glow.from_right = declared.from_right;
    glow.from_bottom = declared.from_bottom;
    glow.x = declared.x;
    glow.y = declared.y;
    glow.radius = declared.radius;
    glow.red = declared.red / 255.0;
    glow.green = declared.green / 255.0;
    glow.blue = declared.blue / 255.0;
    for (int at = 0; at < declared.stop_count; ++at) {
      glow.stops.emplace_back(declared.stops[at].offset, declared.stops[at].opacity);
    }
    glows.push_back(std::move(glow));
  }
  return glows;
}

std::vector<platform::BackgroundGlow> home_backdrop_glows() {
  // Home's backdrop (the --home-backdrop of ui/src/app/App.css): one colour fading into the page's background.
  const start_glows::Backdrop& declared = start_glows::kHomeBackdrop;
  platform::BackgroundGlow glow;
  glow.in_shares = true;
  glow.x = declared.x_share;
  glow.y = declared.y_share;
  glow.red = declared.red / 255.0;
  glow.green = declared.green / 255.0;
  glow.blue = declared.blue / 255.0;
  for (const start_glows::Stop& stop : declared.stops) glow.stops.emplace_back(stop.offset, stop.opacity);
  return {glow};
}

std::string start_home_json(StartScreen start, std::string_view address) {
  if (start != StartScreen::Home) return "null";
  // What Home reads first (list_recent_projects), read now for the start page's picture of Home.
  auto recent = projects::recent_projects_json(projects::load_recent_projects());
  model::JsonValue home = model::JsonValue::object();
  home.set("recentProjects", recent ? std::move(recent).value() : model::JsonValue::array());
  if (is_note_address(address))
    home.set("address", std::string(address));
  else
    home.set("address", nullptr);
  return model::to_json_text(home);
}

base::Result<AppContext> generate_app_context(std::string_view media_base, std::string_view media_origin,
                                              bool automation, const ServiceSettings& services, StartScreen start,
                                              std::string_view address) {
  AppContext context;
  context.ui_package = ui_package_files();
  bool has_start_page = false;
  for (const auto& file : context.ui_package) has_start_page = has_start_page || file.path == "/index.html";
  if (!has_start_page) return base::fail("the embedded interface package has no /index.html");
  context.content_security_policy = content_security_policy(media_origin, services.connect_origins);

  platform::WebWindowConfig& window = context.window;
  window.label = std::string(kWindowLabel);
  window.title = std::string(kProductName);
  window.width = 1200;
  window.height = 800;
  window.min_width = 900;
  window.min_height = 600;
  window.start_maximized = true;
  window.background_color = std::string(kWindowBackground);
  window.background_glows = start == StartScreen::Home ? home_backdrop_glows() : start_page_glows();
  window.app_scheme = std::string(kAppScheme);
  window.start_url = std::string(kStartUrl);
  const BridgeScripts scripts =
      bridge_scripts(media_base, services.page_json, start_screen_name(start), start_home_json(start, address));
  window.page_script = scripts.page;
  window.relay_script = scripts.relay;
  window.relay_world = std::string(kRelayWorld);
  window.message_handler = std::string(kMessageHandler);
  window.automation = automation;
  window.application_name = std::string(kProductName);
  window.program_name = std::string(kProgramName);
  window.application_version = std::string(core::kAppVersion);
  window.web_process_extensions_folder = (platform::executable_dir() / platform::kWebProcessExtensionsFolder).string();
  window.icon_rgba = window_icon_rgba();
  window.icon_size = kWindowIconSize;
  return context;
}

platform::SchemeReply serve_ui_path(std::span<const EmbeddedFile> package, std::string_view path,
                                    const std::string& policy) {
  if (path.empty() || path == "/") path = "/index.html";
  platform::SchemeReply reply;
  reply.headers.emplace_back("Content-Security-Policy", policy);
  for (const auto& file : package) {
    if (file.path != path) continue;
    auto plain = platform::brotli_decompress(file.compressed, file.plain_size);
    if (!plain) {
      reply.status = 500;
      reply.content_type = "text/plain; charset=utf-8";
      reply.body = plain.error();
      return reply;
    }
    reply.content_type = std::string(base::content_type_for_path(path));
    reply.body = std::move(plain).value();
    return reply;
  }
  reply.status = 404;
  reply.content_type = "text/plain; charset=utf-8";
  reply.body = "not found";
  return reply;
}

}  // namespace app
