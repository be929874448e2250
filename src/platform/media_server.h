// Local media for the web view: a loopback HTTP listener that serves any file by its absolute path with HTTP
// byte ranges, so video elements play and seek. (The web view's media engine plays only http(s) and blob
// sources, not custom schemes.)
//
// Addresses are "<base>/<absolute path percent-encoded as one segment>", base being
// "http://127.0.0.1:<port>/<token>". The token is 128 random bits per process and the Host header must name the
// listener itself, so other local processes and web pages in other browsers cannot read files through it.
//
// Threads: start/stop on the main thread; requests are served on the listener's own threads.
#pragma once

#include <string>

#include "base/result.h"

namespace platform {

// Starts the listener on 127.0.0.1 with an ephemeral port; returns the base address. Calling it again returns
// the running listener's base.
base::Result<std::string> start_media_server();

// The running listener's origin ("http://127.0.0.1:<port>"), or "" when it is not running.
std::string media_server_origin();

// Stops the listener and waits for its threads.
void stop_media_server();

}  // namespace platform
