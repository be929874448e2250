/*
 * Keeps the user's caption styles as one JSON file per style, named by its slug. A command builds
 * a short-lived CaptionTemplateStore and calls one method on it. save and import_from both settle
 * on a slug and then hand over to write, which stamps the record and writes the file, but they
 * treat a taken name differently: save refuses it or updates the style, import_from looks for a
 * free one. get, remove and export_to check the slug before they form a path from it, as path_of
 * does not. The store caches nothing, so the files on disk are the only state.
 */
#include "render/caption_templates.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/atomic_write.h"
#include "base/file_read.h"
#include "base/text.h"
#include "base/unicode.h"
#include "model/json_store.h"
#include "platform/folders.h"

namespace render {
namespace fs = std::filesystem;

namespace {

// save refuses these as slugs. The number in the type must follow the list: too small does not
// compile, too large leaves empty entries at the end.
constexpr std::array<std::string_view, 13> kBuiltInStyleIds = {"ruvel",
                                                               "pod-p",
                                                               "grallo",
                                                               "karaoke",
                                                               "popline",
                                                               "deep-diver",
                                                               "neon-coast",
                                                               "neon-coast-pop",
                                                               "neon-coast-glow",
                                                               "seamless-bounce",
                                                               "neon-coast-comic",
                                                               "neon-coast-comic-pop",
                                                               "neon-coast-comic-glow"};
constexpr std::string_view kImportedFallbackSlug = "imported-template";

// Looks at the entry itself, not through a link, so a link whose target is gone still counts as a
// taken name. An entry whose status cannot be read counts as absent.
bool exists_at(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

std::int64_t system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

base::Result<CustomTemplate> read_style(const fs::path& path, std::string_view read_label,
                                        std::string_view parse_label) {
  auto text = model::read_text_file(path);
  if (!text.ok()) return base::fail(fmt::format("{}{}", read_label, text.error()));
  auto style = model::read_json<CustomTemplate>(text.value());
  if (!style.ok()) return base::fail(fmt::format("{}{}", parse_label, style.error()));
  return style;
}

}  // namespace

std::string invalid_slug_text(std::string_view slug) {
  return fmt::format("Invalid template slug \"{}\": use only lower-case letters, digits and \"-\".", slug);
}

fs::path caption_templates_dir() {
  const fs::path base = platform::local_data_dir().value_or(fs::path("."));
  return base / "reelvane" / "caption-templates";
}

// Keeps ASCII letters, in lower case, and digits; whatever lies between them becomes one "-".
// "Café Olé 2" gives "caf-ol-2": the é and the space set dash_pending, and the dash is written
// only when the O follows. A name without such characters gives an empty slug, which callers must
// handle.
std::string slugify_template_name(std::string_view name) {
  std::string slug;
  bool dash_pending = false;
  for (std::size_t i = 0; i < name.size();) {
    const auto step = base::utf8_step(reinterpret_cast<const unsigned char*>(name.data()) + i,
                                      reinterpret_cast<const unsigned char*>(name.data()) + name.size());
    const char c = name[i];
    const bool ascii_alnum =
        step.length == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    if (ascii_alnum) {
      if (dash_pending) slug += '-';
      dash_pending = false;
      slug += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (!slug.empty()) {
      dash_pending = true;  // a run becomes one dash, and only between kept characters
    }
    // A step of 0 would repeat the loop at the same place without end, so it moves one byte.
    i += step.length == 0 ? 1 : step.length;
  }
  return slug;
}

// With no dot and no slash allowed, a slug that passes names a file directly in the folder. Dashes
// may stand anywhere, so "-" and "a--b" pass.
bool is_valid_template_slug(std::string_view slug) {
  if (slug.empty() || slug.size() > kMaxSlugBytes) return false;
  return std::all_of(slug.begin(), slug.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

CaptionTemplateStore::CaptionTemplateStore(fs::path folder, std::function<std::int64_t()> now)
    : folder_(std::move(folder)), now_(now ? std::move(now) : std::function<std::int64_t()>(system_now)) {}

fs::path CaptionTemplateStore::path_of(std::string_view slug) const { return folder_ / (std::string(slug) + ".json"); }

std::vector<CustomTemplate> CaptionTemplateStore::list() const {
  std::vector<CustomTemplate> styles;
  std::error_code error;
  fs::directory_iterator entries(folder_, error);
  if (error) return styles;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path path = it->path();
    if (path.extension() != ".json") continue;
    // A file that cannot be read or parsed is left out and does not spoil the rest of the list.
    auto style = read_style(path, "", "");
    if (style.ok()) styles.push_back(std::move(style).value());
  }
  // Newest change first; styles saved in the same second keep the order in which the folder gave
  // them.
  std::stable_sort(styles.begin(), styles.end(),
                   [](const CustomTemplate& a, const CustomTemplate& b) { return a.updated_at > b.updated_at; });
  return styles;
}

base::Result<CustomTemplate> CaptionTemplateStore::get(std::string_view slug) const {
  if (!is_valid_template_slug(slug)) return base::fail(invalid_slug_text(slug));
  const fs::path path = path_of(slug);
  if (!exists_at(path)) return base::fail(fmt::format("Template not found: {}", slug));
  return read_style(path, "read template: ", "parse template: ");
}

// Neither checks the slug nor looks for an existing file; that is the callers' part. created_at is
// set only when it is 0, so it survives later saves that send it back, while updated_at is set
// each time. At 1000 a new style gets 1000 and 1000; saved again at 1060 it holds 1000 and 1060.
// The returned record carries the slug and stamps as written.
base::Result<CustomTemplate> CaptionTemplateStore::write(CustomTemplate style) const {
  const std::int64_t now = now_();
  if (style.created_at == 0) style.created_at = now;
  style.updated_at = now;
  if (style.version == 0) style.version = 1;
  std::error_code error;
  fs::create_directories(folder_, error);
  if (error) return base::fail(fmt::format("create templates dir: {}", base::os_error_text(error)));
  auto text = model::write_json(style, model::JsonStyle::Pretty);
  if (!text.ok()) return base::fail(fmt::format("serialize: {}", text.error()));
  auto written = model::write_text_atomic(path_of(style.slug), text.value());
  if (!written.ok()) return base::fail(fmt::format("write template: {}", written.error()));
  return style;
}

base::Result<CustomTemplate> CaptionTemplateStore::save(CustomTemplate style) const {
  if (base::is_blank(style.name)) return base::fail("Template name can't be empty.");
  if (base::is_blank(style.base_template)) return base::fail("Base template is required.");
  std::error_code error;
  fs::create_directories(folder_, error);
  if (error) return base::fail(fmt::format("create templates dir: {}", base::os_error_text(error)));
  const bool slug_sent = !base::is_blank(style.slug);
  // A sent slug that also passes the check below holds no whitespace, so `update` is true for it,
  // and the save replaces the file of that name or creates it. Only a slug made from the name can
  // meet the refusal of a taken name.
  const bool update = slug_sent && base::trim_unicode_whitespace(style.slug) == style.slug;
  if (!slug_sent) {
    style.slug = slugify_template_name(style.name);
    if (style.slug.empty()) return base::fail("Template name must contain at least one alphanumeric character.");
  } else if (!is_valid_template_slug(style.slug)) {
    return base::fail(invalid_slug_text(style.slug));
  }
  // Applies to made and sent slugs alike: the name "Neon Coast!" becomes "neon-coast" and is
  // refused.
  if (std::find(kBuiltInStyleIds.begin(), kBuiltInStyleIds.end(), style.slug) != kBuiltInStyleIds.end()) {
    return base::fail(
        fmt::format("\"{}\" is the name of a built-in caption style. Pick a different name.", style.name));
  }
  // Different names can share a slug: with "My Look" stored, "my look!" also gives my-look and
  // would overwrite it without this test.
  if (!update && exists_at(path_of(style.slug))) {
    return base::fail(fmt::format(
        "A caption style named \"{}\" already exists. Pick a different name or delete the existing one first.",
        style.name));
  }
  return write(std::move(style));
}

base::Result<void> CaptionTemplateStore::remove(std::string_view slug) const {
  if (!is_valid_template_slug(slug)) return base::fail(invalid_slug_text(slug));
  const fs::path path = path_of(slug);
  // A style that is already gone is a success, so a delete may be repeated; get and export_to
  // report it as an error.
  if (!exists_at(path)) return base::ok();
  std::error_code error;
  fs::remove(path, error);
  if (error) return base::fail(fmt::format("delete template: {}", base::os_error_text(error)));
  return base::ok();
}

base::Result<void> CaptionTemplateStore::export_to(std::string_view slug, const fs::path& destination) const {
  if (!is_valid_template_slug(slug)) return base::fail(invalid_slug_text(slug));
  const fs::path path = path_of(slug);
  if (!exists_at(path)) return base::fail(fmt::format("Template not found: {}", slug));
  // Read in full before the destination is opened, since O_TRUNC empties it at once: a failed read
  // leaves the user's old file as it was, and an export onto the style's own file still has its
  // text. The bytes are not parsed.
  auto text = base::read_regular_file(path, base::kJsonFileSizeLimit);
  if (!text) return base::fail(fmt::format("copy to {}: {}", destination.string(), text.error()));
  // Written as a plain create would write it: a new file gets 0666 less the umask and a replaced file keeps its
  // mode (a copy would carry the store's private 0600 to the user's file).
  const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  const auto failed = [&destination](int code) {
    return base::fail(fmt::format("copy to {}: {}", destination.string(), base::os_error_text(code)));
  };
  if (fd < 0) return failed(errno);
  if (const int code = base::write_all_or_errno(fd, *text); code != 0) {
    ::close(fd);
    return failed(code);
  }
  // close can be the first call to report a failed write, for instance on a network file system.
  // The descriptor is not closed again.
  if (::close(fd) != 0) return failed(errno);
  return base::ok();
}

base::Result<CustomTemplate> CaptionTemplateStore::import_from(const fs::path& source) const {
  auto text = model::read_text_file(source);
  if (!text.ok()) return base::fail(fmt::format("read {}: {}", source.string(), text.error()));
  auto parsed = model::read_json<CustomTemplate>(text.value());
  if (!parsed.ok()) return base::fail(fmt::format("parse imported file: {}", parsed.error()));
  CustomTemplate style = std::move(parsed).value();
  // The file's own slug when it is a valid one; a slug that is not (it could name a path) is made into one.
  std::string base_slug;
  if (!base::is_blank(style.slug)) {
    base_slug = is_valid_template_slug(style.slug) ? style.slug : slugify_template_name(style.slug);
  }
  if (base_slug.empty()) base_slug = slugify_template_name(style.name);
  if (base_slug.empty()) base_slug = kImportedFallbackSlug;
  if (base_slug.size() > kMaxSlugBytes - 12) base_slug.resize(kMaxSlugBytes - 12);  // room for "-{counter}"
  std::string candidate = base_slug;
  // A taken slug gets a number from 2 on: with my-look and my-look-2 stored, the import becomes
  // my-look-3.
  for (std::uint64_t counter = 2; exists_at(path_of(candidate)); ++counter) {
    candidate = fmt::format("{}-{}", base_slug, counter);
  }
  style.slug = std::move(candidate);
  // write keeps the file's created_at if it has one and sets updated_at to the import time.
  return write(std::move(style));
}

namespace {

struct SlugArgs {
  std::string slug;
  static constexpr std::string_view kRecordName = "SlugArgs";
  static constexpr auto json_fields() { return std::tuple{model::field("slug", &SlugArgs::slug)}; }
};

struct SaveTemplateArgs {
  CustomTemplate style;
  static constexpr std::string_view kRecordName = "SaveTemplateArgs";
  static constexpr auto json_fields() { return std::tuple{model::field("template", &SaveTemplateArgs::style)}; }
};

struct ExportTemplateArgs {
  std::string slug;
  std::string dest_path;
  static constexpr std::string_view kRecordName = "ExportTemplateArgs";
  static constexpr auto json_fields() {
    return std::tuple{model::field("slug", &ExportTemplateArgs::slug),
                      model::field("destPath", &ExportTemplateArgs::dest_path)};
  }
};

struct ImportTemplateArgs {
  std::string src_path;
  static constexpr std::string_view kRecordName = "ImportTemplateArgs";
  static constexpr auto json_fields() { return std::tuple{model::field("srcPath", &ImportTemplateArgs::src_path)}; }
};

// Built anew for each command; it holds just the folder and the clock, and the folder is looked up
// each time.
CaptionTemplateStore user_styles() { return CaptionTemplateStore(caption_templates_dir()); }

}  // namespace

// Saving and importing reply with the record as stored, so a slug made here reaches the caller,
// who needs it for later calls.
core::CommandList caption_template_commands() {
  using core::sync_command;
  return {
      sync_command("list_custom_templates", [](const core::NoArgs&) { return user_styles().list(); }),
      sync_command<SlugArgs>("get_custom_template", [](const SlugArgs& args) { return user_styles().get(args.slug); }),
      sync_command<SaveTemplateArgs>("save_custom_template",
                                     [](const SaveTemplateArgs& args) { return user_styles().save(args.style); }),
      sync_command<SlugArgs>("delete_custom_template",
                             [](const SlugArgs& args) { return user_styles().remove(args.slug); }),
      sync_command<ExportTemplateArgs>(
          "export_custom_template",
          [](const ExportTemplateArgs& args) { return user_styles().export_to(args.slug, fs::path(args.dest_path)); }),
      sync_command<ImportTemplateArgs>(
          "import_custom_template",
          [](const ImportTemplateArgs& args) { return user_styles().import_from(fs::path(args.src_path)); }),
  };
}

}  // namespace render
