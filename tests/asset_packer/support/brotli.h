/*
 * Decodes one Brotli stream for the tests, giving nullopt unless it yields exactly the expected
 * number of bytes.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <brotli/decode.h>

inline std::optional<std::string> unbrotli(std::span<const std::uint8_t> packed, std::size_t size) {
  std::string out(size, '\0');
  /* Goes in as the buffer's capacity and comes back as the decoded length. */
  std::size_t got = size;
  if (BrotliDecoderDecompress(packed.size(), packed.data(), &got,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      got != size)
    return std::nullopt;
  return out;
}
