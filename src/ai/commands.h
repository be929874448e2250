// The commands of clip analysis and the local AI engine, gathered for the application's command table.
// Any thread; normally called once at start-up.
#pragma once

#include "core/commands.h"

namespace ai {

core::CommandList commands();

}  // namespace ai
