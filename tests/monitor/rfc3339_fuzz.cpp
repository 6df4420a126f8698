// Any text into the RFC 3339 reader: an answer is a time within years 0000-9999.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "monitor/rfc3339.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto ms = monitor::parse_rfc3339_ms(fuzz::as_text(data, size));
  if (ms) {
    // 0000-01-01T00:00:00+23:59 up to 9999-12-31T23:59:60.999-23:59.
    FUZZ_CHECK(*ms >= -62167219200000 - 86400000);
    FUZZ_CHECK(*ms <= 253402300800000 + 86400000);
  }
  return 0;
}
