#pragma once
// A small async runtime: a fixed pool of worker threads running queued tasks. Tasks answer
// their invocation themselves; an exception escaping a task is reported and swallowed.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace framework {

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 0);  // 0: one per core, at least two
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();  // shutdown()

  // Queues the task; detached from the caller. False once the runtime is shutting down.
  bool spawn(std::function<void()> task);
  // How long shutdown() waits for the workers by default.
  static constexpr std::chrono::milliseconds kShutdownWait{3000};

  // Stops taking tasks, runs what is queued and joins the workers, waiting no longer than
  // `limit`: a task blocked for good must not keep the program from ending. Past the limit,
  // tasks not yet started are dropped and busy workers are left to end on their own.
  // Idempotent.
  void shutdown(std::chrono::milliseconds limit = kShutdownWait);

 private:
  // Shared with the workers, so one that outlives the runtime (shut down from its own task)
  // still has its queue.
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::condition_variable ended;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
    std::vector<std::thread::id> live;  // workers not yet ended
  };
  static void work(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::mutex threads_m_;
  std::vector<std::thread> threads_;
};

}  // namespace framework
