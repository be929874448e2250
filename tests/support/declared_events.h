// Holds what the native side sends to the declaration of its events (src/core/native_events.json): an event whose
// payload the application builds carries exactly the declared members (those whose name ends in ? may be left
// out), each of its declared TypeScript type; a payload that is not an object is of its declared type; an event
// that relays worker lines carries an object with a text `status` (tests/scripts hold the lines themselves to the
// workers' declaration).
//
// DeclaredEventCheck listens to every declared event while it lives and fails the running test for each payload
// that differs; payload_problem checks one payload that a test caught itself.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/events.h"
#include "core/native_events.h"
#include "model/json.h"
#include "model/json_reader.h"
#include "model/json_writer.h"
#include "support/checkout.h"

namespace testing_support {

inline const model::JsonValue& native_event_declaration() {
  static const model::JsonValue events = [] {
    std::ifstream file(source_dir() + "/src/core/native_events.json");
    std::stringstream text;
    text << file.rdbuf();
    auto parsed = model::parse_json(text.str());
    return parsed.ok() && parsed->find("events") ? *parsed->find("events") : model::JsonValue::object();
  }();
  return events;
}

// Whether `value` is of the TypeScript type `type`: alternatives joined by " | ", each string, number, boolean,
// null or a string literal.
inline bool of_declared_type(const model::JsonValue& value, std::string_view type) {
  while (!type.empty()) {
    const std::size_t bar = type.find(" | ");
    const std::string_view kind = type.substr(0, bar);
    if ((kind == "string" && value.is_string()) || (kind == "number" && value.is_number()) ||
        (kind == "boolean" && value.is_bool()) || (kind == "null" && value.is_null())) {
      return true;
    }
    if (kind.size() >= 2 && kind.front() == '"' && value.is_string() &&
        value.as_string() == kind.substr(1, kind.size() - 2)) {
      return true;
    }
    if (bar == std::string_view::npos) break;
    type.remove_prefix(bar + 3);
  }
  return false;
}

// Empty when `payload` is what the declaration says `event` carries; else what differs.
inline std::string payload_problem(std::string_view event, const model::JsonValue& payload) {
  const model::JsonValue* entry = native_event_declaration().find(event);
  if (!entry) return std::string(event) + " is not declared";
  const std::string shown = std::string(event) + " " + model::to_json_text(payload) + ": ";
  if (const auto* type = entry->find("payload")) {
    return of_declared_type(payload, type->as_string()) ? "" : shown + "not a " + type->as_string();
  }
  if (!payload.is_object()) return shown + "not an object";
  if (entry->find("lines_of")) {
    const auto* status = payload.find("status");
    return status && status->is_string() ? "" : shown + "a worker line without a text status";
  }
  std::string problems;
  std::set<std::string> declared;
  for (const auto& [field, type] : entry->find("fields")->as_object()) {
    const bool optional = field.back() == '?';
    const std::string name = optional ? field.substr(0, field.size() - 1) : field;
    declared.insert(name);
    const model::JsonValue* value = payload.find(name);
    if (!value) {
      if (!optional) problems += "lacks " + name + "; ";
    } else if (!of_declared_type(*value, type.as_string())) {
      problems += name + " is not " + type.as_string() + "; ";
    }
  }
  for (const auto& [name, value] : payload.as_object()) {
    if (!declared.count(name)) problems += "undeclared " + name + "; ";
  }
  return problems.empty() ? "" : shown + problems;
}

class DeclaredEventCheck {
 public:
  DeclaredEventCheck() {
    for (std::string_view name : core::kNativeEvents) {
      ids_.push_back(core::listen_event(std::string(name), [this, name](const model::JsonValue& payload) {
        const std::string problem = payload_problem(name, payload);
        if (!problem.empty()) ADD_FAILURE() << problem;
        std::lock_guard lock(mutex_);
        ++heard_;
      }));
    }
  }
  ~DeclaredEventCheck() {
    for (auto id : ids_) core::unlisten_event(id);
  }
  DeclaredEventCheck(const DeclaredEventCheck&) = delete;
  DeclaredEventCheck& operator=(const DeclaredEventCheck&) = delete;

  // How many declared events were heard.
  std::size_t heard() const {
    std::lock_guard lock(mutex_);
    return heard_;
  }

 private:
  mutable std::mutex mutex_;
  std::size_t heard_ = 0;
  std::vector<std::uint64_t> ids_;
};

}  // namespace testing_support
