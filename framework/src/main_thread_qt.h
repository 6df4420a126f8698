#pragma once
// Running work on the main (GUI) thread from any thread.
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "framework/result.h"

namespace framework::qt {

class MainThread {
 public:
  static MainThread& instance();

  static bool is_main() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
  }

  // Fire and forget; dropped once the loop has ended.
  void post(std::function<void()> fn);

  // Runs fn on the main thread: inline when already there, else posted while the caller waits.
  // Once the loop has ended, waiting callers and new calls get an error instead of hanging.
  template <class T>
  Result<T> call(std::function<Result<T>()> fn) {
    if (is_main()) return fn();
    auto pending = std::make_shared<Pending>();
    std::optional<Result<T>> out;
    if (!enqueue(pending, [&out, fn = std::move(fn)] { out.emplace(fn()); })) return err("the event loop is not running");
    std::unique_lock lock(pending->m);
    pending->cv.wait(lock, [&] { return pending->done || pending->cancelled; });
    if (!pending->done) return err("the event loop is not running");
    return std::move(*out);
  }

  // After the event loop: fails every waiting call and refuses new ones.
  void close();
  bool closed() const;

 private:
  struct Pending {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool cancelled = false;
  };
  bool enqueue(const std::shared_ptr<Pending>& p, std::function<void()> fn);

  mutable std::mutex m_;
  bool closed_ = false;
  std::set<std::shared_ptr<Pending>> waiting_;
};

}  // namespace framework::qt
