// Named events with JSON payloads, from the native side to the interface (and to native listeners).
// Progress of long jobs, the menu and the window's own events all travel through `emit_event`.
//
// Threads: every function may be called from any thread. `emit_event` never blocks on the GTK thread: the
// shell's sink copies the event and delivers it to the page later, in emission order per emitting thread.
// Native listeners run synchronously on the emitting thread; keep them short.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "model/json.h"

namespace core {

// Sends `name` with `payload` to every listener: native listeners first, then the page's listeners through
// the installed sink. Failures (no window yet, page gone) are dropped silently.
void emit_event(std::string_view name, const model::JsonValue& payload);

// The same, but page listeners that named a window target hear it only when it is `target`.
void emit_event_to(std::string_view target, std::string_view name, const model::JsonValue& payload);

// Where page-bound events go. The shell installs one at start-up; `target` is empty for a broadcast.
using EventSink =
    std::function<void(const std::string& target, const std::string& name, const model::JsonValue& payload)>;
void set_event_sink(EventSink sink);  // an empty function removes the sink

// Native listeners. The returned id is never 0.
using EventListener = std::function<void(const model::JsonValue& payload)>;
std::uint64_t listen_event(std::string name, EventListener listener);
void unlisten_event(std::uint64_t id);

// Names the interface accepts for events: non-empty, only letters, digits and - / : _ .
bool is_valid_event_name(std::string_view name);
// The answer to an event name that is_valid_event_name refuses.
inline constexpr std::string_view kInvalidEventNameError =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

}  // namespace core
