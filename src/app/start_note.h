// The start note: which first screen the next start shows. Who is signed in is known only inside the page (the
// sign-in service restores its user there), after the page has loaded; the window is drawn long before. So the page
// notes, through the "note_sign_in_state" command, whether the person is signed in each time its first screen
// settles (the sign-in screen: not; Home or a project: signed in), and the next start reads the note before the
// window is made: a signed-in start paints Home's backdrop where a signed-out one paints the sign-in's glows, and
// tells the start page to show its picture of Home (the bridge object's `startScreen`).
//
// The note holds the state and, when signed in, the address Home shows for the person (no name, no token): one of
// two fixed lines, the signed-in one followed by at most one line holding the address, in a file of the product's
// data folder. It is written by the page and so read as outside input: anything but the signed-out line, the
// signed-in line alone or the signed-in line and one well-formed address line exactly, a file too large, a link to
// something that is no regular file, no file at all, reads as signed out, the screen every start could show. A wrong
// note costs one start a picture that the live screen then replaces, and the page writes the note again.
//
// Any thread; reading and writing block on the file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/commands.h"

namespace app {

enum class StartScreen { SignIn, Home };

// What a note says: the first screen, and for Home the address of the person signed in (empty: none).
struct StartNote {
  StartScreen screen = StartScreen::SignIn;
  std::string address;
};

inline constexpr std::string_view kStartNoteName = "start-screen";  // in projects::application_data_root()
inline constexpr std::string_view kSignedInNote = "signed-in\n";
inline constexpr std::string_view kSignedOutNote = "signed-out\n";
// The longest address a note holds (in bytes, as an address can be at most).
inline constexpr size_t kMaxNoteAddress = 254;

// Whether `text` is an address as the note keeps one: valid UTF-8 of at most kMaxNoteAddress bytes, no control
// character or space, one "@" with 1 to 64 bytes before it and a domain of dot-separated non-empty labels after.
bool is_note_address(std::string_view text);

// What a note's whole contents say: Home for kSignedInNote exactly, or kSignedInNote and one line holding an address
// (is_note_address) and its line end, which it gives; the sign-in, without an address, for anything else.
StartNote start_note_of(std::string_view contents);
// The screen alone.
StartScreen start_screen_of_note(std::string_view contents);

// The note's file; none when the product has no data folder.
std::optional<std::filesystem::path> start_note_path();

// The screen the note at `file` names (the sign-in when it cannot be read, or is larger than a note can be).
StartScreen read_start_note(const std::filesystem::path& file);
// The same for the note at start_note_path().
StartScreen read_start_note();
// The whole note at `file` (start_note_of), or at start_note_path().
StartNote read_whole_start_note(const std::filesystem::path& file);
StartNote read_whole_start_note();

// Writes the note at `file` whole (a reader finds the old note or the new one), unless it already says so: signed in
// with `address` when it is one (is_note_address), else without; signed out without. Its folder is made (private)
// when missing. Error: the system's text.
base::Result<void> write_start_note(const std::filesystem::path& file, bool signed_in, std::string_view address = {});

// What the start page is told (the bridge object's `startScreen`): "home" or "sign-in".
std::string_view start_screen_name(StartScreen screen);

// "note_sign_in_state" ({signedIn, address?}): writes the note at start_note_path().
core::CommandList start_note_commands();

}  // namespace app
