#include <framework/poisonable_mutex.h>

#include <gtest/gtest.h>

#include <stdexcept>

TEST(PoisonableMutex, ThrowingHolderPoisonsAndReleases) {
  framework::PoisonableMutex m;
  EXPECT_FALSE(m.poisoned());
  EXPECT_EQ(m.with_lock([] { return 7; }), 7);
  EXPECT_FALSE(m.poisoned());
  EXPECT_THROW(m.with_lock([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_TRUE(m.poisoned());
  // The lock itself is free again; only the mark stays.
  EXPECT_TRUE(m.try_lock());
  m.unlock();
  m.clear_poison();
  EXPECT_FALSE(m.poisoned());
}
