// Finds the rendered video of a clip in the render output folder by the clip's number and title.
// The render worker names each video "clip_{number}_{title}.mp4"; the clip list may since have been reordered
// or retitled, so a clip is matched by its own number first, then by its title, then loosely by number.
// Plain values; any thread. Built once per load_last_render call and then only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace model {

// The text reduced to its letters and digits (Alphabetic, or general category Nd, Nl or No), then lower-cased
// by the full Unicode mapping: "clip_3_My_Title" -> "clip3mytitle", "My Title!" -> "mytitle", "!!" -> "".
std::string render_match_key(std::string_view text);

// The first `max_bytes` bytes of `key`, cut back to a character boundary.
std::string_view key_prefix(std::string_view key, size_t max_bytes = 20);

class RenderIndex {
 public:
  struct Entry {
    std::string stem;            // file name without ".mp4"
    std::string key;             // render_match_key(stem)
    std::filesystem::path path;  // folder / file name
  };

  // Indexes the "*.mp4" files (exactly that lower-case extension) of `folder`, visited in byte order of their
  // names; a name that is not valid UTF-8 is skipped, and of two names with one key the later one stays.
  // A folder that cannot be listed gives an empty index.
  static RenderIndex from_folder(const std::filesystem::path& folder);

  // Adds one video in visiting order (from_folder and tests).
  void add(std::string stem, std::filesystem::path path);

  // The video for the clip at position `number` (from 1) titled `title`, or nullptr. In order:
  //  1. videos named "clip_{number}_..." — the one whose key shares the title's, else the first;
  //  2. the first video whose key contains the first 20 bytes of the title's key or whose key's first 20
  //     bytes are contained in the title's key (empty keys on either side never match);
  //  3. the first video whose key starts with "clip{number}" not followed by another digit.
  const Entry* find(std::string_view title, std::uint64_t number) const;

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> position_of_key_;  // key -> index into entries_
};

}  // namespace model
