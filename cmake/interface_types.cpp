// rv_interface_types <folder> [<stamp>]: writes every generated interface module (app/interface_types.h) into
// <folder>, each only when its content changes, and then <stamp> (the modules' names and texts), again only when it
// changes, so that the build rebuilds the interface only when a module did. Prints what it wrote; gives 1 on a
// failed write, 2 on wrong arguments.
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/interface_types.h"
#include "base/file_read.h"
#include "model/json_store.h"

namespace {

// Writes `text` to `target` unless it holds exactly that already. False (and a line on standard error) on a failure.
bool write_if_changed(const std::filesystem::path& target, const std::string& text, bool say) {
  const auto current = base::read_regular_file(target, base::kJsonFileSizeLimit);
  if (current.ok() && current.value() == text) return true;
  const auto written = model::write_text_atomic(target, text);
  if (!written.ok()) {
    std::fprintf(stderr, "%s: %s\n", target.c_str(), written.error().c_str());
    return false;
  }
  if (say) std::printf("wrote %s\n", target.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fputs("usage: rv_interface_types <folder, e.g. ui/src/bridge> [<stamp file>]\n", stderr);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::string stamp;
  for (const auto& module : app::interface_modules()) {
    if (!write_if_changed(folder / module.file, module.text, true)) return 1;
    stamp += std::string(module.file) + "\n" + module.text;
  }
  if (argc == 3 && !write_if_changed(argv[2], stamp, false)) return 1;
  return 0;
}
