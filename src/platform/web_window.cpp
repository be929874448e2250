#include "platform/web_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <memory>

#include "base/log.h"
#include "base/text.h"
#include "platform/opener.h"
#include "platform/ui_thread.h"

namespace platform {
namespace {

constexpr const char* kEchoHandler = "reelvane_echo";
constexpr int kMaxJsonDepth = 128;

struct DragState {
  bool active = false;    // an external file drag is over the view and is ours
  bool entered = false;   // the enter event went out
  bool dropping = false;  // waiting for the data of a drop
  guint leave_source = 0;
  double x = 0;
  double y = 0;
};

struct Host {
  WebWindowConfig config;
  WebWindowHandlers handlers;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menu_bar = nullptr;
  GtkAccelGroup* accel_group = nullptr;
  WebKitWebView* view = nullptr;
  int exit_code = 0;
  bool loop_running = false;
  DragState drag;
};
Host* g_host = nullptr;  // GTK thread only

// --- JSC values to JSON values ----------------------------------------------------------------------------------

model::JsonValue from_jsc(JSCValue* value, int depth) {
  if (depth > kMaxJsonDepth || jsc_value_is_null(value) || jsc_value_is_undefined(value)) return nullptr;
  if (jsc_value_is_boolean(value)) return static_cast<bool>(jsc_value_to_boolean(value));
  if (jsc_value_is_number(value)) {
    const double number = jsc_value_to_double(value);
    if (!std::isfinite(number)) return nullptr;  // as JSON.stringify writes them
    constexpr double kExact = 9007199254740992.0;  // 2^53: every integer below is exact
    if (std::trunc(number) == number && std::fabs(number) <= kExact && !(number == 0 && std::signbit(number))) {
      return static_cast<std::int64_t>(number);
    }
    return number;
  }
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    model::JsonValue result(std::string(text != nullptr ? text : ""));
    g_free(text);
    return result;
  }
  if (jsc_value_is_array(value)) {
    model::JsonValue result = model::JsonValue::array();
    JSCValue* length_value = jsc_value_object_get_property(value, "length");
    const gint32 length = jsc_value_to_int32(length_value);
    g_object_unref(length_value);
    for (gint32 i = 0; i < length; ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(value, static_cast<guint>(i));
      result.push_back(from_jsc(item, depth + 1));
      g_object_unref(item);
    }
    return result;
  }
  if (jsc_value_is_object(value)) {
    model::JsonValue result = model::JsonValue::object();
    gchar** names = jsc_value_object_enumerate_properties(value);
    for (gchar** name = names; name != nullptr && *name != nullptr; ++name) {
      JSCValue* member = jsc_value_object_get_property(value, *name);
      if (!jsc_value_is_undefined(member) && !jsc_value_is_function(member)) {
        result.set(*name, from_jsc(member, depth + 1));
      }
      g_object_unref(member);
    }
    g_strfreev(names);
    return result;
  }
  return nullptr;
}

std::string string_property(JSCValue* object, const char* name) {
  JSCValue* member = jsc_value_object_get_property(object, name);
  std::string result;
  if (jsc_value_is_string(member)) {
    gchar* text = jsc_value_to_string(member);
    result = text != nullptr ? text : "";
    g_free(text);
  }
  g_object_unref(member);
  return result;
}

// --- replies to the relay ---------------------------------------------------------------------------------------

// Owns one pending reply. Answered exactly once; a reply that nobody answered is rejected when dropped.
class ReplySlot {
 public:
  ReplySlot(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ReplySlot() {
    if (!answered_.exchange(true)) send(reply_, context_, false, "the call was dropped without an answer");
    else release(reply_, context_);
  }
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;

  void answer(bool ok, std::string text) {
    if (answered_.exchange(true)) return;
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    reply_ = nullptr;
    context_ = nullptr;
    send(reply, context, ok, std::move(text));
  }

 private:
  // The relay gets one text: "1" + JSON of the value, or "0" + the error text.
  static void send(WebKitScriptMessageReply* reply, JSCContext* context, bool ok, std::string text) {
    if (reply == nullptr) return;
    auto deliver = [reply, context, ok, text = std::move(text)] {
      std::string wire = (ok ? "1" : "0") + text;
      JSCValue* value = jsc_value_new_string(context, wire.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      release(reply, context);
    };
    if (is_ui_thread()) deliver();
    else run_on_ui_thread(std::move(deliver));
  }
  static void release(WebKitScriptMessageReply* reply, JSCContext* context) {
    if (reply == nullptr) return;
    if (is_ui_thread()) {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    } else {
      run_on_ui_thread([reply, context] {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
    }
  }

  std::atomic<bool> answered_{false};
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  auto slot = std::make_shared<ReplySlot>(reply, jsc_value_get_context(value));
  if (g_host == nullptr || !g_host->handlers.on_call || !jsc_value_is_object(value)) {
    slot->answer(false, "malformed call");
    return TRUE;
  }
  PageCall call;
  call.name = string_property(value, "name");
  JSCValue* args = jsc_value_object_get_property(value, "args");
  call.args = from_jsc(args, 0);
  g_object_unref(args);
  JSCValue* top = jsc_value_object_get_property(value, "top");
  call.top_frame = jsc_value_is_boolean(top) && jsc_value_to_boolean(top);
  g_object_unref(top);
  call.frame_url = string_property(value, "url");
  g_host->handlers.on_call(std::move(call), [slot](bool ok, std::string text) { slot->answer(ok, std::move(text)); });
  return TRUE;
}

// The empty round trip used by the benchmark: answers at once with nothing.
gboolean on_echo_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// --- schemes ----------------------------------------------------------------------------------------------------

void finish_with(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body,
                 const std::vector<std::pair<std::string, std::string>>& headers) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  const gint64 length = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

std::string host_of(const char* uri) {
  // scheme://host/path
  std::string_view text = uri != nullptr ? uri : "";
  const size_t start = text.find("://");
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start + 3);
  const size_t end = text.find_first_of("/?#");
  return std::string(text.substr(0, end));
}

void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  if (g_host == nullptr || !g_host->handlers.serve_app || host_of(webkit_uri_scheme_request_get_uri(request)) != "localhost") {
    finish_with(request, 404, "text/plain; charset=utf-8", "not found", {});
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  SchemeReply reply = g_host->handlers.serve_app(path != nullptr ? path : "/");
  finish_with(request, reply.status, reply.content_type, std::move(reply.body), reply.headers);
}

// --- navigation, new windows and the opener ---------------------------------------------------------------------

bool is_link_click_for_opener(WebKitNavigationAction* action, bool new_window) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return false;
  if (webkit_navigation_action_get_mouse_button(action) != 1) return false;
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  if ((modifiers & (GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK)) != 0) return false;
  return new_window || (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* target = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(target);
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (uri != nullptr && is_openable_url(uri) && is_link_click_for_opener(action, new_window)) {
    if (auto opened = open_url(uri); !opened) base::append_log(base::kLogWarn, "Opening a link failed: " + opened.error());
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (new_window) {  // the application has one window: nothing opens another
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// --- alert and confirm as native message boxes ------------------------------------------------------------------

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  if (g_host == nullptr || g_host->config.automation) return FALSE;  // the driver answers dialogs itself
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  webkit_script_dialog_ref(dialog);
  MessageDialogOptions options;
  options.title = g_host->config.title;
  options.message = webkit_script_dialog_get_message(dialog) ?: "";
  options.buttons = type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? MessageButtons::OkCancel : MessageButtons::Ok;
  show_message_dialog(options, [dialog, type](bool accepted) {
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, accepted);
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  });
  return TRUE;
}

// --- file drags from the desktop --------------------------------------------------------------------------------

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uris(GdkDragContext* context) {
  static const char* const kUriTargets[] = {"text/uri-list", "_NETSCAPE_URL", "text/x-moz-url"};
  for (GList* item = gdk_drag_context_list_targets(context); item != nullptr; item = item->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(item->data));
    bool match = false;
    for (const char* target : kUriTargets) match = match || g_strcmp0(name, target) == 0;
    g_free(name);
    if (match) return true;
  }
  return false;
}

// Drags started inside the page (text, elements) stay with the web view; drags from the desktop that carry
// addresses are ours, so the view never navigates to a dropped file.
bool is_ours(GdkDragContext* context) { return gtk_drag_get_source_widget(context) == nullptr && offers_uris(context); }

void emit_drag(DragKind kind, std::vector<std::string> paths = {}) {
  if (g_host == nullptr || !g_host->handlers.on_drag) return;
  DragEvent event;
  event.kind = kind;
  event.paths = std::move(paths);
  event.x = g_host->drag.x;
  event.y = g_host->drag.y;
  g_host->handlers.on_drag(std::move(event));
}

void reset_drag() {
  if (g_host->drag.leave_source != 0) g_source_remove(g_host->drag.leave_source);
  g_host->drag = DragState{};
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  if (g_host == nullptr || !is_ours(context)) return FALSE;
  DragState& drag = g_host->drag;
  if (drag.leave_source != 0) {  // the pointer came back before the deferred leave went out
    g_source_remove(drag.leave_source);
    drag.leave_source = 0;
  }
  drag.x = x;
  drag.y = y;
  if (!drag.active) {
    drag.active = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);  // the enter event goes out with the paths
  } else if (drag.entered && !drag.dropping) {
    emit_drag(DragKind::Over);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean deferred_leave(gpointer) {
  if (g_host == nullptr) return G_SOURCE_REMOVE;
  g_host->drag.leave_source = 0;
  const bool was_entered = g_host->drag.entered;
  if (g_host->drag.active && !g_host->drag.dropping) {
    reset_drag();
    if (was_entered) emit_drag(DragKind::Leave);
  }
  return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (g_host == nullptr || !g_host->drag.active || !is_ours(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave right before every drop: wait a moment to see whether a drop follows.
  if (g_host->drag.leave_source == 0) g_host->drag.leave_source = g_timeout_add(50, deferred_leave, nullptr);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  if (g_host == nullptr || !is_ours(context)) return FALSE;
  DragState& drag = g_host->drag;
  if (drag.leave_source != 0) {
    g_source_remove(drag.leave_source);
    drag.leave_source = 0;
  }
  drag.active = true;
  drag.dropping = true;
  drag.x = x;
  drag.y = y;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                           guint, guint time, gpointer) {
  if (g_host == nullptr || !g_host->drag.active) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  const guchar* raw = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  if (raw != nullptr && length > 0) {
    paths = paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(raw), static_cast<size_t>(length)));
  }
  DragState& drag = g_host->drag;
  if (drag.dropping) {
    drag.x = x;
    drag.y = y;
    const bool dropped = !paths.empty();
    gtk_drag_finish(context, dropped, FALSE, time);
    emit_drag(dropped ? DragKind::Drop : DragKind::Cancelled, std::move(paths));
    reset_drag();
    return;
  }
  if (!drag.entered) {
    drag.entered = true;
    emit_drag(DragKind::Enter, std::move(paths));
  }
}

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
  g_host->drag = DragState{};
  if (g_host->handlers.on_destroyed) g_host->handlers.on_destroyed();
  if (g_host->loop_running) gtk_main_quit();
}

gboolean on_unix_signal(gpointer) {
  if (g_host != nullptr && g_host->handlers.on_terminate) g_host->handlers.on_terminate();
  return G_SOURCE_CONTINUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  base::append_log(base::kLogError, std::string("The web view's process ended (") +
                                        (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated") +
                                        "); reloading the interface");
  webkit_web_view_reload(view);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED && g_host != nullptr && g_host->handlers.on_page_committed) {
    g_host->handlers.on_page_committed();
  }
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

// --- menu ---------------------------------------------------------------------------------------------------------

guint keyval_for(const std::string& key) {
  if (key.size() == 1) {
    return gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(static_cast<unsigned char>(key[0]))));
  }
  return gdk_keyval_from_name(key.c_str());
}

std::string mnemonic_label(const std::string& label) {
  std::string out;
  for (const char c : label) {
    if (c == '&') out.push_back('_');
    else if (c == '_') out += "__";
    else out.push_back(c);
  }
  return out;
}

void on_menu_activate(GtkMenuItem* item, gpointer) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "rv-menu-id"));
  if (g_host != nullptr && id != nullptr && g_host->handlers.on_menu) g_host->handlers.on_menu(id);
}

