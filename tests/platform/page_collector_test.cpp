#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/ui_thread.h"
#include "platform/web_process/page_collector.h"
#include "platform/web_window.h"
#include "support/checkout.h"
#include "support/proc_stat.h"
#include "support/test_web_window.h"

namespace {

// The page's garbage: 128 MB of arrays, each written to, that nothing reaches once the call returns.
constexpr int kGarbageMegabytes = 128;
constexpr std::string_view kMakeGarbage = R"JS(
  var arrays = [];
  for (var at = 0; at < number * 16; at++) arrays.push(new Uint8Array(65536).fill(1));
)JS";

// This process's web view process (its child running WebKitWebProcess), or 0.
std::uint32_t web_view_process() {
  std::ifstream children("/proc/" + std::to_string(::getpid()) + "/task/" + std::to_string(::getpid()) + "/children");
  for (std::uint32_t child = 0; children >> child;) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with("WebKitWebProc")) return child;
  }
  return 0;
}

// What the page's process answered, on the GTK thread: the name of its answer, or the error; and its anonymous
// memory with the page's garbage made, and once it has collected.
struct Answers {
  bool asked = false;
  std::optional<base::Result<std::string>> other_name;
  std::optional<base::Result<void>> collect;
  std::optional<long> with_garbage_kb;
  std::optional<long> collected_kb;
};
Answers g_answers;

// Once the page shows, it makes its garbage; then the page's process is sent a message of another name, answered
// after the page's call has run (the two go to the page's process in turn), then the collector's own.
void ask_once_shown() {
  if (g_answers.asked) return;
  g_answers.asked = true;
  platform::call_in_page(kMakeGarbage, kGarbageMegabytes, "");
  platform::run_on_ui_thread([] {  // after the call, which goes out from the GTK thread's queue
    platform::ask_page_process("reelvane.run-something-else", [](base::Result<std::string> answer) {
      g_answers.other_name = std::move(answer);
      g_answers.with_garbage_kb = testing_support::anonymous_kb(web_view_process());
      platform::collect_page_garbage([](base::Result<void> collected) {
        g_answers.collect = std::move(collected);
        g_answers.collected_kb = testing_support::anonymous_kb(web_view_process());
        platform::quit_web_window(0);
      });
    });
  });
}

// Needs a display and the web engine: ctest runs it under Xvfb (page_collector_under_xvfb), where it must pass.
TEST(PageCollector, ThePageProcessCollectsAndHandsBackWhatItFreedWhenAskedAndLeavesOtherMessagesUnhandled) {
  if (!testing_support::has_display()) GTEST_SKIP() << "no display here; covered by the page_collector_under_xvfb test";
  const testing_support::PrivateWebFolders folders;
  const std::filesystem::path extensions =
      std::filesystem::path(testing_support::binary_dir()) / platform::kWebProcessExtensionsFolder;
  ASSERT_TRUE(std::filesystem::is_regular_file(extensions / "reelvane-page-collector.so")) << extensions;

  platform::WebWindowConfig config = testing_support::test_window_config("Collector", "rvcollector");
  config.web_process_extensions_folder = extensions.string();
  platform::WebWindowHandlers handlers;
  handlers.serve_app = [](std::string_view) {
    platform::SchemeReply reply;
    reply.content_type = "text/html";
    reply.body = "<!doctype html><p>page</p><script>window.kept = new Array(1000).fill('x');</script>";
    return reply;
  };
  handlers.on_page_committed = ask_once_shown;
  testing_support::bound_window_run();

  auto ran = platform::run_web_window(config, std::move(handlers));
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(*ran, 0) << "the run did not come to its end; asked " << g_answers.asked;
  ASSERT_TRUE(g_answers.other_name.has_value());
  EXPECT_FALSE(*g_answers.other_name) << "answered " << g_answers.other_name->value();
  ASSERT_TRUE(g_answers.collect.has_value());
  EXPECT_TRUE(*g_answers.collect) << g_answers.collect->error();
  // The garbage's memory has gone back to the system by the time the page's process answers, not only to the
  // allocators of the page's process.
  ASSERT_TRUE(g_answers.with_garbage_kb && g_answers.collected_kb);
  ASSERT_GT(*g_answers.with_garbage_kb, kGarbageMegabytes * 1024);
  EXPECT_GT(*g_answers.with_garbage_kb - *g_answers.collected_kb, kGarbageMegabytes * 1024 / 2)
      << "with the garbage " << *g_answers.with_garbage_kb << " kB, collected " << *g_answers.collected_kb << " kB";
}

}  // namespace
