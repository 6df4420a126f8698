#pragma once
// A mutex with a sticky "poisoned" mark, set when a holder's critical section throws.
// C++ mutexes have no poisoning of their own; the places that must report a poisoned lock use this.
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace framework {

class PoisonableMutex {
 public:
  bool poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }
  void poison() noexcept { poisoned_.store(true, std::memory_order_release); }
  void clear_poison() noexcept { poisoned_.store(false, std::memory_order_release); }

  void lock() { m_.lock(); }
  bool try_lock() { return m_.try_lock(); }
  void unlock() { m_.unlock(); }

  // Runs fn under the lock; an exception escaping fn poisons the mutex and is rethrown.
  template <class Fn>
  decltype(auto) with_lock(Fn&& fn) {
    std::lock_guard<std::mutex> guard(m_);
    try {
      return std::forward<Fn>(fn)();
    } catch (...) {
      poison();
      throw;
    }
  }

 private:
  std::mutex m_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace framework
