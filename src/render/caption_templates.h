// User caption styles: the records of a style file, the folder that holds one file per style, and the six
// commands that list, read, save, delete, export and import them.
//
// A user style is `{slug}.json` in caption_templates_dir(), a pretty `CustomTemplate` record. The slug is the
// style's identity and file stem; it may hold only lower-case ASCII letters, digits and "-" (at most
// kMaxSlugBytes), so a slug from the interface or from an imported file can never name a file outside the
// folder. A sent slug that breaks the rule is refused with kInvalidSlugText; an imported file's slug that breaks
// it is made into one by slugify_template_name.
//
// Nothing is cached: every call reads the folder afresh. Any thread; the functions block on the file system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "core/commands.h"
#include "model/record.h"

namespace render {

// Overrides of a built-in style; an absent (or null) field keeps the base style's value.
struct TemplateParams {
  std::optional<std::string> font_family;
  std::optional<std::uint32_t> font_size_px;
  std::optional<std::uint32_t> font_weight;
  std::optional<float> letter_spacing_px;  // written as null when not finite
  std::optional<std::string> primary_color;
  std::optional<std::string> highlight_color;
  std::optional<std::string> stroke_color;
  std::optional<std::uint32_t> stroke_width_px;
  std::optional<std::uint32_t> bottom_offset_px;
  std::optional<std::uint32_t> max_words_per_phrase;
  std::optional<std::uint32_t> padding_x_px;

  static constexpr std::string_view kRecordName = "TemplateParams";
  static constexpr auto json_fields() {
    using model::omitted_when_none;
    using P = TemplateParams;
    return std::tuple{omitted_when_none("font_family", &P::font_family),
                      omitted_when_none("font_size_px", &P::font_size_px),
                      omitted_when_none("font_weight", &P::font_weight),
                      omitted_when_none("letter_spacing_px", &P::letter_spacing_px),
                      omitted_when_none("primary_color", &P::primary_color),
                      omitted_when_none("highlight_color", &P::highlight_color),
                      omitted_when_none("stroke_color", &P::stroke_color),
                      omitted_when_none("stroke_width_px", &P::stroke_width_px),
                      omitted_when_none("bottom_offset_px", &P::bottom_offset_px),
                      omitted_when_none("max_words_per_phrase", &P::max_words_per_phrase),
                      omitted_when_none("padding_x_px", &P::padding_x_px)};
  }
  friend bool operator==(const TemplateParams&, const TemplateParams&) = default;
};

// One user style.
struct CustomTemplate {
  std::string slug;
  std::string name;           // as the user typed it
  std::string base_template;  // the built-in style id it starts from
  std::uint32_t version = 1;
  TemplateParams params;
  std::int64_t created_at = 0;  // Unix seconds of the first save; 0: not set
  std::int64_t updated_at = 0;  // Unix seconds of the latest save or import

  static constexpr std::string_view kRecordName = "CustomTemplate";
  static constexpr auto json_fields() {
    using model::defaulted_field;
    using model::field;
    using T = CustomTemplate;
    return std::tuple{field("slug", &T::slug),
                      field("name", &T::name),
                      field("base_template", &T::base_template),
                      defaulted_field("version", &T::version),
                      defaulted_field("params", &T::params),
                      defaulted_field("created_at", &T::created_at),
                      defaulted_field("updated_at", &T::updated_at)};
  }
  friend bool operator==(const CustomTemplate&, const CustomTemplate&) = default;
};

inline constexpr std::size_t kMaxSlugBytes = 200;  // with ".json", within a file name's 255 bytes
// "Invalid template slug \"{}\": use only lower-case letters, digits and \"-\"."
std::string invalid_slug_text(std::string_view slug);

// {local data}/reelvane/caption-templates, or ./reelvane/caption-templates without a local data folder.
std::filesystem::path caption_templates_dir();
// ASCII letters (lower-cased) and digits kept; every run of anything else becomes one "-", none leading or
// trailing. May be empty.
std::string slugify_template_name(std::string_view name);
bool is_valid_template_slug(std::string_view slug);

// The style files of one folder; `now` gives Unix seconds (the system clock unless a test sets it).
class CaptionTemplateStore {
 public:
  explicit CaptionTemplateStore(std::filesystem::path folder, std::function<std::int64_t()> now = {});

  std::vector<CustomTemplate> list() const;  // newest first; never fails
  base::Result<CustomTemplate> get(std::string_view slug) const;
  base::Result<CustomTemplate> save(CustomTemplate style) const;
  base::Result<void> remove(std::string_view slug) const;
  base::Result<void> export_to(std::string_view slug, const std::filesystem::path& destination) const;
  base::Result<CustomTemplate> import_from(const std::filesystem::path& source) const;

 private:
  std::filesystem::path path_of(std::string_view slug) const;
  base::Result<CustomTemplate> write(CustomTemplate style) const;

  std::filesystem::path folder_;
  std::function<std::int64_t()> now_;
};

// list_custom_templates, get_custom_template, save_custom_template, delete_custom_template,
// export_custom_template and import_custom_template, on caption_templates_dir().
core::CommandList caption_template_commands();

}  // namespace render
