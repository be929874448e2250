// `get_memory_status`: the machine's total and available physical memory and the shortfall against a headroom
// that the interface names in GB (1 GB = 2^30 bytes here). Memory pressure is not assessed: the reply always
// says unsupported, "unknown", no warning, no applications. Runs on the command thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/result.h"
#include "model/json.h"
#include "platform/memory_info.h"

namespace core {

inline constexpr double kMaxMemoryHeadroomGb = 64.0;

// The MemoryStatus reply for `required_headroom_gb` (none counts as 0), or
// "Required memory headroom must be between 0 and 64 GB." for a headroom outside [0, 64] or not finite, in
// which case `query_memory` is not called. A failed query (none) gives 0 total and 0 available bytes.
base::Result<model::JsonValue> memory_status(std::optional<double> required_headroom_gb,
                                             const std::function<std::optional<platform::MemoryInfo>()>& query_memory);

}  // namespace core
