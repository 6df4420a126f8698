#pragma once
// RFC 3339 date-times as written in tool logs: "2026-12-16T05:15:50.594Z", "... 05:15:50+08:00".
#include <cstdint>
#include <optional>
#include <string_view>

namespace monitor {

// Milliseconds since 1970-01-01 UTC (seconds × 1000 + whole milliseconds of the fraction);
// negative before 1970. Absent when the text is not an RFC 3339 date-time: the date and time
// separated by "T", "t" or a space, an optional fraction, then "Z", "z" or a ±hh:mm offset.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

}  // namespace monitor
