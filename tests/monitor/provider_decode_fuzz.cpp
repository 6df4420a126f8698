// A whole provider description text into records or an error text. A decoded record must
// decode again from the same text to the same result, and an error is one non-empty report.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "monitor/adapters/text.h"
#include "monitor/provider_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  // The loader refuses text that is not UTF-8 before decoding.
  if (!monitor::text::is_valid_utf8(text)) return 0;
  // Debian's toml++ 3.3.0 reaches __builtin_unreachable in its whitespace table for every code
  // point of U+00A1-U+0499 and U+2D6E-U+3167 but U+3000 (a fault of the library, outside our
  // decoder); such text is left out so the target keeps finding faults of its own.
  if (const auto points = monitor::text::decode_utf8(text)) {
    for (const char32_t c : *points)
      if ((c >= 0xA1 && c <= 0x499) || (c >= 0x2D6E && c <= 0x3167 && c != 0x3000)) return 0;
  }
  const auto first = monitor::parse_provider_config(text, "fuzz.toml");
  if (!first) {
    FUZZ_CHECK(!first.error().empty());
    return 0;
  }
  const auto again = monitor::parse_provider_config(text, "fuzz.toml");
  FUZZ_CHECK(again.has_value() && *again == *first);
  return 0;
}
