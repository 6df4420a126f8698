/*
 * Hands functions to Qt's event loop as queued calls. enqueue also records the Pending its caller
 * waits on, until the function has run or close() cancels it.
 */
#include "main_thread_qt.h"

namespace framework::qt {

MainThread& MainThread::instance() {
  static MainThread m;
  return m;
}

void MainThread::post(std::function<void()> fn) {
  std::lock_guard lock(m_);
  auto* app = QCoreApplication::instance();
  if (closed_ || !app) return;
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

bool MainThread::enqueue(const std::shared_ptr<Pending>& p, std::function<void()> fn) {
  // Held over the test, the insert and the post: close() either finds p in waiting_ or has already
  // made enqueue refuse it.
  std::lock_guard lock(m_);
  auto* app = QCoreApplication::instance();
  if (closed_ || !app) return false;
  waiting_.insert(p);
  QMetaObject::invokeMethod(
      app,
      [this, p, fn = std::move(fn)] {
        {
          std::lock_guard l(p->m);
          // The waiting caller has been released, and the variable fn writes to may be gone with
          // it.
          if (p->cancelled) return;
        }
        fn();
        {
          std::lock_guard l(p->m);
          p->done = true;
        }
        p->cv.notify_all();
        std::lock_guard lock(m_);
        waiting_.erase(p);
      },
      Qt::QueuedConnection);
  return true;
}

void MainThread::close() {
  std::set<std::shared_ptr<Pending>> taken;
  {
    std::lock_guard lock(m_);
    closed_ = true;
    taken.swap(waiting_);
  }
  for (auto& p : taken) {
    {
      std::lock_guard l(p->m);
      p->cancelled = true;
    }
    p->cv.notify_all();
  }
}

bool MainThread::closed() const {
  std::lock_guard lock(m_);
  return closed_;
}

}  // namespace framework::qt
