// The scratch folder of one call: a folder of a unique name below `parent`, created with its missing parents and
// removed with everything in it when the object goes. Hand-off files and a worker's intermediates live here, so
// two calls at the same time never share a file.
// Any thread; the object belongs to the call that made it.
// Also: the absolute form of a path handed to a worker, so a file named "-i.mp4" is never read as an option.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace render {

class RunFolder {
 public:
  explicit RunFolder(const std::filesystem::path& parent) {
    static std::atomic<std::uint64_t> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = parent / fmt::format("run-{}-{}", stamp, counter.fetch_add(1));
    std::error_code ignored;
    std::filesystem::create_directories(path_, ignored);
  }
  ~RunFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::filesystem::path absolute_worker_path(const std::string& text) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(text), ec);
  return ec ? std::filesystem::path(text) : absolute;
}

}  // namespace render
