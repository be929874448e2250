#include "platform/web_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>

#include "base/log.h"
#include "base/text.h"
#include "platform/env_store.h"
#include "platform/folders.h"
#include "platform/opener.h"
#include "platform/start_page.h"
#include "platform/system_info.h"
#include "platform/ui_thread.h"
#include "platform/web_process/page_collector.h"
#include "platform/web_window_internal.h"

namespace platform {
namespace window_host {

Host* g_host = nullptr;

// --- window life --------------------------------------------------------------------------------------------------

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer) {
  if (g_host != nullptr && g_host->handlers.on_close_requested) {
    g_host->handlers.on_close_requested();
    return TRUE;  // the interface decides; it destroys the window when it does not prevent the close
  }
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer) {
  if (g_host == nullptr) return;
  g_host->view = nullptr;
  g_host->window = nullptr;
  g_host->menu_bar = nullptr;
  if (g_host->drag.leave_source != 0) g_source_remove(g_host->drag.leave_source);
  drop_busy_cover();
  g_host->drag = DragState{};
  if (g_host->handlers.on_destroyed) g_host->handlers.on_destroyed();
  if (g_host->loop_running) gtk_main_quit();
}

gboolean on_unix_signal(gpointer) {
  if (g_host != nullptr && g_host->handlers.on_terminate) g_host->handlers.on_terminate();
  return G_SOURCE_CONTINUE;
}

// The web view's stores (local storage, IndexedDB, its caches) hold the person's sign-in state: their folders
// are private to the user, created 0700 before the web view first writes them and tightened when an earlier
// run left them wider. Where they lie is the web view's choice; only their modes are ours.
// The default context names no folders of its own: the web view then keeps its data in
// <user data folder>/<program name> and its caches in <user cache folder>/<program name>.
std::string web_data_folder(const gchar* configured, const gchar* user_folder) {
  if (configured != nullptr && *configured != '\0') return configured;
  const gchar* program = g_get_prgname();
  if (program == nullptr || *program == '\0' || user_folder == nullptr || *user_folder == '\0') return {};
  return (std::filesystem::path(user_folder) / program).string();
}

void make_web_data_private(WebKitWebContext* context) {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  const struct {
    std::string base;
    std::initializer_list<const char*> stores;
  } roots[] = {
      {web_data_folder(data ? webkit_website_data_manager_get_base_data_directory(data) : nullptr,
                       g_get_user_data_dir()),
       {"localstorage", "databases", "databases/indexeddb", "storage", "mediakeys"}},
      {web_data_folder(data ? webkit_website_data_manager_get_base_cache_directory(data) : nullptr,
                       g_get_user_cache_dir()),
       {"WebKitCache", "CacheStorage"}},
  };
  for (const auto& root : roots) {
    if (root.base.empty()) continue;
    const std::filesystem::path base(root.base);
    if (auto made = ensure_private_dir(base); !made) {
      base::append_log(base::kLogWarn, "Web view data folder not private: " + made.error());
      continue;
    }
    for (const char* store : root.stores) {
      if (auto made = ensure_private_dir(base / store); !made) {
        base::append_log(base::kLogWarn, "Web view data folder not private: " + made.error());
      }
    }
  }
}

// Why the web view's process ended, for the session log.
const char* web_process_end_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "ended by the application";
  }
  return "ended for an unknown reason";
}

PageProcessEnd page_process_end(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return PageProcessEnd::ExceededMemory;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return PageProcessEnd::EndedByApplication;
    case WEBKIT_WEB_PROCESS_CRASHED: break;
  }
  return PageProcessEnd::Crashed;
}

// The picture of a page whose process ended stays in the view, controls and all, until a page draws again, and looks
// alive: over it, the view draws the window's bare background, so that the page reads as gone, also behind the
// message about a page that keeps stopping.
gboolean draw_page_gone(GtkWidget* view, cairo_t* cr, gpointer) {
  if (g_host == nullptr || !g_host->page_gone) return FALSE;
  GdkRGBA background{0, 0, 0, 1};
  if (!gdk_rgba_parse(&background, g_host->config.background_color.c_str())) background = GdkRGBA{0, 0, 0, 1};
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view));
  cairo_set_source_rgb(cr, background.red, background.green, background.blue);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_fill(cr);
  cairo_restore(cr);
  return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  base::append_log(base::kLogError,
                   std::string("The web view's process ended (") + web_process_end_reason(reason) + ")");
  if (g_host != nullptr) {
    g_host->page_gone = true;
    ++g_host->page_ends;
    gtk_widget_queue_draw(GTK_WIDGET(view));
  }
  // Its dialogs would stay over the page loaded next, their answers going nowhere.
  close_page_dialogs();
  if (g_host != nullptr && g_host->handlers.on_web_process_ended) {
    g_host->handlers.on_web_process_ended(page_process_end(reason));
  }
}

