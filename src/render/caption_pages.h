// The built-in caption pages as the interface reaches them: the path of a style's page, the text of one file of
// the templates folder (the animation library a preview sends into a page), a page with a style filled in for a
// live preview (the overlay worker's substitution mode), and the font families installed on this system.
//
// Every file comes through the embedded script store (core::resolve_resource_path), which restores it under the
// unpacked scripts folder. Names from the interface are checked first: a style id or slug holds only lower-case
// letters, digits and "-", a resource name is one plain file name.
//
// Any thread; each call blocks until its file is read or its child process has ended.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/commands.h"

namespace render {

inline constexpr std::string_view kCaptionTemplatesResource = "scripts/hyperframes-captions-templates/";
inline constexpr std::string_view kOverlayWorkerResource = "scripts/hyperframes_captions.py";

// The page file of a built-in style id ("karaoke" -> .../karaoke.html). Error: "invalid resource name: {}" for
// an id that is not [a-z0-9-]+, else the resolver's text.
base::Result<std::string> caption_template_path(std::string_view style);
// The whole text of one file directly in the templates folder. Errors: "invalid resource name: {}" (empty, or
// holds "..", "/" or "\"), the resolver's text, "read {path} failed: {error}" (also for text that is not UTF-8).
base::Result<std::string> read_caption_template_resource(std::string_view relative);

// The overlay worker's argument list for a preview page (after the script path): "/dev/null" twice,
// "--substitute-only", then "--style" and `style`, or "--custom-template-path" and the user style's file.
std::vector<std::string> substitution_arguments(std::string_view style, const std::optional<std::string>& slug,
                                                const std::filesystem::path& templates_dir);
// The preview page of a built-in style or of a user style. Errors: the runtime-missing text, the resolver's
// text, the invalid-slug text, "Failed to substitute template: {}", "substitute failed: {worker's stderr}".
base::Result<std::string> substitute_caption_template_html(std::string_view style,
                                                           const std::optional<std::string>& slug);

// The Python text that lists the font families of this system's font folders as one JSON array on one line.
std::string_view font_detection_script();
// What list_system_fonts replies for a detection run that ended with `exit_ok` and printed `output`.
std::vector<std::string> font_list_from_detection(bool exit_ok, std::string_view output);
// Runs the detection with the runtime's Python (a run past kFontDetectionTimeLimit counts as failed). Errors:
// the runtime-missing text, "Failed to run font detection: {}".
base::Result<std::vector<std::string>> list_system_fonts();

// get_caption_template_path, read_caption_template_resource, substitute_caption_template_html, list_system_fonts.
core::CommandList caption_page_commands();

}  // namespace render
