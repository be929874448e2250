// The interface's commands of sign-in, the account service, connected accounts and publishing.
#pragma once

#include "core/commands.h"

namespace accounts {

core::CommandList commands();

}  // namespace accounts
