/*
 * Validates the requested headroom, converts it to bytes and reports how far available memory
 * falls short, next to fixed values for pressure and warnings.
 */
#include "core/memory_status.h"

#include <cmath>

namespace core {

base::Result<model::JsonValue> memory_status(std::optional<double> required_headroom_gb,
                                             const std::function<std::optional<platform::MemoryInfo>()>& query_memory) {
  const double headroom_gb = required_headroom_gb.value_or(0.0);
  // NaN fails both range comparisons, so it needs the isfinite test.
  if (!std::isfinite(headroom_gb) || headroom_gb < 0.0 || headroom_gb > kMaxMemoryHeadroomGb) {
    return base::fail("Required memory headroom must be between 0 and 64 GB.");
  }
  // At most 64 * 2^30, so the product is exact enough and fits; std::round rounds halves away from zero.
  const auto required_bytes = static_cast<std::uint64_t>(std::round(headroom_gb * 1073741824.0));

  const platform::MemoryInfo memory = query_memory().value_or(platform::MemoryInfo{});
  // Compared first because the unsigned subtraction would wrap. With 8 GB required and 6 GB
  // available the shortfall is 2147483648; after a failed query it is the whole headroom.
  const std::uint64_t shortfall_bytes =
      required_bytes > memory.available_bytes ? required_bytes - memory.available_bytes : 0;

  model::JsonValue reply = model::JsonValue::object();
  reply.set("supported", false);
  reply.set("pressure", "unknown");
  reply.set("total_bytes", memory.total_bytes);
  reply.set("available_bytes", memory.available_bytes);
  reply.set("required_headroom_bytes", required_bytes);
  reply.set("shortfall_bytes", shortfall_bytes);
  reply.set("should_warn", false);
  reply.set("top_apps", model::JsonValue::array());
  return reply;
}

}  // namespace core
