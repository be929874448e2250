/*
 * Decodes a Brotli stream in one call into a buffer of the expected size.
 */
#include "platform/brotli.h"

#include <brotli/decode.h>

namespace platform {

base::Result<std::string> brotli_decompress(std::string_view compressed, std::size_t plain_size) {
  std::string plain(plain_size, '\0');
  size_t decoded_size = plain_size;
  const auto status = BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const uint8_t*>(compressed.data()),
                                              &decoded_size, reinterpret_cast<uint8_t*>(plain.data()));
  // A shorter stream also decodes successfully and would leave zero bytes at the end, so the size
  // must match.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != plain_size) {
    return base::fail("embedded file is damaged (Brotli decoding failed)");
  }
  return plain;
}

}  // namespace platform
