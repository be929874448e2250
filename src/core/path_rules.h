// Rules for paths that arrive from the interface. A relative path would resolve against the application's
// working folder, which is no folder of the user's choosing: paths that lead to writes or deletions must be
// absolute. A NUL character would end the path for the system while the checks read on past it: such a path is
// refused. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "core/command_args.h"
#include "model/record.h"

namespace core {

// "path must be absolute: {path}"
std::string relative_path_text(std::string_view path);

// "path must not contain a NUL character: {path}"
std::string nul_in_path_text(std::string_view path);

// Ok for an absolute path and for "" (callers give the empty path its own meaning); nul_in_path_text for a path
// holding a NUL, relative_path_text for any other.
base::Result<void> check_absolute_path(std::string_view path);

// A field of an argument record that must hold an absolute path (or ""): read as a string ("a string" in the
// type error), then checked; a refused path throws ArgumentError carrying the text of check_absolute_path alone,
// which the dispatcher answers as it stands.
struct AbsolutePath {
  std::string text;

  static constexpr std::string_view kTypescriptType = "string";
};

}  // namespace core

template <>
struct model::JsonKind<core::AbsolutePath> {
  static void read_value(const JsonValue& value, core::AbsolutePath& out) {
    JsonKind<std::string>::read_value(value, out.text);
    if (auto checked = core::check_absolute_path(out.text); !checked) throw core::ArgumentError(checked.error());
  }
};
