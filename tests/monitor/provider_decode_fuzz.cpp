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
  // Debian's toml++ 3.3.0 reaches __builtin_unreachable in its whitespace table for the code
  // points of U+00A1-U+0499, U+2C5E-U+3057 and U+FB26-U+FEFE, U+3000 aside (a fault of the
  // library, outside our decoder); such text is left out so the target finds faults of its own.
  if (const auto points = monitor::text::decode_utf8(text)) {
    for (const char32_t c : *points)
      if ((c >= 0xA1 && c <= 0x499) || (c >= 0x2C5E && c <= 0x3057 && c != 0x3000) || (c >= 0xFB26 && c <= 0xFEFE))
        return 0;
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
