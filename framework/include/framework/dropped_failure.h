#pragma once
// A failure caught so that the work around it goes on (a thread that serves others, an exit that
// must finish): said on standard error the first time at each place, so one that repeats at every
// pass neither floods the log nor goes unseen.
#include <atomic>
#include <exception>
#include <string>

#include <framework/rate_limited_report.h>

namespace framework {

class DroppedFailure {
 public:
  // `what`: what failed, e.g. "monitor: sending an update".
  explicit constexpr DroppedFailure(const char* what) : what_(what) {}

  // Called in the catch block; names the exception's own text when it has one.
  void report() noexcept {
    if (said_.exchange(true)) return;
    try {
      std::string why = "unknown failure";
      try {
        if (auto e = std::current_exception()) std::rethrow_exception(e);
      } catch (const std::exception& e) {
        why = e.what();
      } catch (...) {
      }
      write_stderr_line(std::string(what_) + " failed: " + why + " (said once)");
    } catch (...) {
      // Not even a line could be made; there is nowhere else to say it.
    }
  }

 private:
  const char* what_;
  std::atomic<bool> said_{false};
};

}  // namespace framework
