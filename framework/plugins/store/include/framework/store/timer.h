#pragma once
// One-shot, re-armable delayed calls keyed by a token: what the stores' automatic save needs.
// Arming a token that is already pending starts its wait over.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace framework::store {

class Timer {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~Timer() = default;
  virtual void arm(std::uint64_t token, std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  virtual void cancel(std::uint64_t token) = 0;
};

// Runs the calls on a thread of its own; the calls run without the timer's lock held.
class ThreadTimer final : public Timer {
 public:
  ThreadTimer();
  ~ThreadTimer() override;
  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;

  void arm(std::uint64_t token, std::chrono::milliseconds delay, std::function<void()> fn) override;
  void cancel(std::uint64_t token) override;

 private:
  struct Entry {
    Clock::time_point due;
    std::function<void()> fn;
  };
  // Shared with the thread, so a thread left running after its owner is gone still has it.
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::map<std::uint64_t, Entry> pending;
    bool stopping = false;
  };
  static void run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Time moves only when the owner says so; calls run inside advance(), in order of their due time.
class ManualTimer final : public Timer {
 public:
  void arm(std::uint64_t token, std::chrono::milliseconds delay, std::function<void()> fn) override;
  void cancel(std::uint64_t token) override;
  void advance(std::chrono::milliseconds by);
  bool pending(std::uint64_t token) const;
  std::size_t pending_count() const;

 private:
  struct Entry {
    std::chrono::milliseconds due;
    std::uint64_t order;
    std::function<void()> fn;
  };
  mutable std::mutex m_;
  std::chrono::milliseconds now_{0};
  std::uint64_t next_order_ = 0;
  std::map<std::uint64_t, Entry> pending_;
};

}  // namespace framework::store
