// The TypeScript spelling of a C++ value kind as the JSON engine writes or reads it, for the interface's typed
// command list (ui/src/bridge/nativeCommands.ts), which is generated from the native commands. Pure; any thread.
//   std::string, path, DateTime -> string      bool -> boolean      numbers -> number
//   std::optional<T> -> T | null                std::vector<T> -> T[]
//   std::map<std::string, T> -> Record<string, T>
//   a record -> its kRecordName                 an enum -> its names as a union of string literals
//   JsonValue -> unknown                        void (a reply of nothing) -> null
//   a kind of its own with kTypescriptType -> that spelling
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "model/date_time.h"
#include "model/json.h"
#include "model/record.h"

namespace core {

template <class T>
std::string typescript_type();

namespace detail {

template <class T>
struct TypescriptOf {
  static std::string name() {
    if constexpr (std::is_void_v<T>) {
      return "null";
    } else if constexpr (requires { T::kTypescriptType; }) {
      return std::string(T::kTypescriptType);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path> ||
                         std::is_same_v<T, model::DateTime>) {
      return "string";
    } else if constexpr (std::is_same_v<T, bool>) {
      return "boolean";
    } else if constexpr (std::is_arithmetic_v<T>) {
      return "number";
    } else if constexpr (std::is_same_v<T, model::JsonValue>) {
      return "unknown";
    } else if constexpr (model::JsonRecord<T>) {
      return std::string(T::kRecordName);
    } else if constexpr (model::JsonEnum<T>) {
      std::string names;
      for (const auto& name : model::JsonEnumNames<T>::kNames) {
        if (!names.empty()) names += " | ";
        names += "\"" + std::string(name) + "\"";
      }
      return names;
    } else {
      static_assert(sizeof(T) == 0, "no TypeScript spelling for this kind");
    }
  }
};

template <class T>
struct TypescriptOf<std::optional<T>> {
  static std::string name() { return typescript_type<T>() + " | null"; }
};

template <class T>
struct TypescriptOf<std::vector<T>> {
  static std::string name() {
    const std::string item = typescript_type<T>();
    return item.find(' ') == std::string::npos ? item + "[]" : "(" + item + ")[]";
  }
};

template <class T>
struct TypescriptOf<std::map<std::string, T>> {
  static std::string name() { return "Record<string, " + typescript_type<T>() + ">"; }
};

}  // namespace detail

template <class T>
std::string typescript_type() {
  return detail::TypescriptOf<std::remove_cvref_t<T>>::name();
}

}  // namespace core
