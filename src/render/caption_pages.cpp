/*
 * Turns requests from the interface into page paths, file texts, filled-in pages and font names. A
 * name is checked before it is joined to a resource path or to the folder of user styles. The two
 * Python jobs share one shape: find the runtime's Python, build a hidden command, capture its
 * output and turn a failed start into an error. They differ on a bad exit: the page job reports
 * it, while the font job falls back to a short fixed list. Nothing is kept between calls.
 */
#include "render/caption_pages.h"

#include <fmt/format.h>

#include "base/text.h"
#include "base/unicode.h"
#include "core/runtime_tools.h"
#include "core/script_store.h"
#include "model/json_store.h"
#include "model/record.h"
#include "render/caption_templates.h"
#include "render/timed_run.h"

namespace render {
namespace fs = std::filesystem;

namespace {

// Each font file has to be opened within this time. A run that is cut off gives the fallback names
// of font_list_from_detection, not an error.
constexpr std::chrono::seconds kFontDetectionTimeLimit{60};

std::string invalid_resource_text(std::string_view name) { return fmt::format("invalid resource name: {}", name); }

// The detection: Pillow names each .ttf/.otf file of the system's font folders (searched to the bottom, as
// fonts sit in sub-folders here); one family once; sorted by code point; printed as one JSON array. A font that
// cannot be opened is skipped; when Pillow is missing or no folder can be listed, the script fails.
constexpr std::string_view kFontDetectionScript = R"PY(import json, os, sys
from PIL import ImageFont
home = os.path.expanduser("~")
data = os.environ.get("XDG_DATA_HOME") or os.path.join(home, ".local", "share")
folders = ["/usr/share/fonts", "/usr/local/share/fonts", os.path.join(data, "fonts"), os.path.join(home, ".fonts")]
names, listed = set(), False
for folder in folders:
    if not os.path.isdir(folder):
        continue
    listed = True
    for root, _, files in os.walk(folder):
        for entry in files:
            if not entry.lower().endswith((".ttf", ".otf")):
                continue
            try:
                name = ImageFont.truetype(os.path.join(root, entry), 20).getname()[0]
            except Exception:
                continue
            if name and not name.startswith((".", "@")):
                names.add(name)
if not listed:
    sys.exit("no font folder found")
print(json.dumps(sorted(names)))
)PY";

}  // namespace

base::Result<std::string> caption_template_path(std::string_view style) {
  // The check comes before the join, so the id can't add a folder or an extension: "karaoke"
  // passes, "../karaoke" and "karaoke.html" fail.
  if (!is_valid_template_slug(style)) return base::fail(invalid_resource_text(style));
  auto path = core::resolve_resource_path(fmt::format("{}{}.html", kCaptionTemplatesResource, style));
  if (!path.ok()) return std::move(path).take_error();
  // Linux file names may hold bytes that are not UTF-8, but the reply is text, hence the lossy
  // conversion.
  return base::utf8_lossy(path.value().string());
}

base::Result<std::string> read_caption_template_resource(std::string_view relative) {
  // The search for ".." matches anywhere in the name, so "a..b.js" is refused too, though it names
  // no parent folder.
  if (relative.empty() || relative.find("..") != std::string_view::npos ||
      relative.find_first_of("/\\") != std::string_view::npos) {
    return base::fail(invalid_resource_text(relative));
  }
  auto path = core::resolve_resource_path(fmt::format("{}{}", kCaptionTemplatesResource, relative));
  if (!path.ok()) return std::move(path).take_error();
  auto text = model::read_text_file(path.value());
  if (!text.ok()) return base::fail(fmt::format("read {} failed: {}", path.value().string(), text.error()));
  return text;
}

std::vector<std::string> substitution_arguments(std::string_view style, const std::optional<std::string>& slug,
                                                const fs::path& templates_dir) {
  std::vector<std::string> args{"/dev/null", "/dev/null", "--substitute-only"};
  // A slug wins over the style: with the slug "my-look" the list ends in "--custom-template-path"
  // and templates_dir/my-look.json, and `style` is not used. The slug is joined as it is, so the
  // caller must have checked it.
  if (slug) {
    args.insert(args.end(), {"--custom-template-path", (templates_dir / (*slug + ".json")).string()});
  } else {
    args.insert(args.end(), {"--style", std::string(style)});
  }
  return args;
}

