/*
 * Turns the web engine's callback-style garbage collection into a call that blocks until the
 * answer is in. The request is posted to the UI thread, its callback fulfils a promise, and the
 * calling thread sleeps on the matching future before it trims this process's own heap. The wait
 * therefore has to happen on a thread other than the UI thread that delivers the answer.
 */
#include "app/page_memory.h"

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "base/log.h"
#include "platform/memory_info.h"
#include "platform/ui_thread.h"
#include "platform/web_window.h"

namespace app {

base::Result<void> collect_page_garbage_and_wait() {
  // Held by shared pointer because a promise cannot be copied, while both nested callbacks need to
  // keep it alive until the engine answers.
  auto answer = std::make_shared<std::promise<base::Result<void>>>();
  std::future<base::Result<void>> collected = answer->get_future();
  const auto asked = std::chrono::steady_clock::now();
  platform::run_on_ui_thread([answer] {
    platform::collect_page_garbage([answer](base::Result<void> result) { answer->set_value(std::move(result)); });
  });
  base::Result<void> result = collected.get();
  // What the closed project's screens held on this side (its replies, records and pictures) goes back too.
  platform::release_free_heap_memory();
  if (!result) {
    base::append_log(base::kLogWarn, "The page's process did not collect its garbage: " + result.error());
    return result;
  }
  const auto took_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
  base::append_log(base::kLogInfo, "The page's process collected its garbage (" + std::to_string(took_ms) + " ms)");
  return result;
}

core::CommandList page_memory_commands() {
  return {
      core::async_command("collect_page_garbage", [](const core::NoArgs&) { return collect_page_garbage_and_wait(); })};
}

}  // namespace app
