/*
 * Runs delayed calls, at most one per token: arming a token again replaces its waiting call.
 * ThreadTimer keeps its entries in a shared State, where arm and cancel change the map under the
 * mutex and run, on its own thread, sleeps until the earliest entry is due and calls it with the
 * mutex released. ManualTimer has no thread: its time moves only in advance, which runs the calls
 * that fall due on the caller's thread.
 */
#include <framework/store/timer.h>

#include <framework/dropped_failure.h>

#include <algorithm>
#include <tuple>
#include <optional>
#include <vector>

namespace framework::store {

ThreadTimer::ThreadTimer() : state_(std::make_shared<State>()) {
  // The thread holds its own reference to the state, so the loop can still finish on it after the
  // timer object is gone.
  thread_ = std::thread([state = state_] { run(state); });
}

ThreadTimer::~ThreadTimer() {
  {
    std::lock_guard lock(state_->m);
    state_->stopping = true;
    state_->pending.clear();
  }
  state_->cv.notify_all();
  // The last owner can be a call running on the timer's own thread; it cannot join itself.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else if (thread_.joinable()) {
    thread_.join();
  }
}

void ThreadTimer::arm(std::uint64_t token, std::chrono::milliseconds delay, std::function<void()> fn) {
  {
    std::lock_guard lock(state_->m);
    if (state_->stopping) return;
    state_->pending[token] = Entry{Clock::now() + delay, std::move(fn)};
  }
  state_->cv.notify_all();
}

// A call that run has already taken out of the map is not stopped by this; the caller must cope
// with one that still arrives.
void ThreadTimer::cancel(std::uint64_t token) {
  std::lock_guard lock(state_->m);
  state_->pending.erase(token);
}

void ThreadTimer::run(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->m);
  while (!state->stopping) {
    if (state->pending.empty()) {
      state->cv.wait(lock);
      continue;
    }
    auto next = std::min_element(state->pending.begin(), state->pending.end(),
                                 [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
    // wait_until keeps a reference to its deadline while the lock is released, and a cancel
    // may erase the entry meanwhile: wait on a copy.
    if (const auto due = next->second.due; Clock::now() < due) {
      // An arm may have woken this early with a nearer deadline, so the earliest entry is chosen
      // afresh.
      state->cv.wait_until(lock, due);
      continue;
    }
    auto fn = std::move(next->second.fn);
    state->pending.erase(next);
    lock.unlock();
    try {
      fn();
    } catch (...) {
      // A failed call must not end the thread that serves every store.
      static framework::DroppedFailure dropped("store: a timed call");
      dropped.report();
    }
    // Whatever the call captured is destroyed before the lock is taken again, because a destructor
    // there may call cancel, which needs the same mutex.
    fn = nullptr;
    lock.lock();
  }
}

void ManualTimer::arm(std::uint64_t token, std::chrono::milliseconds delay, std::function<void()> fn) {
  std::lock_guard lock(m_);
  pending_[token] = Entry{now_ + delay, next_order_++, std::move(fn)};
}

void ManualTimer::cancel(std::uint64_t token) {
  std::lock_guard lock(m_);
  pending_.erase(token);
}

void ManualTimer::advance(std::chrono::milliseconds by) {
  std::chrono::milliseconds target;
  {
    std::lock_guard lock(m_);
    target = now_ + by;
  }
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(m_);
      auto next = pending_.end();
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->second.due > target) continue;
        if (next == pending_.end() || std::tie(it->second.due, it->second.order) <
                                          std::tie(next->second.due, next->second.order)) {
          next = it;
        }
      }
      if (next == pending_.end()) {
        now_ = target;
        return;
      }
      // Time stops at each call's due moment, so a call that arms again counts from there: with a
      // 100 ms delay, re-armed each time, advance(250) from 0 runs it at 100 and 200.
      now_ = next->second.due;
      fn = std::move(next->second.fn);
      pending_.erase(next);
    }
    fn();
  }
}

bool ManualTimer::pending(std::uint64_t token) const {
  std::lock_guard lock(m_);
  return pending_.contains(token);
}

std::size_t ManualTimer::pending_count() const {
  std::lock_guard lock(m_);
  return pending_.size();
}

}  // namespace framework::store
