/*
 * Runs queued tasks on a fixed set of worker threads. The queue, the stop flag and the list of
 * live workers sit in a Shared block that each worker co-owns, so a detached worker can outlast
 * the Runtime object. Shutdown refuses new tasks, lets the workers drain the queue up to a time
 * limit, then joins those that ended and detaches the rest.
 */
#include "framework/runtime.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace framework {

Runtime::Runtime(std::size_t workers) {
  if (workers == 0) {
    // hardware_concurrency() may return 0 when the count is unknown. At least two workers keep one
    // long task from holding up the others.
    workers = std::thread::hardware_concurrency();
    if (workers < 2) workers = 2;
  }
  threads_.reserve(workers);
  // Held while the threads start: a worker needs this lock before it can do anything, so none runs
  // until the live list is complete.
  std::lock_guard lock(shared_->m);
  for (std::size_t i = 0; i < workers; ++i) {
    threads_.emplace_back(&Runtime::work, shared_);
    shared_->live.push_back(threads_.back().get_id());
  }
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

void Runtime::shutdown(std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(shared_->m);
    shared_->stopping = true;
  }
  shared_->cv.notify_all();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threads_m_);
    // Taking the threads out makes a repeated shutdown, such as the destructor's, return at once.
    threads.swap(threads_);
  }
  if (threads.empty()) return;
  const auto me = std::this_thread::get_id();
  std::deque<std::function<void()>> dropped;
  std::unique_lock lock(shared_->m);
  // A task dropping the last handle of its owner ends up here on its own worker: not waited for.
  const bool ended = shared_->ended.wait_for(lock, limit, [&] {
    return std::all_of(shared_->live.begin(), shared_->live.end(), [&](std::thread::id id) { return id == me; });
  });
  if (!ended) {
    std::fprintf(stderr, "runtime: tasks still running after %lld ms; not waiting for them\n",
                 static_cast<long long>(limit.count()));
    // With the queue emptied, a worker that is still busy ends after its current task.
    dropped.swap(shared_->queue);
  }
  std::vector<std::thread::id> live = shared_->live;
  lock.unlock();
  dropped.clear();  // outside the lock: what a dropped task holds may queue work as it goes
  for (auto& t : threads) {
    if (!t.joinable()) continue;
    // A thread cannot join itself, and joining one that is still live could block past the limit.
    // The others have already left the live list, so their join is short.
    if (t.get_id() == me || std::find(live.begin(), live.end(), t.get_id()) != live.end()) t.detach();
    else t.join();
  }
}

void Runtime::work(std::shared_ptr<Shared> shared) {
  for (;;) {
    // Declared inside the loop, so a finished task and what it captured are destroyed before the
    // next wait, with the lock not held.
    std::function<void()> task;
    {
      std::unique_lock lock(shared->m);
      shared->cv.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
      // Stopping alone does not end a worker: tasks queued earlier are still run, and it leaves
      // once none are left.
      if (shared->queue.empty()) {
        std::erase(shared->live, std::this_thread::get_id());
        shared->ended.notify_all();
        return;
      }
      task = std::move(shared->queue.front());
      shared->queue.pop_front();
    }
    // An exception leaving a thread function would terminate the whole process.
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