void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  if (g_host != nullptr && g_host->handlers.on_page_responsive) {
    g_host->handlers.on_page_responsive(webkit_web_view_get_is_web_process_responsive(view) != FALSE);
  }
}

// The page's first picture covers the whole view, and the start glows are then never seen again: the window stops
// drawing them, under the view and over the view's pictures before the page's own, and shows the page. A page that
// drew after its process had ended (`ends`: the count of those ends when it loaded) replaced the dead one's picture,
// which no longer shows as gone.
void on_page_drawn(GObject* view, GAsyncResult* result, gpointer ends) {
  GError* error = nullptr;
  JSCValue* drawn = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (drawn == nullptr) {  // the page went away before it drew (a reload, an ended process): the next load tries
    g_error_free(error);
    return;
  }
  g_object_unref(drawn);
  if (g_host == nullptr) return;
  if (g_host->page_gone && g_host->page_ends == GPOINTER_TO_SIZE(ends)) {
    g_host->page_gone = false;
    gtk_widget_queue_draw(GTK_WIDGET(view));
  }
  if (g_host->box == nullptr || g_host->glows_handler == 0) return;
  g_signal_handler_disconnect(g_host->box, g_host->glows_handler);
  g_host->glows_handler = 0;
  if (g_host->glows_cover_handler != 0) {
    g_signal_handler_disconnect(view, g_host->glows_cover_handler);
    g_host->glows_cover_handler = 0;
    gtk_widget_queue_draw(GTK_WIDGET(view));
  }
  if (g_host->glows_picture != nullptr) cairo_surface_destroy(g_host->glows_picture);
  g_host->glows_picture = nullptr;
}

// Resolves once the page has drawn the frame after the one in which it stood loaded: by then the frame of the loaded
// page has been handed to the window. Run in the relay's world, out of the page's reach.
constexpr const char* kAfterNextFrame =
    "return new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(() => drawn(true))));";

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (g_host == nullptr) return;
  if (event == WEBKIT_LOAD_COMMITTED && g_host->handlers.on_page_committed) g_host->handlers.on_page_committed();
  if (event == WEBKIT_LOAD_FINISHED && (g_host->glows_handler != 0 || g_host->page_gone)) {
    webkit_web_view_call_async_javascript_function(view, kAfterNextFrame, -1, nullptr,
                                                   g_host->config.relay_world.c_str(), nullptr, nullptr, on_page_drawn,
                                                   GSIZE_TO_POINTER(g_host->page_ends));
  }
}

// Loads the window's first page: from its markup, as the application scheme answers for it, at its own address
// (start_page.h); fetched through the scheme when that answer cannot stand as markup.
void load_start_page(WebKitWebView* view) {
  const std::string& address = g_host->config.start_url;
  if (g_host->handlers.serve_app) {
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    const std::string path = uri != nullptr ? g_uri_get_path(uri) : "";
    if (uri != nullptr) g_uri_unref(uri);
    if (const std::optional<std::string> markup = start_page_markup(g_host->handlers.serve_app(path))) {
      webkit_web_view_load_html(view, markup->c_str(), address.c_str());
      return;
    }
  }
  webkit_web_view_load_uri(view, address.c_str());
}

