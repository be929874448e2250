#include "app/start_note.h"

#include <algorithm>
#include <string>

#include "base/atomic_write.h"
#include "base/file_read.h"
#include "base/log.h"
#include "base/temp_files.h"
#include "base/text.h"
#include "model/record.h"
#include "projects/roots.h"

namespace app {
namespace {

// More than either line: a longer file is no note, and only this much of it is ever read.
constexpr std::uint64_t kNoteSizeLimit = 32;

struct SignInStateArgs {
  bool signed_in = false;

  static constexpr std::string_view kRecordName = "SignInStateArgs";
  static constexpr auto json_fields() { return std::tuple{model::field("signedIn", &SignInStateArgs::signed_in)}; }
};

}  // namespace

StartScreen start_screen_of_note(std::string_view contents) {
  return contents == kSignedInNote ? StartScreen::Home : StartScreen::SignIn;
}

std::optional<std::filesystem::path> start_note_path() {
  auto root = projects::application_data_root();
  if (!root) return std::nullopt;
  return *root / kStartNoteName;
}

StartScreen read_start_note(const std::filesystem::path& file) {
  auto contents = base::read_regular_file(file, kNoteSizeLimit);
  return contents ? start_screen_of_note(*contents) : StartScreen::SignIn;
}

StartScreen read_start_note() {
  const auto file = start_note_path();
  return file ? read_start_note(*file) : StartScreen::SignIn;
}

base::Result<void> write_start_note(const std::filesystem::path& file, bool signed_in) {
  const std::string_view note = signed_in ? kSignedInNote : kSignedOutNote;
  if (auto now = base::read_regular_file(file, kNoteSizeLimit); now && *now == note) return base::ok();
  if (const std::error_code made = base::create_private_directories(file.parent_path())) {
    return base::fail(base::os_error_text(made));
  }
  // A note torn by a crash reads as signed out, which the page corrects at its next start: no flush needed.
  base::AtomicWriteOptions options;
  options.flush_to_disk = false;
  return base::write_file_atomically(file, note, options);
}

std::string_view start_screen_name(StartScreen screen) { return screen == StartScreen::Home ? "home" : "sign-in"; }

core::CommandList start_note_commands() {
  return {
      core::async_command<SignInStateArgs>("note_sign_in_state", [](const SignInStateArgs& args) -> base::Result<void> {
        const auto file = start_note_path();
        if (!file) return base::fail(std::string(projects::kNoLocalDataError));
        auto written = write_start_note(*file, args.signed_in);
        if (!written) base::append_log(base::kLogWarn, "The start note could not be written: " + written.error());
        return written;
      })};
}

}  // namespace app
