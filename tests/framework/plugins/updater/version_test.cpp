/*
 * Checks that version text is parsed strictly and that parsed versions compare by semantic version
 * precedence, with build metadata ignored.
 */
#include <updater/version.h>

#include <gtest/gtest.h>

namespace up = framework::plugins::updater;

TEST(UpdateVersion, OrdersByPrecedence) {
  struct Case {
    const char *a, *b;
    int sign;
  } cases[] = {
      {"1.0.0", "1.0.0", 0},        {"1.0.1", "1.0.0", 1},          {"1.10.0", "1.9.9", 1},
      {"2.0.0", "10.0.0", -1},      {"v1.2.3", "1.2.3", 0},         {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1}, {"1.0.0-rc.1", "1.0.0-beta.11", 1}, {"1.0.0+b1", "1.0.0+b2", 0},
  };
  for (const auto& c : cases) {
    auto a = up::parse_version(c.a), b = up::parse_version(c.b);
    // Stops the test here if either text fails to parse, since the next line dereferences both
    // results.
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    int got = up::compare(*a, *b);
    // Reduces the result to -1, 0 or 1, so compare may return a number of another size: 5 becomes
    // 1 - 0 = 1.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(UpdateVersion, RejectsMalformedText) {
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.a.0", "1.0.0-", "1.0.0-a..b", " 1.0.0", "1.0.-1"})
    EXPECT_FALSE(up::parse_version(bad)) << bad;
}
