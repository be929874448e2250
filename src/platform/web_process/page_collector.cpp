// Loaded by every web view process of the application (the web engine loads each shared library of the folder the
// application names: platform::kWebProcessExtensionsFolder beside the executable). It does one thing: when the
// application asks a page for it (kCollectPageGarbageMessage, page_collector.h), it runs a full, synchronous
// collection of the page's script heap and answers with a message of the same name once it is done. The web engine
// hands a page only the messages of the application's own process; any other name is left unhandled, and the engine
// answers the sender so.
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "platform/web_process/page_collector.h"

// JavaScriptCore's full collection that runs before it returns, exported by the library without a header of its own
// (JSGarbageCollect of JSBase.h only asks for a collection some time later, when the engine sees fit).
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef context);

namespace {

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (name == nullptr || std::strcmp(name, platform::kCollectPageGarbageMessage) != 0) return FALSE;
  // The only calls of this engine version that give the page's context as JavaScriptCore's own C interface takes it.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSGlobalContextRef context = frame != nullptr ? webkit_frame_get_javascript_global_context(frame) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (context == nullptr) return FALSE;  // no page to collect: unanswered, and the application hears so
  JSSynchronousGarbageCollectForDebugging(context);
  webkit_user_message_send_reply(message, webkit_user_message_new(platform::kCollectPageGarbageMessage, nullptr));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
