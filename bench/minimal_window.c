/* The smallest WebKitGTK window that shows a first screen like the application's: a dark page with a light sign-in
 * card (a heading, two fields, a button), in a window of the application's size, drawn the way the application
 * draws it (without compositing when the machine has no graphics adapter, on the application's dark background
 * from the first frame). The baseline of bench/window_start.py.
 *
 *     minimal_window [--home]
 *
 * With --home it shows a signed-in start's first screen instead: a dark card with a short list, which a click takes to
 * the next page.
 * Ends on SIGTERM or when the window is closed. */
#include <glib-unix.h>
#include <glob.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kBackground[] = "#09090b";

static const char kPage[] =
    "<!doctype html><html><head><meta charset='utf-8'><title>Minimal</title><style>"
    ":root{background:#09090b;color-scheme:dark;font-family:sans-serif}"
    "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center}"
    "form{background:#f4f4f5;color:#09090b;border-radius:12px;padding:32px;width:320px;display:flex;"
    "flex-direction:column;gap:12px}"
    "input,button{font:inherit;padding:10px;border-radius:8px;border:1px solid #a1a1aa}"
    "button{background:#09090b;color:#fafafa}"
    "</style></head><body><form><h1>Sign in</h1>"
    "<input type='email' placeholder='Email'><input type='password' placeholder='Password'>"
    "<button type='submit'>Sign in</button></form></body></html>";

/* The same for a signed-in start's first screen: a dark page with a card holding a short list (a heading, a line, two
 * buttons, three entries). A click anywhere on it shows the next page, a light drop zone, as the application's New
 * Project shows its Import page. */
static const char kHomePage[] =
    "<!doctype html><html><head><meta charset='utf-8'><title>Minimal</title><style>"
    ":root{background:#09090b;color:#fafafa;color-scheme:dark;font-family:sans-serif}"
    "body{margin:0;min-height:100vh;display:flex;justify-content:center;padding-top:72px;box-sizing:border-box}"
    "main{width:720px;display:flex;flex-direction:column;gap:16px}"
    "h1{margin:0;font-size:28px}p{margin:0;color:#a1a1aa}"
    "button{font:inherit;padding:10px 18px;border-radius:10px;border:1px solid #3f3f46;background:#18181b;"
    "color:#fafafa}"
    "ul{list-style:none;margin:0;padding:0;display:grid;grid-template-columns:repeat(3,1fr);gap:10px}"
    "li{padding:14px;border:1px solid #27272a;border-radius:12px;background:#0c0c0f}"
    ".zone{height:360px;border-radius:16px;background:#f4f4f5;color:#09090b;display:flex;align-items:center;"
    "justify-content:center}"
    "</style></head><body onclick=\"this.onclick=null;document.querySelector('main').innerHTML="
    "'<h1>Import</h1><div class=zone>Drop your video here</div>'\">"
    "<main><h1>Projects</h1><p>Start a new project or open an existing one.</p>"
    "<div><button type='button'>New Project</button> <button type='button'>Open Project</button></div>"
    "<ul><li>Talk</li><li>Interview</li><li>Demo</li></ul></main></body></html>";

/* True when the machine has a graphics adapter (a DRM card), as the application asks. */
static gboolean has_graphics_adapter(void) {
  glob_t found;
  const gboolean any = glob("/dev/dri/card*", 0, NULL, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  return any;
}

static gboolean on_terminate(gpointer unused) {
  (void)unused;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  g_set_prgname("minimal-window");
  gtk_init(&argc, &argv);
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, NULL);

  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  if (!has_graphics_adapter()) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GdkRGBA background;
  gdk_rgba_parse(&background, kBackground);
  webkit_web_view_set_background_color(view, &background);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Minimal");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_window_maximize(GTK_WINDOW(window));
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #09090b; }", -1, NULL);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_unix_signal_add(SIGTERM, on_terminate, NULL);

  const gboolean home = argc > 1 && g_strcmp0(argv[1], "--home") == 0;
  webkit_web_view_load_html(view, home ? kHomePage : kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  gtk_main();
  return 0;
}
