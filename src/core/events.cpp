/*
 * Delivers named events to listeners inside the program and then to one sink, which also receives
 * the target. Listeners and sink live in globals behind one mutex; emit copies what it needs under
 * the lock and calls it after release, on the emitting thread. Exceptions from either are
 * swallowed, so emitting does not fail because of a receiver.
 */
#include "core/events.h"

#include <mutex>
#include <utility>
#include <vector>

namespace core {
namespace {

struct NativeListener {
  std::uint64_t id;
  std::string name;
  EventListener listener;
};

std::mutex g_mutex;
EventSink g_sink;                         // guarded by g_mutex
std::vector<NativeListener> g_listeners;  // guarded by g_mutex
std::uint64_t g_next_listener_id = 1;     // guarded by g_mutex

void emit(std::string_view target, std::string_view name, const model::JsonValue& payload) {
  // Since these are copies, a listener removed while an emission is under way can still be called
  // by it, so what it captures must live that long.
  std::vector<EventListener> listeners;
  EventSink sink;
  {
    std::lock_guard lock(g_mutex);
    for (const auto& entry : g_listeners) {
      if (entry.name == name) listeners.push_back(entry.listener);
    }
    sink = g_sink;
  }
  // Called outside the lock: a listener may emit or (un)listen itself.
  for (const auto& listener : listeners) {
    try {
      listener(payload);
    } catch (...) {
      // A failing listener must not stop the others or the emitter.
    }
  }
  // Without a sink, events reach only the listeners.
  if (sink) {
    try {
      sink(std::string(target), std::string(name), payload);
    } catch (...) {}
  }
}

}  // namespace

// An empty target stands for an event addressed to nobody in particular; listeners are matched by
// name alone and do not see the target.
void emit_event(std::string_view name, const model::JsonValue& payload) { emit({}, name, payload); }

void emit_event_to(std::string_view target, std::string_view name, const model::JsonValue& payload) {
  emit(target, name, payload);
}

void set_event_sink(EventSink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

// Ids count up from 1 and are not reused after removal, so an old id cannot remove a newer
// listener. Listeners of one name are called in the order they were added.
std::uint64_t listen_event(std::string name, EventListener listener) {
  std::lock_guard lock(g_mutex);
  const std::uint64_t id = g_next_listener_id++;
  g_listeners.push_back({id, std::move(name), std::move(listener)});
  return id;
}

// An unknown or already removed id changes nothing.
void unlisten_event(std::uint64_t id) {
  std::lock_guard lock(g_mutex);
  std::erase_if(g_listeners, [id](const NativeListener& entry) { return entry.id == id; });
}

// Accepts ASCII letters, digits and - / : _ only, so a dot or a space is refused. Emitting and
// listening do not run this check themselves.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace core
