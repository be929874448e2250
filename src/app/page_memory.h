// The page's memory when a project closes. The web engine collects the page's script heap in full only now and then;
// until it does, the pictures, videos and frames of a closed project's screens stay in the page's process, and each
// project a person goes through adds to them. Once Home has come up after a project closed, the page asks for one
// full collection ("collect_page_garbage"), which the page's process runs at once (platform::collect_page_garbage),
// handing what it freed back to the system; the application's own process then hands back its heap's free memory.
// Any thread.
#pragma once

#include "base/result.h"
#include "core/commands.h"

namespace app {

// Asks the page's process for the collection and waits until it has collected (null), then releases this process's
// free heap memory; or fails with the reason the page's process did not collect (the window is gone, the page's process
// ended or did not answer). Blocks; never on the GTK thread.
base::Result<void> collect_page_garbage_and_wait();

// "collect_page_garbage" (asynchronous: the page goes on while its process collects).
core::CommandList page_memory_commands();

}  // namespace app
