/*
 * Reduces file names and titles to comparable keys and picks a clip's rendered video by trying
 * stronger evidence before weaker. from_folder sorts the names and feeds add, which keeps entries_
 * in visiting order and records each key's index in position_of_key_. find reduces the title with
 * the same render_match_key and scans entries_ up to three times, so visiting order decides
 * between equal candidates.
 */
#include "model/render_index.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <system_error>

#include "base/text.h"
#include "base/unicode.h"

namespace model {
namespace {

bool is_letter_or_digit(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  // Decimal digits are not Alphabetic, so numbers need this second test by category.
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the title's key and a video's key match as the title search asks; empty keys match nothing.
bool keys_match(std::string_view title_key, std::string_view video_key) {
  // An empty text is found inside every text, so without this test a title such as "!!" would
  // match the first video.
  if (title_key.empty() || video_key.empty()) return false;
  // The second test serves lengthened titles: video "mytitle" lacks "mytitleagain", but
  // "mytitleagain" contains "mytitle".
  return contains(video_key, key_prefix(title_key)) || contains(title_key, key_prefix(video_key));
}

}  // namespace

std::string render_match_key(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t offset = 0;
  while (offset < length) {
    const int32_t start = offset;
    UChar32 c;
    // Moves offset past one character and makes c negative for ill-formed bytes, which are then
    // left out of the key.
    U8_NEXT(bytes, offset, length, c);
    if (c >= 0 && is_letter_or_digit(c)) kept.append(text.substr(start, offset - start));
  }
  return base::unicode_lower(kept);
}

std::string_view key_prefix(std::string_view key, size_t max_bytes) {
  if (key.size() <= max_bytes) return key;
  // key[cut] is the first byte left out. If a two-byte character fills bytes 19 and 20, key[20] is
  // a continuation byte and cut becomes 19.
  size_t cut = max_bytes;
  // Step back over continuation bytes so a character is never split.
  while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) --cut;
  // The view borrows the bytes of key, which must outlive it.
  return key.substr(0, cut);
}

RenderIndex RenderIndex::from_folder(const std::filesystem::path& folder) {
  RenderIndex index;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return index;
  std::vector<std::string> names;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().native());
  }
  // Directory order is unspecified; sorting makes the replacements in add and the first match in
  // find repeatable.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || name.compare(dot + 1, std::string::npos, "mp4") != 0) continue;
    std::string stem = name.substr(0, dot);
    if (!base::is_valid_utf8(stem)) continue;
    index.add(std::move(stem), folder / name);
  }
  return index;
}

void RenderIndex::add(std::string stem, std::filesystem::path path) {
  std::string key = render_match_key(stem);
  // entries_.size() is the index a new entry will get. Entries are never removed or reordered, so
  // stored indices stay valid.
  const auto [found, inserted] = position_of_key_.try_emplace(key, entries_.size());
  if (!inserted) {
    // The later video takes over the earlier one's slot, so it also keeps that place in find's
    // scans.
    Entry& entry = entries_[found->second];
    entry.stem = std::move(stem);
    entry.path = std::move(path);
    return;
  }
  entries_.push_back(Entry{std::move(stem), std::move(key), std::move(path)});
}

// The result points into entries_, so a later add may invalidate it.
const RenderIndex::Entry* RenderIndex::find(std::string_view title, std::uint64_t number) const {
  const std::string title_key = render_match_key(title);

  // 1. The clip's own render, named after its number.
  const std::string own_prefix = "clip_" + std::to_string(number) + "_";
  const Entry* own = nullptr;
  for (const Entry& entry : entries_) {
    // The closing underscore of own_prefix keeps clip 1 from taking "clip_10_...".
    if (entry.stem.compare(0, own_prefix.size(), own_prefix) != 0) continue;
    if (keys_match(title_key, entry.key)) return &entry;
    if (own == nullptr) own = &entry;
  }
  // A retitled clip ends here: its number outranks a title match on another video.
  if (own != nullptr) return own;

  // 2. By title, wherever the clip stood when it was rendered.
  for (const Entry& entry : entries_) {
    if (keys_match(title_key, entry.key)) return &entry;
  }

  // 3. By number in a name of another form; "clip1" must not take "clip10...".
  const std::string number_prefix = "clip" + std::to_string(number);
  // Compares keys, not stems, so "Clip 3 final" is found as "clip3final".
  for (const Entry& entry : entries_) {
    if (entry.key.compare(0, number_prefix.size(), number_prefix) != 0) continue;
    if (entry.key.size() > number_prefix.size() && is_ascii_digit(entry.key[number_prefix.size()])) continue;
    return &entry;
  }
  return nullptr;
}

}  // namespace model
