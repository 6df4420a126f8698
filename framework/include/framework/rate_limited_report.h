#pragma once
// Diagnostics that outside input can set off at any rate (a flood of datagrams, a full disk under
// every save) go through one of these: the first line of a kind is written at once, later ones
// within the interval are only counted, and the count reaches the log with the next line written.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace framework {

// One line on standard error, written with a single call so threads do not interleave.
inline void write_stderr_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += static_cast<std::size_t>(n);
    left -= static_cast<std::size_t>(n);
  }
}

class RateLimitedReport {
 public:
  using Clock = std::chrono::steady_clock;
  using Sink = std::function<void(std::string_view)>;
  using Now = std::function<Clock::time_point()>;

  explicit RateLimitedReport(Clock::duration interval, Sink sink = write_stderr_line,
                             Now now = [] { return Clock::now(); })
      : interval_(interval), sink_(std::move(sink)), now_(std::move(now)) {}

  // Writes `line` when no line went out within the interval, else counts it and keeps it as the
  // latest of its kind.
  void report(std::string_view line) {
    std::unique_lock lock(m_);
    const auto now = now_();
    if (written_ && now - last_ < interval_) {
      ++held_;
      latest_.assign(line);
      return;
    }
    write_locked(line, now);
  }

  // Writes the latest held line with its count once the interval has passed, so the count of a
  // burst that has ended still reaches the log. Callers with a loop of their own call it each turn.
  void flush_due() {
    std::unique_lock lock(m_);
    if (held_ == 0) return;
    const auto now = now_();
    if (now - last_ < interval_) return;
    const std::string line = std::move(latest_);
    latest_.clear();
    --held_;  // the line itself is one of those held
    write_locked(line, now);
  }

  std::uint64_t held() const {
    std::unique_lock lock(m_);
    return held_;
  }

 private:
  void write_locked(std::string_view line, Clock::time_point now) {
    std::string text(line);
    if (held_ > 0) {
      text += " (" + std::to_string(held_) + (held_ == 1 ? " more like it" : " more like these") +
              " since the last report)";
    }
    held_ = 0;
    written_ = true;
    last_ = now;
    try {
      sink_(text);
    } catch (...) {
      // A report that cannot be written is not worth a failure of its caller.
    }
  }

  const Clock::duration interval_;
  const Sink sink_;
  const Now now_;
  mutable std::mutex m_;
  bool written_ = false;
  Clock::time_point last_{};
  std::uint64_t held_ = 0;
  std::string latest_;
};

}  // namespace framework
