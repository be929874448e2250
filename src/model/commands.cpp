/*
 * Wires load_last_render to the dispatcher as a synchronous command that ignores its arguments and
 * answers the record as JSON or its error, then registers the edit data commands.
 */
#include "model/commands.h"

#include "core/commands.h"
#include "model/edit_data.h"
#include "model/last_render.h"

namespace model {

void register_commands() {
  core::register_command("load_last_render", core::CommandMode::Sync,
                         [](const core::CommandArgs&) -> core::Result<JsonValue> {
                           auto reply = load_last_render();
                           if (!reply.ok()) return std::move(reply).take_error();
                           return to_json_value(*reply);
                         });
  register_edit_data_commands();
}

}  // namespace model
