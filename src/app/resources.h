// Objects that the shell keeps for the page and names by a number (a resource id): the update that the
// updater offered, for now. The page releases one with shell:resources.close.
//
// Any thread; one mutex guards the table. Objects are shared: a task still using one keeps it alive after the
// page released it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "base/result.h"

namespace app {

// Keeps `object` and answers its new id (never 0, never reused in this process).
std::uint32_t add_resource(std::shared_ptr<const void> object, std::type_index type);

template <class T>
std::uint32_t add_resource(std::shared_ptr<const T> object) {
  return add_resource(std::shared_ptr<const void>(std::move(object)), std::type_index(typeid(T)));
}

// The object of `rid` when it holds a T, else null.
std::shared_ptr<const void> find_resource(std::uint32_t rid, std::type_index type);
template <class T>
std::shared_ptr<const T> find_resource(std::uint32_t rid) {
  return std::static_pointer_cast<const T>(find_resource(rid, std::type_index(typeid(T))));
}

// Releases `rid`. Error: "Invalid resource id {rid}" when no such resource is kept.
base::Result<void> close_resource(std::uint32_t rid);

inline std::string invalid_resource_text(std::uint32_t rid) { return "Invalid resource id " + std::to_string(rid); }

}  // namespace app