// --- automation ---------------------------------------------------------------------------------------------------

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) {
  return g_host != nullptr ? g_host->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, g_host->config.application_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(g_host->config.application_version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
}

void set_icon(GtkWindow* window, const WebWindowConfig& config) {
  const size_t side = config.icon_size > 0 ? static_cast<size_t>(config.icon_size) : 0;
  if (side == 0 || config.icon_rgba.size() != side * side * 4) return;
  GBytes* pixels = g_bytes_new(config.icon_rgba.data(), config.icon_rgba.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, config.icon_size, config.icon_size,
                                              config.icon_size * 4);
  g_bytes_unref(pixels);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
}

// The window and the web view wear the page's background from the first frame on, not the toolkit's light grey
// and white, which would show until the page has loaded and painted. The view is opaque: until the web engine hands
// it a first picture it draws nothing, and the window's drawing under it (the start glows) shows; its first pictures,
// of a page that has painted nothing yet, then show the page's colour. Transparent, they showed black.
void paint_background(GtkWidget* window, WebKitWebView* view, const std::string& color) {
  GdkRGBA rgba{};
  if (color.empty() || !gdk_rgba_parse(&rgba, color.c_str())) return;
  webkit_web_view_set_background_color(view, &rgba);
  gchar* css_color = gdk_rgba_to_string(&rgba);
  const std::string css = std::string("window { background-color: ") + css_color + "; }";
  g_free(css_color);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// The start glows over the window's background, `width` by `height`, in a picture made like `target`: on X11 a
// pixmap of the display server, which paints the gradients. Each glow is painted only where its colour reaches.
cairo_surface_t* draw_glows_picture(cairo_surface_t* target, int width, int height) {
  cairo_surface_t* picture = cairo_surface_create_similar(target, CAIRO_CONTENT_COLOR, width, height);
  cairo_t* cr = cairo_create(picture);
  GdkRGBA background{0, 0, 0, 1};
  if (!gdk_rgba_parse(&background, g_host->config.background_color.c_str())) background = GdkRGBA{0, 0, 0, 1};
  cairo_set_source_rgb(cr, background.red, background.green, background.blue);
  cairo_paint(cr);
  for (const BackgroundGlow& glow : g_host->config.background_glows) {
    const double x = (glow.in_shares ? glow.x * width : glow.x), y = (glow.in_shares ? glow.y * height : glow.y);
    const double centre_x = glow.from_right ? width - x : x, centre_y = glow.from_bottom ? height - y : y;
    const double radius = glow.in_shares
                              ? std::hypot(std::max(centre_x, width - centre_x), std::max(centre_y, height - centre_y))
                              : glow.radius;
    const double reach = radius * (glow.stops.empty() ? 1.0 : glow.stops.back().first);
    cairo_pattern_t* gradient = cairo_pattern_create_radial(centre_x, centre_y, 0, centre_x, centre_y, radius);
    for (const auto& [offset, opacity] : glow.stops) {
      cairo_pattern_add_color_stop_rgba(gradient, offset, glow.red, glow.green, glow.blue, opacity);
    }
    cairo_set_source(cr, gradient);
    cairo_rectangle(cr, centre_x - reach, centre_y - reach, 2 * reach, 2 * reach);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);
  }
  cairo_destroy(cr);
  return picture;
}

// Copies the start glows, painted once for the view's size (draw_glows_picture), into `cr` over the view's area,
// whose top left corner lies at (`left`, `top`).
void copy_glows(cairo_t* cr, int left, int top) {
  GtkWidget* view = GTK_WIDGET(g_host->view);
  const int width = gtk_widget_get_allocated_width(view), height = gtk_widget_get_allocated_height(view);
  if (width <= 0 || height <= 0) return;
  cairo_surface_t*& picture = g_host->glows_picture;
  if (picture != nullptr && (g_host->glows_width != width || g_host->glows_height != height)) {
    cairo_surface_destroy(picture);
    picture = nullptr;
  }
  if (picture == nullptr) {
    picture = draw_glows_picture(cairo_get_target(cr), width, height);
    g_host->glows_width = width;
    g_host->glows_height = height;
  }
  cairo_save(cr);
  cairo_rectangle(cr, left, top, width, height);
  cairo_clip(cr);
  cairo_set_source_surface(cr, picture, left, top);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
}

// The start page's glows under the web view (WebWindowConfig::background_glows), drawn by the box that holds the
// menu bar and the view, before its children, in the view's area, until the page has drawn (on_page_drawn).
// They are painted once for the view's size and copied at each redraw: the window is redrawn three times while the
// page loads, and painting the gradients over the whole view held the toolkit's thread for 25-30 ms each time while
// the display server painted them, the page's answer and first frame waiting behind it.
gboolean draw_background_glows(GtkWidget* box, cairo_t* cr, gpointer) {
  if (g_host == nullptr || g_host->view == nullptr) return FALSE;
  int left = 0, top = 0;
  if (gtk_widget_translate_coordinates(GTK_WIDGET(g_host->view), box, 0, 0, &left, &top)) copy_glows(cr, left, top);
  return FALSE;  // the box draws its children over it
}

// The same glows over what the view draws, until the page has drawn: the view's first pictures, of a page that has
// painted nothing yet, show only the page's plain colour, which would take the glows away for a moment before the
// page's own picture brings them back. The view still draws each picture it is handed (the web engine goes on to its
// next frame once one is shown); the glows cover it.
gboolean cover_view_with_glows(GtkWidget*, cairo_t* cr, gpointer) {
  if (g_host != nullptr && g_host->view != nullptr) copy_glows(cr, 0, 0);
  return FALSE;
}

// The answer of the page's process to ask_page_process.
void on_page_process_answer(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void(base::Result<std::string>)>> done(
      static_cast<std::function<void(base::Result<std::string>)>*>(data));
  GError* error = nullptr;
  WebKitUserMessage* answer = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (answer == nullptr) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "no answer";
    if (error != nullptr) g_error_free(error);
    (*done)(base::fail("the page's process did not answer: " + text));
    return;
  }
  const char* name = webkit_user_message_get_name(answer);
  std::string answered = name != nullptr ? name : "";
  g_object_unref(answer);
  (*done)(std::move(answered));
}

