/*
 * Remembers in a small file whether the last known state was signed in, and with which address, so
 * that a start can choose its first screen. Writer and parser share one format: a fixed signed-in
 * text, optionally followed by an address and a newline. Anything else, including a missing or
 * unreadable file, parses to the default note. The page's command feeds the writer, and the same
 * address check guards both directions.
 */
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

// More than a note can be: a longer file is no note, and only this much of it is ever read.
constexpr std::uint64_t kNoteSizeLimit = kSignedInNote.size() + kMaxNoteAddress + 2;
// The longest part before the "@" that is accepted, in bytes.
constexpr size_t kMaxLocalPart = 64;

struct SignInStateArgs {
  bool signed_in = false;
  std::optional<std::string> address;

  static constexpr std::string_view kRecordName = "SignInStateArgs";
  static constexpr auto json_fields() {
    return std::tuple{model::field("signedIn", &SignInStateArgs::signed_in),
                      model::field("address", &SignInStateArgs::address)};
  }
};

// An unacceptable address is left out rather than failing the note: the person still counts as
// signed in, only without an address.
std::string note_text(bool signed_in, std::string_view address) {
  if (!signed_in) return std::string(kSignedOutNote);
  std::string note(kSignedInNote);
  if (is_note_address(address)) note.append(address).push_back('\n');
  return note;
}

}  // namespace

// A plausibility check, not full address syntax. It keeps out spaces, newlines and control
// characters, which could break the note's one-line form.
bool is_note_address(std::string_view text) {
  if (text.empty() || text.size() > kMaxNoteAddress || !base::is_valid_utf8(text)) return false;
  if (std::any_of(text.begin(), text.end(), [](char c) {
        // The cast keeps the bytes of non-ASCII letters above 0x7F. As a signed char they would be
        // negative and fail the test as control characters.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
      })) {
    return false;
  }
  // Exactly one "@" is required, with 1 to 64 bytes before it: "@b" and "a@b@c" are refused.
  const size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0 || at > kMaxLocalPart || text.find('@', at + 1) != std::string_view::npos)
    return false;
  const std::string_view domain = text.substr(at + 1);
  // No dot is required, so "a@localhost" passes, while "a@.b", "a@b." and "a@b..c" do not.
  return !domain.empty() && domain.front() != '.' && domain.back() != '.' &&
         domain.find("..") == std::string_view::npos;
}

// The closing newline shows that the address was written to its end. An address cut short has
// none, so the whole note is rejected instead of yielding a partial address.
StartNote start_note_of(std::string_view contents) {
  if (!contents.starts_with(kSignedInNote)) return {};
  std::string_view rest = contents.substr(kSignedInNote.size());
  if (rest.empty()) return {StartScreen::Home, {}};
  if (!rest.ends_with('\n')) return {};
  rest.remove_suffix(1);
  if (!is_note_address(rest)) return {};
  return {StartScreen::Home, std::string(rest)};
}

StartScreen start_screen_of_note(std::string_view contents) { return start_note_of(contents).screen; }

std::optional<std::filesystem::path> start_note_path() {
  auto root = projects::application_data_root();
  if (!root) return std::nullopt;
  return *root / kStartNoteName;
}

// The read is capped at the size limit, and a failed read gives the same result as an unrecognised
// note.
StartNote read_whole_start_note(const std::filesystem::path& file) {
  auto contents = base::read_regular_file(file, kNoteSizeLimit);
  return contents ? start_note_of(*contents) : StartNote{};
}

StartNote read_whole_start_note() {
  const auto file = start_note_path();
  return file ? read_whole_start_note(*file) : StartNote{};
}

StartScreen read_start_note(const std::filesystem::path& file) { return read_whole_start_note(file).screen; }

StartScreen read_start_note() { return read_whole_start_note().screen; }

base::Result<void> write_start_note(const std::filesystem::path& file, bool signed_in, std::string_view address) {
  const std::string note = note_text(signed_in, address);
  // An unchanged note is not written again. If the file cannot be read, the comparison is skipped
  // and the write goes ahead.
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
        auto written = write_start_note(*file, args.signed_in, args.address.value_or(""));
        if (!written) base::append_log(base::kLogWarn, "The start note could not be written: " + written.error());
        // The failure is logged and also returned, so the page learns of it too.
        return written;
      })};
}

}  // namespace app
