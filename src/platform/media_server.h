// Local media for the web view: a loopback HTTP listener that serves any file by its absolute path with HTTP
// byte ranges, so video elements play and seek. (The web view's media engine plays only http(s) and blob
// sources, not custom schemes.)
//
// Addresses are "<base>/<absolute path percent-encoded as one segment>", base being
// "http://127.0.0.1:<port>/<token>". The token is 128 random bits per process and the Host header must name the
// listener itself, so other local processes and web pages in other browsers cannot read files through it.
//
// The listener reads request heads side by side on one thread, each within kMediaHeadTime of its connection,
// and answers each complete head on a thread of its own, one request per connection. At most 64 connections are
// open at once. The system hands a connection over once its first bytes have arrived (a silent one after a
// second), and it is read before anything is decided about it; past the limit, the oldest one that has not sent
// its head yet makes room, but one younger than a second only for a newcomer whose head has arrived (a silent
// newcomer is closed instead), so a flood of silent connections never pushes out the page's requests. Only regular
// files are served (the type is checked before the file is opened, and the open never blocks); a range that cannot be
// satisfied is answered 416.
//
// Threads: start/stop on the main thread; requests are served on the listener's own threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace platform {

// Starts the listener on 127.0.0.1 with an ephemeral port; returns the base address. Calling it again returns
// the running listener's base.
base::Result<std::string> start_media_server();

// The running listener's origin ("http://127.0.0.1:<port>"), or "" when it is not running.
std::string media_server_origin();

// Stops the listener and waits for its threads.
void stop_media_server();

// How long a connection may take to send its request head.
inline constexpr std::chrono::milliseconds kMediaHeadTime{10000};
// Changes the head time of listeners started afterwards (tests).
void set_media_head_time_for_test(std::chrono::milliseconds limit);
// How long a new connection keeps its place against newer silent ones (one second); changes listeners started
// afterwards (tests).
void set_media_grace_time_for_test(std::chrono::milliseconds grace);

// One byte range of a Range header for a file of `size` bytes: none when the header asks for no single range of
// bytes (absent, another unit, several ranges, bad syntax; the whole file is answered), else the range clipped
// to the file, or not satisfiable (it starts at or past the end, or is an empty suffix).
struct MediaRange {
  bool satisfiable = false;
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};
std::optional<MediaRange> media_range_of(std::string_view header, std::uint64_t size);

}  // namespace platform
