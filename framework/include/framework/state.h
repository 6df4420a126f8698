#pragma once
// Managed state keyed by type. Values are destroyed in reverse order of insertion when the
// application ends (after the event loop and the plugins' exit work).
#include <memory>
#include <mutex>
#include <typeindex>
#include <utility>
#include <vector>

namespace framework {

class StateMap {
 public:
  StateMap() = default;
  StateMap(const StateMap&) = delete;
  StateMap& operator=(const StateMap&) = delete;
  ~StateMap() { clear(); }

  template <class T>
  bool insert(std::shared_ptr<T> value) {
    std::lock_guard lock(m_);
    for (auto& e : entries_)
      if (e.type == std::type_index(typeid(T))) return false;
    entries_.push_back({std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))});
    return true;
  }

  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(m_);
    for (auto& e : entries_)
      if (e.type == std::type_index(typeid(T))) return std::static_pointer_cast<T>(e.value);
    return nullptr;
  }

  // Drops every value, newest first, outside the lock (destructors may join threads).
  void clear() {
    std::vector<Entry> taken;
    {
      std::lock_guard lock(m_);
      taken.swap(entries_);
    }
    while (!taken.empty()) taken.pop_back();
  }

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<void> value;
  };
  mutable std::mutex m_;
  std::vector<Entry> entries_;
};

}  // namespace framework
