// rv_interface_types <folder>: writes every generated interface module (app/interface_types.h) into <folder>,
// each only when its content changes. Prints what it wrote; gives 1 on a failed write, 2 on wrong arguments.
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/interface_types.h"
#include "base/file_read.h"
#include "model/json_store.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: rv_interface_types <folder, e.g. ui/src/bridge>\n", stderr);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  for (const auto& module : app::interface_modules()) {
    const std::filesystem::path target = folder / module.file;
    const auto current = base::read_regular_file(target, base::kJsonFileSizeLimit);
    if (current.ok() && current.value() == module.text) continue;
    const auto written = model::write_text_atomic(target, module.text);
    if (!written.ok()) {
      std::fprintf(stderr, "%s: %s\n", target.c_str(), written.error().c_str());
      return 1;
    }
    std::printf("wrote %s\n", target.c_str());
  }
  return 0;
}
