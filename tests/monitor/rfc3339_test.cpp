/*
 * Runs a table of time strings through the RFC 3339 reader and compares the milliseconds since
 * 1970, where nullopt means the text is refused.
 */
#include "monitor/rfc3339.h"

#include <gtest/gtest.h>

#include "case_name.h"

namespace {

struct Case {
  const char* text;
  std::optional<std::int64_t> ms;
};
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class Rfc3339 : public ::testing::TestWithParam<Case> {};

TEST_P(Rfc3339, Parses) {
  EXPECT_EQ(monitor::parse_rfc3339_ms(GetParam().text), GetParam().ms) << GetParam().text;
}

// The offset is subtracted to reach UTC: 23:45:50.594-05:30 on the 15th is 05:15:50.594 on the
// 16th. Fraction digits past the third are cut, not rounded, so .5949999 stays 594. Second 60
// counts as the first second of the next minute, here the start of 2017. Names come from the text
// through case_name::identifier, because test names cannot hold its punctuation.
INSTANTIATE_TEST_SUITE_P(
    Times, Rfc3339,
    ::testing::Values(
        Case{"1970-01-01T00:00:00Z", 0}, Case{"2026-12-16T05:15:50.594Z", 1797398150594},
        Case{"2026-12-16T13:15:50.594+08:00", 1797398150594},  // eight hours earlier in UTC
        Case{"2026-12-15T23:45:50.594-05:30", 1797398150594}, Case{"2026-12-16t05:15:50.594z", 1797398150594},
        Case{"2026-12-16 05:15:50.594Z", 1797398150594}, Case{"2026-12-16T05:15:50.5949999Z", 1797398150594},
        Case{"2026-12-16T05:15:50.5Z", 1797398150500}, Case{"2024-02-29T00:00:00Z", 1709164800000},
        Case{"2016-12-31T23:59:60Z", 1483228800000},  // leap second
        Case{"1969-12-31T23:59:59Z", -1000},
        // not RFC 3339
        Case{"2024-01-01T00:00:00", std::nullopt}, Case{"2023-02-29T00:00:00Z", std::nullopt},
        Case{"2024-13-01T00:00:00Z", std::nullopt}, Case{"2024-01-01T24:00:00Z", std::nullopt},
        Case{"2024-01-01T00:00:00.Z", std::nullopt}, Case{"2024-01-01T00:00:00+0800", std::nullopt},
        Case{"2024-01-01T00:00:00Z ", std::nullopt}, Case{"24-01-01T00:00:00Z", std::nullopt},
        Case{"1797398150594", std::nullopt}, Case{"", std::nullopt}),
    [](const auto& info) { return case_name::identifier(info.param.text); });

}  // namespace
