// Which addresses a run may send its remote requests to. A service's base address comes from a build setting or,
// for one run, from an environment variable (local stand-ins in development and tests); either way it must be an
// https address, or an http address on this computer's loopback host, so that no token, key or password ever
// crosses a network in the clear.
#pragma once

#include <string>
#include <string_view>

namespace base {

// True for an https address with a host, or an http address on 127.0.0.1, localhost or [::1].
bool is_service_address(std::string_view address);
// "http://127.0.0.1:9099" for an http address on the loopback host, "" for anything else.
std::string loopback_http_origin(std::string_view address);

}  // namespace base
