#pragma once
// For tests only: where presence binds and sends. Production never calls these, so presence
// binds 0.0.0.0:23456 and broadcasts to 255.255.255.255:23456.
#include "social/discovery/presence.h"

#include <framework/result.h>

namespace social::testing {

// Takes effect at the next start from off. Refuses a destination outside 127.0.0.0/8 other than
// the limited broadcast (which tests use only inside network namespaces they made).
framework::Result<void> set_net_config(const NetConfig& config);
void reset_net_config();

// The clock the heartbeat gap is measured on, from the next start from off.
void set_clock(MonotonicClock clock);
void reset_clock();

}  // namespace social::testing