void register_scheme_security(WebKitWebContext* context, const std::string& scheme) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace window_host

using namespace window_host;

// --- public ---------------------------------------------------------------------------------------------------------

void bound_web_engine_malloc_arenas() {
  // Each thread that allocates gets an arena of its own, up to eight a core, and an arena gives back little of
  // what was freed in it. The web view's media players start and end threads with every clip shown, and the
  // process kept tens of megabytes more in its arenas with every screen a person went through.
  if (::getenv(kMallocArenasVariable) != nullptr) return;
  ::setenv(kMallocArenasVariable, kWebEngineMallocArenas, 0);
  env_unset(kMallocArenasVariable);
}

base::Result<int> run_web_window(const WebWindowConfig& config, WebWindowHandlers handlers) {
  mark_ui_thread();
  if (!config.program_name.empty()) g_set_prgname(config.program_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return base::fail("cannot open the display");
  watch_display_connection();
  // The interface is dark only: the toolkit's own parts (the menu bar, native dialogs) take the theme's dark
  // variant to match it.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  g_host = new Host{};
  g_host->config = config;
  g_host->handlers = std::move(handlers);

  WebKitWebContext* context = webkit_web_context_get_default();
  make_web_data_private(context);
  if (!config.web_process_extensions_folder.empty()) {
    webkit_web_context_set_web_extensions_directory(context, config.web_process_extensions_folder.c_str());
  }
  register_scheme_security(context, config.app_scheme);
  webkit_web_context_register_uri_scheme(context, config.app_scheme.c_str(), on_app_request, nullptr, nullptr);
  if (config.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      config.relay_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      config.relay_world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_script_unref(relay);
  WebKitUserScript* page = webkit_user_script_new(config.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, page);
  webkit_user_script_unref(page);
  // Registered in the relay's world only: page scripts of no frame can reach the handler directly.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, config.message_handler.c_str(),
                                                                         config.relay_world.c_str());
  const std::string signal = "script-message-with-reply-received::" + config.message_handler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), nullptr);
  if (config.automation) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kEchoHandler, nullptr);
    const std::string echo_signal = std::string("script-message-with-reply-received::") + kEchoHandler;
    g_signal_connect(content, echo_signal.c_str(), G_CALLBACK(on_echo_message), nullptr);
  }

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-controlled-by-automation", config.automation, nullptr));
  g_object_unref(content);
  g_host->view = view;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Without a graphics adapter the web view's compositing runs on software GL, which redraws the whole view for
  // each frame of the smallest animation, at more than a core. Drawn without it, a frame repaints only what
  // changed. Video and the page's animations play either way. (The caption renderer asks the same question.)
  if (drm_adapters().empty()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), nullptr);
  g_signal_connect_after(view, "draw", G_CALLBACK(draw_page_gone), nullptr);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_host->window = window;
  // Connected before the web view joins the window: this handler sees each key first.
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_window_key), nullptr);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  set_icon(GTK_WINDOW(window), config);
  paint_background(window, view, config.background_color);
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (config.start_maximized) gtk_window_maximize(GTK_WINDOW(window));
  g_host->accel_group = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window), g_host->accel_group);
  g_host->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), g_host->box);
  if (!config.background_glows.empty()) {
    g_host->glows_handler = g_signal_connect(g_host->box, "draw", G_CALLBACK(draw_background_glows), nullptr);
    g_host->glows_cover_handler = g_signal_connect_after(view, "draw", G_CALLBACK(cover_view_with_glows), nullptr);
  }
  gtk_box_pack_end(GTK_BOX(g_host->box), GTK_WIDGET(view), TRUE, TRUE, 0);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);

  // A session logging out, a terminal closing, Ctrl+C: GLib takes the signal and wakes the loop, and the
  // handler runs here on the GTK thread.
  for (const int ending : {SIGTERM, SIGHUP, SIGINT}) g_unix_signal_add(ending, on_unix_signal, nullptr);

  load_start_page(view);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));

  if (g_host->handlers.on_setup) {
    if (auto setup = g_host->handlers.on_setup(); !setup) {
      g_host->handlers.on_destroyed = nullptr;
      if (g_host->window != nullptr) gtk_widget_destroy(g_host->window);
      return base::fail("Failed to setup app: " + setup.error());
    }
  }

  g_host->loop_running = true;
  gtk_main();
  g_host->loop_running = false;
  return g_host->exit_code;
}

