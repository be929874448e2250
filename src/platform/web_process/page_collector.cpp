// Loaded by every web view process of the application (the web engine loads each shared library of the folder the
// application names: platform::kWebProcessExtensionsFolder beside the executable). It does one thing: when the
// application asks a page for it (kCollectPageGarbageMessage, page_collector.h), it runs a full, synchronous
// collection of the page's script heap, then hands the memory that this freed back to the system, and answers with a
// message of the same name once it is done. The web engine hands a page only the messages of the application's own
// process; any other name is left unhandled, and the engine answers the sender so.
#include <dlfcn.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "platform/web_process/page_collector.h"

// JavaScriptCore's full collection that runs before it returns, exported by the library without a header of its own
// (JSGarbageCollect of JSBase.h only asks for a collection some time later, when the engine sees fit).
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef context);

namespace {

// The engine's own release of memory, as it runs on a memory warning: its caches of resources (a closed project's
// pictures), of fonts and of style, its compiled code, and its allocators' free pages (the script heap's, and the C
// library's of every thread). WTF::MemoryPressureHandler::singleton() and its releaseMemory(Critical, Synchronous),
// as the engine's library exports them, without a header; looked up when first needed, as another engine version
// may not have them. Critical and Synchronous are enums of one byte; a member function takes its object first.
enum class Critical : bool { No, Yes };
enum class Synchronous : bool { No, Yes };
using Singleton = void* (*)();
using ReleaseMemory = void (*)(void* handler, Critical, Synchronous);

// Hands back what the collection freed. Critical, as the engine itself treats a warning for a page out of sight: the
// compiled code and the decoded pictures of what Home still shows go too, and are made again when next needed (the
// non-critical release left the page's process growing by about 3 MB with each project a person went through).
// Without the engine's release, the C library's free pages go back alone (the heaps of the media players' and the
// drawing's threads, which otherwise keep them for their next allocations).
void release_freed_memory() {
  static const auto singleton =
      reinterpret_cast<Singleton>(dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler9singletonEv"));
  static const auto release = reinterpret_cast<ReleaseMemory>(
      dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE"));
  if (singleton != nullptr && release != nullptr) release(singleton(), Critical::Yes, Synchronous::Yes);
  malloc_trim(0);
}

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
  release_freed_memory();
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
