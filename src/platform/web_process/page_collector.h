// What the application and its web view processes agree on for the page collector (page_collector.cpp, a shared
// library the web engine loads into each of its page processes): the folder it lies in, beside the executable, and
// the name of the one message it answers. Constants only; any thread.
#pragma once

namespace platform {

// The folder, relative to the executable's, whose shared libraries every web view process of the application loads.
// It is the application's own: the build and an installation put it beside the executable, in the runtime folder.
inline constexpr const char* kWebProcessExtensionsFolder = "runtime/web-process";

// Asks the page's process for a full collection of the page's script heap; answered with the same name once done.
inline constexpr const char* kCollectPageGarbageMessage = "reelvane.collect-page-garbage";

}  // namespace platform
