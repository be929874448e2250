// Build-time generator: turns every file below a folder into a Brotli-compressed entry of the executable's
// interface package (app::ui_package_files). Usage: rv_embed_files <folder> <output.cpp>
// The output is rewritten only when its text changes, so an unchanged package compiles nothing.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool compress(const std::string& plain, std::string& out) {
  size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  out.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return false;
  }
  out.resize(size);
  return true;
}

// A C++ string literal (octal escapes only, so no escape can run into the next character), split into lines.
void append_literal(std::string& out, const std::string& bytes) {
  out += "    \"";
  size_t column = 0;
  for (const unsigned char c : bytes) {
    char escape[5];
    std::snprintf(escape, sizeof(escape), "\\%03o", c);
    out += escape;
    if (++column == 40) {
      out += "\"\n    \"";
      column = 0;
    }
  }
  out += "\"";
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: rv_embed_files <folder> <output.cpp>\n";
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path output = argv[2];
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::cerr << "rv_embed_files: no files in " << root << "\n";
    return 1;
  }

  std::string text = "// Generated from the interface package at build time; do not edit.\n";
  text += "#include \"app/context.h\"\n\nnamespace app {\nnamespace {\n\n";
  std::string table = "constexpr EmbeddedFile kFiles[] = {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string plain = read_file(files[i]);
    std::string packed;
    if (!compress(plain, packed)) {
      std::cerr << "rv_embed_files: cannot compress " << files[i] << "\n";
      return 1;
    }
    const std::string key = "/" + fs::relative(files[i], root).generic_string();
    const std::string name = "kFile" + std::to_string(i);
    text += "// " + key + "\nconstexpr char " + name + "[] =\n";
    append_literal(text, packed);
    text += ";\n\n";
    table += "    {" + quoted(key) + ", std::string_view(" + name + ", " + std::to_string(packed.size()) + "), " +
             std::to_string(plain.size()) + "},\n";
  }
  table += "};\n\n";
  text += table;
  text +=
      "}  // namespace\n\nstd::span<const EmbeddedFile> ui_package_files() { return kFiles; }\n\n}  // namespace app\n";

  if (fs::exists(output) && read_file(output) == text) return 0;
  fs::create_directories(output.parent_path());
  const fs::path temporary = output.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
      std::cerr << "rv_embed_files: cannot write " << temporary << "\n";
      return 1;
    }
  }
  fs::rename(temporary, output);
  return 0;
}
