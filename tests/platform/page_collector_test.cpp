#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/web_process/page_collector.h"
#include "platform/web_window.h"
#include "support/checkout.h"
#include "support/test_web_window.h"

namespace {

// What the page's process answered, on the GTK thread: the name of its answer, or the error.
struct Answers {
  bool asked = false;
  std::optional<base::Result<std::string>> other_name;
  std::optional<base::Result<void>> collect;
};
Answers g_answers;

// Once the page shows, the page's process is sent a message of another name, then the collector's own.
void ask_once_shown() {
  if (g_answers.asked) return;
  g_answers.asked = true;
  platform::ask_page_process("reelvane.run-something-else", [](base::Result<std::string> answer) {
    g_answers.other_name = std::move(answer);
    platform::collect_page_garbage([](base::Result<void> collected) {
      g_answers.collect = std::move(collected);
      platform::quit_web_window(0);
    });
  });
}

// Needs a display and the web engine: ctest runs it under Xvfb (page_collector_under_xvfb), where it must pass.
TEST(PageCollector, ThePageProcessCollectsWhenAskedAndLeavesOtherMessagesUnhandled) {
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
}

}  // namespace