void quit_web_window(int exit_code) {
  run_on_ui_thread([exit_code] {
    if (g_host == nullptr) return;
    g_host->exit_code = exit_code;
    if (g_host->loop_running) gtk_main_quit();
  });
}

void set_window_title(const std::string& title) {
  if (g_host != nullptr && g_host->window != nullptr) gtk_window_set_title(GTK_WINDOW(g_host->window), title.c_str());
}

void destroy_window() {
  if (g_host != nullptr && g_host->window != nullptr) gtk_widget_destroy(g_host->window);
}

void end_page_process() {
  if (g_host != nullptr && g_host->view != nullptr) webkit_web_view_terminate_web_process(g_host->view);
}

void ask_page_process(const std::string& name, std::function<void(base::Result<std::string>)> done) {
  if (g_host == nullptr || g_host->view == nullptr) {
    done(base::fail("the window does not exist"));
    return;
  }
  auto* pending = new std::function<void(base::Result<std::string>)>(std::move(done));
  webkit_web_view_send_message_to_page(g_host->view, webkit_user_message_new(name.c_str(), nullptr), nullptr,
                                       on_page_process_answer, pending);
}

void collect_page_garbage(std::function<void(base::Result<void>)> done) {
  ask_page_process(kCollectPageGarbageMessage, [done = std::move(done)](base::Result<std::string> answer) {
    if (!answer) {
      done(base::fail(answer.error()));
      return;
    }
    if (answer.value() != kCollectPageGarbageMessage) {
      done(base::fail("the page's process answered " + answer.value()));
      return;
    }
    done(base::ok());
  });
}

void reload_page() {
  if (g_host == nullptr || g_host->view == nullptr) return;
  // The new process opens the display first: a display that went away must end the application before the web
  // engine starts one that cannot even begin (see watch_display_connection). A round trip finds out.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
  // The first page is loaded again as at the start. The engine keeps no address for a page given as markup once its
  // process ended (and would reload it as an empty page).
  const char* shown = webkit_web_view_get_uri(g_host->view);
  if (shown == nullptr || *shown == '\0' || g_host->config.start_url == shown) {
    load_start_page(g_host->view);
  } else {
    webkit_web_view_reload(g_host->view);
  }
}

void present_window() {
  if (g_host == nullptr || g_host->window == nullptr) return;
  gtk_window_deiconify(GTK_WINDOW(g_host->window));
  gtk_window_present(GTK_WINDOW(g_host->window));
}

WindowState window_state() {
  WindowState state;
  if (g_host == nullptr || g_host->window == nullptr) return state;
  GtkWindow* window = GTK_WINDOW(g_host->window);
  state.exists = true;
  state.title = gtk_window_get_title(window) ?: "";
  GdkWindow* gdk_window = gtk_widget_get_window(g_host->window);
  const GdkWindowState flags = gdk_window != nullptr ? gdk_window_get_state(gdk_window) : GdkWindowState{};
  state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  state.visible = gtk_widget_get_visible(g_host->window);
  state.decorated = gtk_window_get_decorated(window);
  state.resizable = gtk_window_get_resizable(window);
  const int scale = gtk_widget_get_scale_factor(g_host->window);
  state.scale_factor = scale;
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_window_get_position(window, &x, &y);
  state.outer_size = {width * scale, height * scale};
  state.outer_position = {x * scale, y * scale};
  if (g_host->view != nullptr) {
    GtkWidget* view = GTK_WIDGET(g_host->view);
    int view_x = 0, view_y = 0;
    gtk_widget_translate_coordinates(view, g_host->window, 0, 0, &view_x, &view_y);
    state.inner_position = {(x + view_x) * scale, (y + view_y) * scale};
  }
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme_name, nullptr);
  const bool dark_theme = theme_name != nullptr && g_str_has_suffix(theme_name, "-dark");
  g_free(theme_name);
  state.theme = prefer_dark || dark_theme ? "dark" : "light";
  return state;
}

}  // namespace platform
