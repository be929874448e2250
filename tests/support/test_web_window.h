// What the tests that open a real web window share: whether a display is there, the web view's stores in folders of
// the test's own, a window configuration named for the test, and a bound on a run that went wrong.
#pragma once

#include <glib.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "platform/web_window.h"
#include "support/temp_dir.h"

namespace testing_support {

inline bool has_display() { return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr; }

// The web view keeps its stores under the user's folders: while this lives, the test's own.
class PrivateWebFolders {
 public:
  PrivateWebFolders() {
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
  }

 private:
  TempDir home_;
};

// A window titled `title` whose page is served from the scheme `name` (its one host), with its relay world and
// message handler named after it.
inline platform::WebWindowConfig test_window_config(const std::string& title, const std::string& name) {
  platform::WebWindowConfig config;
  config.title = title;
  config.app_scheme = name;
  config.start_url = name + "://localhost/";
  config.relay_world = name + "-relay";
  config.message_handler = name;
  config.start_maximized = false;
  return config;
}

// Ends the window's run with exit code 2 after `seconds`: a bound for a run that went wrong, not a wait, as every
// step of such a test follows an event.
inline void bound_window_run(guint seconds = 300) {
  g_timeout_add_seconds(
      seconds,
      [](gpointer) -> gboolean {
        platform::quit_web_window(2);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace testing_support
