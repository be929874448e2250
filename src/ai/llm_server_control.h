// The local model server's stop and its transition lock, as the rest of the application uses them: the
// transcription releases the server before it starts, and the application stops it when it exits.
//
// transition_lock is the server's outermost lock: whoever starts or stops the server holds it for the whole
// change. Any thread; shutdown_llm_server blocks for as long as the stop takes (about 12 s at most).
#pragma once

#include <mutex>
#include <string_view>

namespace ai {

std::mutex& llm_transition_lock();

// Stops the server that this application started (never a foreign process on its port), with `reason`
// (1 to 64 characters of 0-9, _ and a-z) for the log. True when no server of ours runs afterwards.
// The caller holds llm_transition_lock.
bool shutdown_llm_server(std::string_view reason);

}  // namespace ai
