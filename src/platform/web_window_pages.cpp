#include "platform/web_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "platform/opener.h"
#include "platform/ui_thread.h"
#include "platform/web_window_internal.h"

namespace platform {
namespace window_host {

// --- the call channel ---------------------------------------------------------------------------------------------

// A string as its UTF-8 bytes, whole (a NUL does not end it); "" when the value is no string.
std::string string_bytes(JSCValue* value) {
  std::string result;
  if (!jsc_value_is_string(value)) return result;
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  if (data != nullptr) result.assign(data, size);
  g_bytes_unref(bytes);
  return result;
}

// The relay's message: "1" (top frame) or "0", the frame's address, a line feed, then the page's "{id}:{call}".
// Fills `call` and `reply_head` ("{id}:"); false for any other shape.
bool read_relay_message(std::string message, PageCall& call, std::string& reply_head) {
  constexpr size_t kLongestId = 16;
  if (message.empty() || (message[0] != '0' && message[0] != '1')) return false;
  const size_t line_end = message.find('\n');
  if (line_end == std::string::npos) return false;
  const size_t id_end = message.find(':', line_end + 1);
  if (id_end == std::string::npos || id_end == line_end + 1 || id_end - line_end - 1 > kLongestId) return false;
  for (size_t at = line_end + 1; at < id_end; ++at) {
    if (message[at] < '0' || message[at] > '9') return false;
  }
  call.top_frame = message[0] == '1';
  call.frame_url = message.substr(1, line_end - 1);
  reply_head = message.substr(line_end + 1, id_end - line_end);
  message.erase(0, id_end + 1);
  call.call_json = std::move(message);
  return true;
}

// --- replies to the relay ---------------------------------------------------------------------------------------

// The JavaScript context that answers are built in. WebKit hands every message's value in one context that it
// shares among messages and drops once no message has used it for a while (ten seconds in the WebKit this runs
// on), making a new one for the next message. An answer must be a value of the context WebKit holds when the answer
// is sent: WebKit reads the answer through that context, and a value of any other context (our own, or one WebKit
// has already dropped) corrupts the strings of both, which crashed the application when the context was later torn
// down (seen after an answer that came several seconds after its call, during an export).
//
// So the context of the latest message is kept, with the time it was last seen in use. An answer sent within
// kFreshFor of that uses it: WebKit cannot have dropped it since (it drops a context only after a longer idle
// time, and only on this thread). A later answer first asks the page for a value (a script evaluation, whose
// result WebKit hands in its current context, making one if need be) and is built in that value's context.
// Answers that come while that question is out wait for it, in order.
constexpr gint64 kFreshForMicroseconds = 2 * G_USEC_PER_SEC;

struct AnswerContext {
  JSCContext* context = nullptr;                          // GTK thread only; one reference held
  gint64 seen_at = 0;                                     // g_get_monotonic_time() of its last known use
  bool renewing = false;                                  // a script evaluation is out for the current context
  std::vector<std::function<void(JSCContext*)>> waiting;  // answers waiting for it
};
AnswerContext& answer_context() {
  static auto* state = new AnswerContext();  // never destroyed: answers may come until the process ends
  return *state;
}

// Notes `context` as WebKit's current one. A context that was replaced is let go from the main loop, not from
// within WebKit's handling of the message that brought the new one.
void note_answer_context(JSCContext* context) {
  AnswerContext& state = answer_context();
  state.seen_at = g_get_monotonic_time();
  if (context == state.context) return;
  JSCContext* previous = state.context;
  state.context = JSC_CONTEXT(g_object_ref(context));
  if (previous != nullptr) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          g_object_unref(data);
          return G_SOURCE_REMOVE;
        },
        previous, nullptr);
  }
}

void on_context_renewed(GObject* view, GAsyncResult* result, gpointer) {
  AnswerContext& state = answer_context();
  state.renewing = false;
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  JSCContext* context = nullptr;
  if (value != nullptr) {
    note_answer_context(jsc_value_get_context(value));
    context = state.context;
  } else {
    base::append_log(base::kLogWarn, std::string("Page call answers could not reach the page: ") +
                                         (error != nullptr ? error->message : "no value"));
  }
  if (error != nullptr) g_error_free(error);
  auto waiting = std::move(state.waiting);
  state.waiting.clear();
  for (auto& answer : waiting) answer(context);
  if (value != nullptr) g_object_unref(value);
}

// Runs `answer` on the GTK thread with WebKit's current context, or with nullptr when the page cannot be reached
// (no page, or it is being replaced).
void with_answer_context(std::function<void(JSCContext*)> answer) {
  AnswerContext& state = answer_context();
  if (!state.renewing && state.context != nullptr && g_get_monotonic_time() - state.seen_at < kFreshForMicroseconds) {
    answer(state.context);
    return;
  }
  state.waiting.push_back(std::move(answer));
  if (state.renewing) return;
  if (g_host == nullptr || g_host->view == nullptr) {
    auto waiting = std::move(state.waiting);
    state.waiting.clear();
    for (auto& each : waiting) each(nullptr);
    return;
  }
  state.renewing = true;
  webkit_web_view_evaluate_javascript(g_host->view, "0", -1, nullptr, nullptr, nullptr, on_context_renewed, nullptr);
}

