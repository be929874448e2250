"""Derives the native form of the partial file declaration (scripts/partial_files.json).

    partial_files.py cpp <declaration> <header>   writes the C++ header (the build runs it, cmake/scripts.cmake)

The header holds the name form of each declared partial file (`kExportOutput` for the key "export_output") and
`is_partial_name`, which tells whether a file name has exactly that form for a given output's name. The workers
read the declaration itself (scripts/work_files.py).
"""

import sys

from generated_file import generate, load_declaration

GENERATED_NOTE = "Generated from scripts/partial_files.json by cmake/partial_files.py; do not edit."


def load(path):
    return load_declaration(path, "forms")


def constant_name(key):
    return "k" + "".join(part[:1].upper() + part[1:] for part in key.split("_"))


def cpp_text(text):
    """`text` as a C++ string literal; the declaration's texts are plain ASCII without quotes or backslashes."""
    if not text.isascii() or any(character in text for character in '"\\') or not text.isprintable():
        raise ValueError("a partial file's name part must be printable ASCII without quotes: %r" % text)
    return '"%s"' % text


def cpp_header(forms):
    lines = [
        "// " + GENERATED_NOTE,
        "#pragma once",
        "",
        "#include <cstddef>",
        "#include <string_view>",
        "",
        "namespace core::partial_files {",
        "",
        "// A partial file's name: before_output + the output's file name + after_output + random_hex_digits",
        "// lower-case hexadecimal digits + suffix.",
        "struct PartialForm {",
        "  std::string_view before_output;",
        "  std::string_view after_output;",
        "  std::size_t random_hex_digits;",
        "  std::string_view suffix;",
        "};",
        "",
        "// Whether `name` has exactly the form `form` for the output whose file name is `output_name`.",
        "constexpr bool is_partial_name(const PartialForm& form, std::string_view name,",
        "                               std::string_view output_name) {",
        "  const std::size_t lead = form.before_output.size() + output_name.size() + form.after_output.size();",
        "  if (name.size() != lead + form.random_hex_digits + form.suffix.size()) return false;",
        "  if (name.substr(0, form.before_output.size()) != form.before_output ||",
        "      name.substr(form.before_output.size(), output_name.size()) != output_name ||",
        "      name.substr(form.before_output.size() + output_name.size(), form.after_output.size()) !=",
        "          form.after_output ||",
        "      name.substr(lead + form.random_hex_digits) != form.suffix) {",
        "    return false;",
        "  }",
        "  for (char digit : name.substr(lead, form.random_hex_digits)) {",
        "    if (!((digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f'))) return false;",
        "  }",
        "  return true;",
        "}",
    ]
    for key, form in forms.items():
        digits = form["random_hex_digits"]
        if not isinstance(digits, int) or digits <= 0:
            raise ValueError("%s: random_hex_digits must be a positive whole number" % key)
        lines += [
            "",
            "// %s: %s" % (key, form["about"]),
            "inline constexpr PartialForm %s{%s, %s, %d, %s};"
            % (
                constant_name(key),
                cpp_text(form["before_output"]),
                cpp_text(form["after_output"]),
                digits,
                cpp_text(form["suffix"]),
            ),
        ]
    lines += ["", "}  // namespace core::partial_files", ""]
    return "\n".join(lines)


def main(argv):
    return generate(argv, __doc__, 1, {"cpp": lambda path: cpp_header(load(path))})


if __name__ == "__main__":
    sys.exit(main(sys.argv))
