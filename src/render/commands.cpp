/*
 * Joins the command lists of five modules into one: the caption template list is the base, and the
 * others are appended in a fixed order.
 */
#include "render/commands.h"

#include "render/caption_pages.h"
#include "render/caption_templates.h"
#include "render/clip_export.h"
#include "render/clip_render.h"
#include "render/full_edit.h"

namespace render {

core::CommandList commands() {
  core::CommandList list = caption_template_commands();
  // The loop keeps the returned list alive until it ends, so its elements can be moved out.
  for (auto& command : caption_page_commands()) list.push_back(std::move(command));
  for (auto& command : clip_render_commands()) list.push_back(std::move(command));
  for (auto& command : clip_export_commands()) list.push_back(std::move(command));
  for (auto& command : full_edit_commands()) list.push_back(std::move(command));
  return list;
}

}  // namespace render
