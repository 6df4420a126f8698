#pragma once
// Moves this test process into a network namespace of its own (only a loopback interface,
// brought up), so whatever a test sends never leaves the process's private network.
#include <optional>
#include <string>

namespace social::test {

// nullopt once the process is in its own namespace; otherwise why it cannot be.
std::optional<std::string> enter_private_network();

}  // namespace social::test

// Skips the test, with the reason, where no private network can be made.
#define REQUIRE_PRIVATE_NETWORK()                                                   \
  do {                                                                              \
    if (auto why_ = ::social::test::enter_private_network())                        \
      GTEST_SKIP() << "cannot make a private network namespace: " << *why_;         \
  } while (0)
