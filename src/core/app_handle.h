// The application handle that the shell gives command bodies: how a body reaches the window it serves.
// One process-wide instance, created by app::run_app; any thread may read it.
#pragma once

#include <string>

namespace core {

struct AppHandle {
  std::string window_label = "main";  // the only window
};

}  // namespace core
