// The shell facility operations a page may call once the window permissions allowed them (app/permissions.h),
// and the pieces of the bridge and start-up they share. GTK thread unless noted.
//
// Provided are the operations the interface calls and the window queries its tests read; every other permitted
// operation answers "{operation} is not available".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/json.h"
#include "platform/web_window.h"

namespace app {

// Runs `operation` ("window.set_title") with its arguments and answers through `reply`, at once or later
// (dialogs). A permitted operation that this build does not provide answers "{operation} is not available".
void run_facility(std::string_view operation, const model::JsonValue& args, const platform::PageReply& reply);

// Page listeners (bridge.cpp): the listener id, or an error for a name the bridge does not accept.
base::Result<model::JsonValue> listen_from_page(std::string event, std::string target, std::uint64_t handler);
void unlisten_from_page(std::string_view event, std::uint64_t id);

// The arguments the process was started with (for a restart).
const std::vector<std::string>& restart_arguments();

// Ends the application with `exit_code` after the exit clean-up; restarts it after the same clean-up
// (app.cpp).
void exit_application(int exit_code);
void restart_application();

}  // namespace app