// Owns one pending reply. Answered exactly once; a reply that nobody answered is rejected when dropped.
class ReplySlot {
 public:
  explicit ReplySlot(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
  ~ReplySlot() {
    if (!answered_.exchange(true))
      send(reply_, head_, '0', "the call was dropped without an answer");
    else
      release(reply_);
  }
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;

  // The call's "{id}:", which every reply starts with; set once, before the slot is shared.
  void set_head(std::string head) { head_ = std::move(head); }

  // `tag`: '1' a JSON text, '2' a value that is one string, as it stands, '0' an error text.
  void answer(char tag, std::string text) {
    if (answered_.exchange(true)) return;
    WebKitScriptMessageReply* reply = reply_;
    reply_ = nullptr;
    send(reply, head_, tag, std::move(text));
  }

 private:
  // The page gets one text: "{id}:", the tag, then the text. It is made whole (valid UTF-8, NUL characters kept)
  // before it goes to the GTK thread, which only wraps it. A big text is moved up in its own buffer when that has
  // room, rather than copied into a fresh one.
  static void send(WebKitScriptMessageReply* reply, const std::string& head, char tag, std::string text) {
    if (reply == nullptr) return;
    std::string wire = base::is_valid_utf8(text) ? std::move(text) : base::utf8_lossy(text);
    std::string prefix = head;
    prefix.push_back(tag);
    wire.insert(0, prefix);
    auto deliver = [reply, wire = std::move(wire)]() mutable {
      with_answer_context([reply, wire = std::move(wire)](JSCContext* context) {
        if (context == nullptr) {
          webkit_script_message_reply_return_error_message(reply, "the page went away before the answer came");
        } else {
          GBytes* bytes = g_bytes_new_static(wire.data(), wire.size());
          JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
          g_bytes_unref(bytes);
          webkit_script_message_reply_return_value(reply, value);
          g_object_unref(value);
        }
        release(reply);
      });
    };
    if (is_ui_thread())
      deliver();
    else
      run_on_ui_thread(std::move(deliver));
  }
  static void release(WebKitScriptMessageReply* reply) {
    if (reply == nullptr) return;
    if (is_ui_thread())
      webkit_script_message_reply_unref(reply);
    else
      run_on_ui_thread([reply] { webkit_script_message_reply_unref(reply); });
  }

  std::atomic<bool> answered_{false};
  WebKitScriptMessageReply* reply_;
  std::string head_;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  note_answer_context(jsc_value_get_context(value));
  auto slot = std::make_shared<ReplySlot>(reply);
  PageCall call;
  std::string head;
  if (g_host == nullptr || !g_host->handlers.on_call || !read_relay_message(string_bytes(value), call, head)) {
    slot->answer('0', "malformed call");
    return TRUE;
  }
  slot->set_head(std::move(head));
  call.reply_with_string = [slot](std::string text) { slot->answer('2', std::move(text)); };
  g_host->handlers.on_call(std::move(call),
                           [slot](bool ok, std::string text) { slot->answer(ok ? '1' : '0', std::move(text)); });
  return TRUE;
}

// The bare round trips used by the benchmark: answers at once with nothing; for a number N, with a text of N bytes;
// for a path, with the text of that file (a text of an answer's size, or the very text of an answer, posted raw,
// without the bridge). Registered only for automation.
gboolean on_echo_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCContext* context = jsc_value_get_context(value);
  JSCValue* answer = nullptr;
  if (jsc_value_is_number(value)) {
    const double size = jsc_value_to_double(value);
    const std::string text(size > 0 && size < (1 << 30) ? static_cast<size_t>(size) : 0, 'x');
    answer = jsc_value_new_string(context, text.c_str());
  } else if (jsc_value_is_string(value)) {
    gchar* path = jsc_value_to_string(value);
    gchar* contents = nullptr;
    gsize size = 0;
    if (g_file_get_contents(path, &contents, &size, nullptr)) {
      GBytes* bytes = g_bytes_new_take(contents, size);
      answer = jsc_value_new_string_from_bytes(context, bytes);
      g_bytes_unref(bytes);
    } else {
      answer = jsc_value_new_null(context);
    }
    g_free(path);
  } else {
    answer = jsc_value_new_null(context);
  }
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// --- schemes ----------------------------------------------------------------------------------------------------

void finish_with(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body,
                 const std::vector<std::pair<std::string, std::string>>& headers) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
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
  if (g_host == nullptr || !g_host->handlers.serve_app ||
      host_of(webkit_uri_scheme_request_get_uri(request)) != "localhost") {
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
    if (auto opened = open_url(uri); !opened)
      base::append_log(base::kLogWarn, "Opening a link failed: " + opened.error());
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

}  // namespace window_host

using namespace window_host;

void call_in_page(std::string_view body, double number, std::string text) {
  call_in_page(body, number, std::move(text), nullptr);
}

void call_in_page(std::string_view body, double number, std::string text, std::function<void()> ran) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    text = valid;
    g_free(valid);
  }
  run_on_ui_thread([body = std::string(body), number, text = std::move(text), ran = std::move(ran)]() mutable {
    if (g_host == nullptr || g_host->view == nullptr) {
      if (ran) ran();
      return;
    }
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "number", g_variant_new_double(number));
    g_variant_builder_add(&arguments, "{sv}", "text", g_variant_new_string(text.c_str()));
    GAsyncReadyCallback finished = nullptr;
    gpointer data = nullptr;
    if (ran) {
      finished = +[](GObject* view, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<std::function<void()>> ran(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        if (JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
          g_object_unref(value);
        if (error != nullptr) g_error_free(error);
        (*ran)();
      };
      data = new std::function<void()>(std::move(ran));
    }
    webkit_web_view_call_async_javascript_function(g_host->view, body.data(), static_cast<gssize>(body.size()),
                                                   g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
                                                   finished, data);
  });
}

std::string current_page_uri() {
  if (g_host == nullptr || g_host->view == nullptr) return {};
  const char* uri = webkit_web_view_get_uri(g_host->view);
  return uri != nullptr ? uri : "";
}

}  // namespace platform
