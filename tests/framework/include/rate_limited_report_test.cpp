#include <framework/rate_limited_report.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using framework::RateLimitedReport;

struct Fixture {
  std::vector<std::string> lines;
  RateLimitedReport::Clock::time_point now{};
  RateLimitedReport report{10s, [this](std::string_view l) { lines.emplace_back(l); }, [this] { return now; }};
};

TEST(RateLimitedReport, FirstLineAtOnceThenOnePerIntervalWithTheCount) {
  Fixture f;
  f.report.report("a");
  for (int i = 0; i < 1000; ++i) {
    f.now += 1ms;
    f.report.report("b" + std::to_string(i));
  }
  f.report.flush_due();  // the interval has not passed
  EXPECT_EQ(f.lines, std::vector<std::string>{"a"});
  EXPECT_EQ(f.report.held(), 1000u);

  f.now += 9s;  // 10 s since "a": the next line goes out with what was held
  f.report.report("c");
  ASSERT_EQ(f.lines.size(), 2u);
  EXPECT_EQ(f.lines[1], "c (1000 more like these since the last report)");

  f.now += 1s;
  f.report.report("d");  // held
  f.now += 9s;
  f.report.flush_due();  // the burst ended: its latest line and count still come out
  ASSERT_EQ(f.lines.size(), 3u);
  EXPECT_EQ(f.lines[2], "d");
  f.report.report("e");
  f.now += 10s;
  f.report.flush_due();
  EXPECT_EQ(f.lines.back(), "e");
  f.now += 10s;
  f.report.flush_due();  // nothing held: nothing written
  EXPECT_EQ(f.lines.size(), 4u);
  f.report.report("f");  // quiet for an interval: at once
  EXPECT_EQ(f.lines.back(), "f");
  f.report.report("g");
  f.report.report("h");
  f.now += 10s;
  f.report.flush_due();
  EXPECT_EQ(f.lines.back(), "h (1 more like it since the last report)");
}

TEST(RateLimitedReport, ASinkThatThrowsDoesNotReachTheCaller) {
  RateLimitedReport report(1s, [](std::string_view) { throw std::runtime_error("closed"); });
  EXPECT_NO_THROW(report.report("x"));
}

}  // namespace
