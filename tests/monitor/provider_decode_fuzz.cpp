// A whole provider description text into records or an error text. A decoded record must
// decode again from the same text to the same result, and an error is one non-empty report.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "monitor/text.h"
#include "monitor/provider_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  // The loader refuses text that is not UTF-8 before decoding.
  if (!monitor::text::is_valid_utf8(text)) return 0;
  const auto first = monitor::parse_provider_config(text, "fuzz.toml");
  if (!first) {
    FUZZ_CHECK(!first.error().empty());
    return 0;
  }
  const auto again = monitor::parse_provider_config(text, "fuzz.toml");
  FUZZ_CHECK(again.has_value() && *again == *first);
  return 0;
}
