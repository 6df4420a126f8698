#include "framework/runtime.h"

#include <cstdio>
#include <exception>

namespace framework {

Runtime::Runtime(std::size_t workers) {
  if (workers == 0) {
    workers = std::thread::hardware_concurrency();
    if (workers < 2) workers = 2;
  }
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back(&Runtime::work, shared_);
}

Runtime::~Runtime() { shutdown(); }

bool Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(shared_->m);
    if (shared_->stopping) return false;
    shared_->queue.push_back(std::move(task));
  }
  shared_->cv.notify_one();
  return true;
}

void Runtime::shutdown() {
  {
    std::lock_guard lock(shared_->m);
    shared_->stopping = true;
  }
  shared_->cv.notify_all();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threads_m_);
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (!t.joinable()) continue;
    // A task dropping the last handle of its owner ends up here on its own worker.
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else t.join();
  }
}

void Runtime::work(std::shared_ptr<Shared> shared) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(shared->m);
      shared->cv.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
      if (shared->queue.empty()) return;
      task = std::move(shared->queue.front());
      shared->queue.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "runtime: task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "runtime: task failed\n");
    }
  }
}

}  // namespace framework
