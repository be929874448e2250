// Brotli decoding of the embedded interface package. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace platform {

// Decodes `compressed`, which must expand to exactly `plain_size` bytes.
base::Result<std::string> brotli_decompress(std::string_view compressed, std::size_t plain_size);

}  // namespace platform