base::Result<std::string> substitute_caption_template_html(std::string_view style,
                                                           const std::optional<std::string>& slug) {
  const auto python = core::find_python();
  if (!python) return base::fail(std::string(core::kLocalRuntimeIncomplete));
  auto script = core::resolve_resource_path(kOverlayWorkerResource);
  if (!script.ok()) return std::move(script).take_error();
  // Must come before substitution_arguments, which builds a file path from the slug. A slug that
  // is present but empty fails here; it does not mean "use the style".
  if (slug && !is_valid_template_slug(*slug)) return base::fail(invalid_slug_text(*slug));
  core::Command command = core::hidden_command(*python);
  command.arg(script.value().string()).args(substitution_arguments(style, slug, caption_templates_dir()));
  auto run = core::run_captured(std::move(command));
  // Two failures are kept apart: here the worker could not be run, below it ran and ended badly,
  // and then its own error output tells why.
  if (!run.ok()) return base::fail(fmt::format("Failed to substitute template: {}", run.error()));
  if (!run.value().status.success()) return base::fail(fmt::format("substitute failed: {}", run.value().stderr_text));
  return std::move(run.value().stdout_text);
}

std::string_view font_detection_script() { return kFontDetectionScript; }

// A failed run gives three names, a good run whose output is not a JSON array of strings gives
// two, and a readable array is taken as it is, so "[]" gives an empty list.
std::vector<std::string> font_list_from_detection(bool exit_ok, std::string_view output) {
  if (!exit_ok) return {"Impact", "Arial", "Arial Black"};
  const std::string_view trimmed = base::trim_unicode_whitespace(output);
  auto names = model::read_json<std::vector<std::string>>(trimmed);
  if (!names.ok()) return {"Impact", "Arial"};
  return std::move(names).value();
}

base::Result<std::vector<std::string>> list_system_fonts() {
  const auto python = core::find_python();
  if (!python) return base::fail(std::string(core::kLocalRuntimeIncomplete));
  core::Command command = core::hidden_command(*python);
  command.args({"-c", font_detection_script()});
  auto run = run_with_time_limit(std::move(command), kFontDetectionTimeLimit, Capture::Both);
  if (!run.ok()) return base::fail(fmt::format("Failed to run font detection: {}", run.error()));
  // `status` may be empty, so it is tested before it is read; a run without a status counts as
  // failed.
  const bool exit_ok = run.value().status && run.value().status->success();
  return font_list_from_detection(exit_ok, run.value().stdout_text);
}

namespace {

struct StyleArgs {
  std::string style;
  static constexpr std::string_view kRecordName = "StyleArgs";
  static constexpr auto json_fields() { return std::tuple{model::field("style", &StyleArgs::style)}; }
};

struct ResourceArgs {
  std::string relative;
  static constexpr std::string_view kRecordName = "ResourceArgs";
  static constexpr auto json_fields() { return std::tuple{model::field("relative", &ResourceArgs::relative)}; }
};

struct SubstituteArgs {
  std::string style;
  std::optional<std::string> custom_template_slug;
  static constexpr std::string_view kRecordName = "SubstituteArgs";
  static constexpr auto json_fields() {
    return std::tuple{model::field("style", &SubstituteArgs::style),
                      model::field("customTemplateSlug", &SubstituteArgs::custom_template_slug)};
  }
};

}  // namespace

core::CommandList caption_page_commands() {
  using core::async_command;
  // async_command is used for all four, as they read files or wait for a child process, which for
  // the fonts can take up to kFontDetectionTimeLimit.
  return {
      async_command<StyleArgs>("get_caption_template_path",
                               [](const StyleArgs& args) { return caption_template_path(args.style); }),
      async_command<ResourceArgs>(
          "read_caption_template_resource",
          [](const ResourceArgs& args) { return read_caption_template_resource(args.relative); }),
      async_command<SubstituteArgs>("substitute_caption_template_html",
                                    [](const SubstituteArgs& args) {
                                      return substitute_caption_template_html(args.style, args.custom_template_slug);
                                    }),
      async_command("list_system_fonts", [](const core::NoArgs&) { return list_system_fonts(); }),
  };
}

}  // namespace render
