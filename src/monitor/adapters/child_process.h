#pragma once
// Runs a program found by name on the search path, with a time limit after which it is killed.
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "framework/result.h"

namespace monitor {

struct ChildOutput {
  int exit_code = -1;  // -1 when the child ended by a signal
  std::string out;     // everything it wrote to standard output
};

// argv[0] is looked up on PATH. Standard input and standard error are the null device. The error
// says why no exit code came: not startable, or cut off at the limit or by `cancel` turning true
// (the child is then killed and reaped; `cancel` is looked at every few milliseconds).
framework::Result<ChildOutput> run_child(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                         const std::atomic<bool>* cancel = nullptr);

}  // namespace monitor
