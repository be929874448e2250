/*
 * Checks the text side of a failed engine start: picking the missing Python module out of an
 * interpreter's output, turning it into advice for the user, and choosing the one line that goes
 * to the log. The functions under test take strings and return values, so the tests need no
 * interpreter and no set-up.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/engine_install.h"

namespace core {
namespace {

TEST(EngineInstallTest, FindsTheMissingModuleOfAnImportError) {
  // When several errors are present the last one wins, so 'a' gives way to huggingface_hub, and
  // either quote style is read. A name with a space or semicolon, or one whose quote never closes,
  // yields nothing rather than a partial name.
  struct Case {
    const char* diagnostic;
    std::optional<std::string> module;
  } cases[] = {
      {"Traceback (most recent call last):\n  File \"<string>\", line 1, in <module>\n"
       "ModuleNotFoundError: No module named 'faster_whisper'\n",
       "faster_whisper"},
      {"ModuleNotFoundError: No module named 'llama_cpp.llama_cpp'", "llama_cpp.llama_cpp"},
      {"first: No module named 'a'\nthen: No module named \"huggingface_hub\"", "huggingface_hub"},
      {"ImportError: libctranslate2.so.4: cannot open shared object file", std::nullopt},
      {"No module named 'bad name; rm'", std::nullopt},
      {"No module named 'unterminated", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(missing_python_module(c.diagnostic), c.module) << c.diagnostic;
  // A name of 101 characters is refused for its length alone, since its letters are all
  // acceptable. A leading dot is refused too, although a dot between two parts passes, as in
  // llama_cpp.llama_cpp above.
  EXPECT_EQ(valid_module_name(std::string(101, 'a')), std::nullopt);
  EXPECT_EQ(valid_module_name(".hidden"), std::nullopt);
}

TEST(EngineInstallTest, AdviceNamesTheModuleAndMakeDeps) {
  EXPECT_EQ(engine_install_advice(std::string("huggingface_hub")),
            "The engine module 'huggingface_hub' is missing. Run `make deps` with internet access to install it, "
            "then try again.");
  EXPECT_EQ(engine_install_advice(std::nullopt),
            "Run `make deps` with internet access to install Reelvane's engines, then try again.");
}

TEST(EngineInstallTest, LogLineIsTheImportErrorElseTheLastLine) {
  EXPECT_EQ(import_error_line("Traceback (most recent call last):\n  File \"x\", line 1\n"
                              "ModuleNotFoundError: No module named 'ctranslate2'\r\n\n"),
            "ModuleNotFoundError: No module named 'ctranslate2'");
  // Here the import error is not the last line, so this case proves that it is preferred over
  // later output. In the case above both rules would pick the same line once the carriage return
  // and blank lines are dropped.
  EXPECT_EQ(import_error_line("ImportError: cannot import name 'Llama'\nwarning after it\n"),
            "ImportError: cannot import name 'Llama'");
  EXPECT_EQ(import_error_line("Segmentation fault\n"), "Segmentation fault");
  // Lines holding only whitespace do not count as a last line, so the result is a fixed word and
  // not an empty string.
  EXPECT_EQ(import_error_line("\n \n"), "none");
}

}  // namespace
}  // namespace core
