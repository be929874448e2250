// The window's first page loaded from its markup at its own address, rather than fetched through the application
// scheme. The web engine's fetch through a scheme of the application hands a page its first bytes some 40-90 ms after
// the load starts, though the application answers at once; the page's first screen waits for them. Loaded from the
// markup, the page has the same address, origin and subresources (fetched through the scheme as before).
// A page loaded from markup has no response headers. The one header the application's pages carry, their content
// security policy, goes into the markup's head as the meta element a page may hold instead: the same policy, in force
// before anything the head holds. A reply that such markup could not stand for is fetched as before.
// Pure text work: any thread.
#pragma once

#include <optional>
#include <string>

#include "platform/web_window.h"

namespace platform {

// The markup to load for `reply`, the application scheme's answer for the first page: its body, with the policy
// header written at the head's start as `<meta http-equiv="Content-Security-Policy" content="...">`. Nothing (the
// page is to be fetched) for a status other than 200, a type other than HTML in UTF-8, a NUL in the body (the web
// engine takes the markup as a C string), no head, a header other than the policy, or a policy with a directive that a
// meta element cannot hold (frame-ancestors, report-uri, report-to, sandbox: the engine would drop it).
std::optional<std::string> start_page_markup(const SchemeReply& reply);

}  // namespace platform