void on_edit_activate(GtkMenuItem* item, gpointer) {
  const auto* command = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "rv-edit-command"));
  if (g_host != nullptr && g_host->view != nullptr && command != nullptr) {
    webkit_web_view_execute_editing_command(g_host->view, command);
  }
}

GtkWidget* build_item(const MenuItem& item, GtkAccelGroup* accel_group, std::string& error) {
  if (item.kind == MenuItemKind::Separator) return gtk_separator_menu_item_new();
  if (item.kind == MenuItemKind::Action) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    g_object_set_data_full(G_OBJECT(widget), "rv-menu-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(on_menu_activate), nullptr);
    if (!item.accelerator.empty()) {
      auto parsed = parse_accelerator(item.accelerator);
      const guint key = parsed ? keyval_for(parsed->key) : 0;
      if (!parsed || key == 0 || key == GDK_KEY_VoidSymbol) {
        error = "menu item " + item.id + ": unusable accelerator " + item.accelerator;
        g_object_ref_sink(widget);
        g_object_unref(widget);
        return nullptr;
      }
      guint modifiers = 0;
      if (parsed->ctrl) modifiers |= GDK_CONTROL_MASK;
      if (parsed->shift) modifiers |= GDK_SHIFT_MASK;
      if (parsed->alt) modifiers |= GDK_MOD1_MASK;
      gtk_widget_add_accelerator(widget, "activate", accel_group, key, static_cast<GdkModifierType>(modifiers),
                                 GTK_ACCEL_VISIBLE);
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    return widget;
  }
  // The standard edit items: the toolkit's usual shortcuts, acting on the page's focused content.
  const char* command = nullptr;
  guint key = 0;
  switch (item.kind) {
    case MenuItemKind::Cut: command = WEBKIT_EDITING_COMMAND_CUT; key = GDK_KEY_x; break;
    case MenuItemKind::Copy: command = WEBKIT_EDITING_COMMAND_COPY; key = GDK_KEY_c; break;
    case MenuItemKind::Paste: command = WEBKIT_EDITING_COMMAND_PASTE; key = GDK_KEY_v; break;
    default: command = WEBKIT_EDITING_COMMAND_SELECT_ALL; key = GDK_KEY_a; break;
  }
  GtkWidget* widget = gtk_menu_item_new_with_mnemonic(mnemonic_label(item.label).c_str());
  g_object_set_data(G_OBJECT(widget), "rv-edit-command", const_cast<char*>(command));
  g_signal_connect(widget, "activate", G_CALLBACK(on_edit_activate), nullptr);
  gtk_widget_add_accelerator(widget, "activate", accel_group, key, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
  return widget;
}

void set_icon(GtkWindow* window, const WebWindowConfig& config) {
  const size_t side = config.icon_size > 0 ? static_cast<size_t>(config.icon_size) : 0;
  if (side == 0 || config.icon_rgba.size() != side * side * 4) return;
  GBytes* pixels = g_bytes_new(config.icon_rgba.data(), config.icon_rgba.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, config.icon_size,
                                              config.icon_size, config.icon_size * 4);
  g_bytes_unref(pixels);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
}

void register_scheme_security(WebKitWebContext* context, const std::string& scheme) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace

// --- public ---------------------------------------------------------------------------------------------------------

base::Result<int> run_web_window(const WebWindowConfig& config, WebWindowHandlers handlers) {
  mark_ui_thread();
  if (!gtk_init_check(nullptr, nullptr)) return base::fail("cannot open the display");
  g_host = new Host{};
  g_host->config = config;
  g_host->handlers = std::move(handlers);

  WebKitWebContext* context = webkit_web_context_get_default();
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
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_host->window = window;
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  set_icon(GTK_WINDOW(window), config);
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
  gtk_box_pack_end(GTK_BOX(g_host->box), GTK_WIDGET(view), TRUE, TRUE, 0);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);

  g_unix_signal_add(SIGTERM, on_unix_signal, nullptr);
  g_unix_signal_add(SIGINT, on_unix_signal, nullptr);

  webkit_web_view_load_uri(view, config.start_url.c_str());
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

void evaluate_in_page(std::string script) {
  run_on_ui_thread([script = std::move(script)] {
    if (g_host == nullptr || g_host->view == nullptr) return;
    webkit_web_view_evaluate_javascript(g_host->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

base::Result<void> install_menu(const MenuBar& menu) {
  if (g_host == nullptr || g_host->window == nullptr) return base::fail("the window does not exist");
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& submenu : menu) {
    GtkWidget* top = gtk_menu_item_new_with_label(submenu.label.c_str());
    GtkWidget* items = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(items), g_host->accel_group);
    for (const auto& item : submenu.items) {
      std::string error;
      GtkWidget* widget = build_item(item, g_host->accel_group, error);
      if (widget == nullptr) {
        g_object_ref_sink(bar);
        g_object_unref(bar);
        return base::fail(error);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(items), widget);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_widget_set_sensitive(top, submenu.enabled);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  if (g_host->menu_bar != nullptr) gtk_widget_destroy(g_host->menu_bar);
  g_host->menu_bar = bar;
  gtk_box_pack_start(GTK_BOX(g_host->box), bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(g_host->box), bar, 0);
  gtk_widget_show_all(bar);
  return base::ok();
}

void set_window_title(const std::string& title) {
  if (g_host != nullptr && g_host->window != nullptr) gtk_window_set_title(GTK_WINDOW(g_host->window), title.c_str());
}

void request_window_close() {
  if (g_host != nullptr && g_host->window != nullptr && g_host->handlers.on_close_requested) {
    g_host->handlers.on_close_requested();
  }
}

void destroy_window() {
  if (g_host != nullptr && g_host->window != nullptr) gtk_widget_destroy(g_host->window);
}

void unminimize_window() {
  if (g_host != nullptr && g_host->window != nullptr) gtk_window_deiconify(GTK_WINDOW(g_host->window));
}

void focus_window() {
  if (g_host != nullptr && g_host->window != nullptr) gtk_window_present(GTK_WINDOW(g_host->window));
}

void present_window() {
  unminimize_window();
  focus_window();
}

void toggle_maximize_window() {
  if (g_host == nullptr || g_host->window == nullptr) return;
  if (gtk_window_is_maximized(GTK_WINDOW(g_host->window))) gtk_window_unmaximize(GTK_WINDOW(g_host->window));
  else gtk_window_maximize(GTK_WINDOW(g_host->window));
}

WindowState window_state() {
  WindowState state;
  if (g_host == nullptr || g_host->window == nullptr) return state;
  GtkWindow* window = GTK_WINDOW(g_host->window);
  state.exists = true;
  state.title = gtk_window_get_title(window) ?: "";
  GdkWindow* gdk_window = gtk_widget_get_window(g_host->window);
  const GdkWindowState flags = gdk_window != nullptr ? gdk_window_get_state(gdk_window) : GdkWindowState{};
  state.maximized = gtk_window_is_maximized(window);
  state.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
  state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  state.focused = gtk_window_is_active(window);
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
    state.inner_size = {gtk_widget_get_allocated_width(view) * scale, gtk_widget_get_allocated_height(view) * scale};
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

std::string current_page_uri() {
  if (g_host == nullptr || g_host->view == nullptr) return {};
  const char* uri = webkit_web_view_get_uri(g_host->view);
  return uri != nullptr ? uri : "";
}

void show_file_dialog(const FileDialogOptions& options,
                      std::function<void(std::optional<std::vector<std::string>> paths)> done) {
  GtkWindow* parent = g_host != nullptr && g_host->window != nullptr ? GTK_WINDOW(g_host->window) : nullptr;
  const GtkFileChooserAction action = options.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.title.empty() ? nullptr : options.title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple && !options.save);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const auto& filter : options.filters) {
    GtkFileFilter* file_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(file_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      // Patterns are case-sensitive: accept "mp4" and "MP4" alike.
      std::string pattern = "*.";
      for (const char c : extension) {
        const auto ch = static_cast<unsigned char>(c);
        if (std::isalpha(ch)) {
          pattern += '[';
          pattern += static_cast<char>(std::tolower(ch));
          pattern += static_cast<char>(std::toupper(ch));
          pattern += ']';
        } else {
          pattern += c;
        }
      }
      gtk_file_filter_add_pattern(file_filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, file_filter);
  }
  if (!options.default_path.empty()) {
    const std::filesystem::path path(options.default_path);
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else if (options.save) {
      if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
      }
      gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    } else if (std::filesystem::exists(path, ec)) {
      gtk_file_chooser_set_filename(chooser, path.c_str());
    }
  }
  auto* callback = new std::function<void(std::optional<std::vector<std::string>>)>(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                     auto* finish = static_cast<std::function<void(std::optional<std::vector<std::string>>)>*>(data);
                     std::optional<std::vector<std::string>> result;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       std::vector<std::string> paths;
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                       for (GSList* item = files; item != nullptr; item = item->next) {
                         paths.emplace_back(static_cast<char*>(item->data));
                       }
                       g_slist_free_full(files, g_free);
                       result = std::move(paths);
                     }
                     (*finish)(std::move(result));
                     delete finish;
                     g_object_unref(native);
                   }),
                   callback);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void show_message_dialog(const MessageDialogOptions& options, std::function<void(bool accepted)> done) {
  GtkWindow* parent = g_host != nullptr && g_host->window != nullptr ? GTK_WINDOW(g_host->window) : nullptr;
  const GtkMessageType type = options.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                              : options.kind == MessageKind::Error ? GTK_MESSAGE_ERROR
                              : options.buttons == MessageButtons::Ok ? GTK_MESSAGE_INFO
                                                                      : GTK_MESSAGE_QUESTION;
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             GTK_BUTTONS_NONE, "%s", options.message.c_str());
  if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  switch (options.buttons) {
    case MessageButtons::Ok:
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.empty() ? "_OK" : options.ok_label.c_str(),
                            GTK_RESPONSE_ACCEPT);
      break;
    case MessageButtons::OkCancel:
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label.empty() ? "_Cancel" : options.cancel_label.c_str(),
                            GTK_RESPONSE_REJECT);
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.empty() ? "_OK" : options.ok_label.c_str(),
                            GTK_RESPONSE_ACCEPT);
      break;
    case MessageButtons::YesNo:
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label.empty() ? "_No" : options.cancel_label.c_str(),
                            GTK_RESPONSE_REJECT);
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.empty() ? "_Yes" : options.ok_label.c_str(),
                            GTK_RESPONSE_ACCEPT);
      break;
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  auto* callback = new std::function<void(bool)>(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
                     auto* finish = static_cast<std::function<void(bool)>*>(data);
                     (*finish)(response == GTK_RESPONSE_ACCEPT);
                     delete finish;
                     gtk_widget_destroy(GTK_WIDGET(box));
                   }),
                   callback);
  gtk_widget_show(dialog);
}

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  size_t start = 0;
  while (start < uri_list.size()) {
    size_t end = uri_list.find('\n', start);
    if (end == std::string_view::npos) end = uri_list.size();
    std::string line(uri_list.substr(start, end - start));
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\0')) line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    gchar* path = g_filename_from_uri(line.c_str(), nullptr, nullptr);  // file:// only; others give null
    if (path != nullptr) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  return paths;
}

}  // namespace platform
