// The commands of rendering, captions and export, as one list for the application's command table.
#pragma once

#include "core/commands.h"

namespace render {

core::CommandList commands();

}  // namespace render
