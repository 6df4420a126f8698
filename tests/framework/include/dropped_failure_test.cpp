/*
 * Checks that DroppedFailure writes one line to stderr for the first failure reported and nothing
 * for the second.
 */
#include <framework/dropped_failure.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// report() takes no argument, so it is called inside the catch block, while the exception is still
// the current one.
std::string reported_twice(framework::DroppedFailure& dropped, auto&& fail) {
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    try {
      fail();
    } catch (...) {
      dropped.report();
    }
  }
  return testing::internal::GetCapturedStderr();
}

TEST(DroppedFailure, SaysTheFirstFailureOnceWithItsText) {
  framework::DroppedFailure dropped("store: a timed call");
  EXPECT_EQ(reported_twice(dropped, [] { throw std::runtime_error("disk full"); }),
            "store: a timed call failed: disk full (said once)\n");
}

TEST(DroppedFailure, AFailureWithoutTextIsStillSaid) {
  // A thrown int has no what(), so a fixed text takes its place.
  framework::DroppedFailure dropped("tray: a menu handler");
  EXPECT_EQ(reported_twice(dropped, [] { throw 42; }), "tray: a menu handler failed: unknown failure (said once)\n");
}

}  // namespace
