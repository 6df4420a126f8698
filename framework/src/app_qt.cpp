// The application: plugins, its windows by label, closing them, and shutting down.
#include <QCoreApplication>

#include <framework/dropped_failure.h>

#include "app_qt.h"
#include "framework/resources.h"
#include "main_thread_qt.h"

namespace framework::qt {

// paths_ is built from context_, not from the moved-from parameter, so context_ has to stay
// declared before it. self_ is not set yet, which is why the core plugins get a plain reference.
AppImpl::AppImpl(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, InvokeHandler handler)
    : context_(std::move(context)),
      paths_(context_.config.identifier, context_.config.resource_dir_env),
      plugins_(std::move(plugins)),
      handler_(std::move(handler)) {
  core_plugins_.push_back(make_window_commands(*this));
  core_plugins_.push_back(make_event_commands(*this));
  core_plugins_.push_back(make_app_commands(*this));
  core_plugins_.push_back(make_resource_commands());
}

AppImpl::~AppImpl() { shutdown(); }

std::optional<int> AppImpl::early_exit() const {
  int c = early_exit_.load();
  if (c < 0) return std::nullopt;
  return c;
}

// initialised_ grows only after a success, so shutdown() skips the plugin that failed and those
// after it. A plugin that asks to exit ends the loop with success; the caller learns of it from
// early_exit().
Result<void> AppImpl::init_plugins() {
  auto me = self();
  for (auto& p : plugins_) {
    auto r = p->init(me);
    if (!r) return err("plugin " + std::string(p->name()) + " failed to initialise: " + r.error());
    ++initialised_;
    if (early_exit()) return {};
  }
  return {};
}

void AppImpl::set_user_move_listener(UserMoveListener listener) {
  MainThread::instance().call<bool>([this, listener = std::move(listener)]() mutable -> Result<bool> {
    user_moved_ = std::move(listener);
    return true;
  });
}

Plugin* AppImpl::plugin(std::string_view name) {
  for (auto& p : plugins_)
    if (p->name() == name) return p.get();
  return nullptr;
}

// Before the event loop runs, QCoreApplication::exit would have no effect, so the code is kept
// instead. The first one wins, and a negative one becomes 1, because -1 stands for "no exit
// asked".
void AppImpl::exit(int code) {
  if (!loop_started_) {
    int expected = -1;
    early_exit_.compare_exchange_strong(expected, code < 0 ? 1 : code);
    return;
  }
  MainThread::instance().post([code] { QCoreApplication::exit(code); });
}

// The handle carries the label, not the slot, and looks the window up anew at each use through
// with_view, so it may outlive the window.
std::shared_ptr<Window> AppImpl::get_window(std::string_view label) {
  std::string l(label);
  auto exists = MainThread::instance().call<bool>([this, l]() -> Result<bool> {
    auto* w = slot(l);
    return w && w->view;
  });
  if (!exists || !*exists) return nullptr;
  return std::make_shared<WindowImpl>(self(), l);
}

std::vector<std::shared_ptr<Window>> AppImpl::windows() {
  auto labels = MainThread::instance().call<std::vector<std::string>>([this]() -> Result<std::vector<std::string>> {
    std::vector<std::string> out;
    for (auto& w : slots_)
      if (w->view) out.push_back(w->config.label);
    return out;
  });
  std::vector<std::shared_ptr<Window>> out;
  if (labels)
    for (auto& l : *labels) out.push_back(std::make_shared<WindowImpl>(self(), l));
  return out;
}

WindowSlot* AppImpl::slot(std::string_view label) {
  for (auto& w : slots_)
    if (w->config.label == label) return w.get();
  return nullptr;
}

// When the page listens and the close is unconfirmed, only the event goes out and the window stays
// open until a confirmed request comes.
void AppImpl::request_close(const std::string& label, bool confirmed) {
  WindowSlot* w = slot_ptr_checked(label);
  if (!w) return;
  if (!confirmed && w->listeners.count("window:close-requested") > 0) {
    deliver(*w, "window:close-requested", "null");
    return;
  }
  w->view->confirm_close();
  w->view->close();
  // Harmless if closing the view already led here: the second run finds no view and returns.
  destroy_window(label);  // also when the widget was hidden and got no close event
}

void AppImpl::destroy_window(const std::string& label) {
  WindowSlot* w = slot(label);
  if (!w || !w->view) return;
  page_gone(label);
  // The view may still be handling an event further up the stack, so Qt deletes it later. Clearing
  // the pointer at once makes lookups treat the window as gone, while its slot stays in slots_
  // until shutdown.
  w->view->deleteLater();
  w->view = nullptr;
  bool any = false;
  for (auto& x : slots_)
    if (x->view) any = true;
  // The last window gone ends the program, as closing an application's last window does.
  if (!any) QCoreApplication::exit(0);
}

WindowSlot* AppImpl::slot_ptr_checked(const std::string& label) {
  WindowSlot* w = slot(label);
  return (w && w->view) ? w : nullptr;
}

void AppImpl::shutdown() {
  // The destructor calls this too, so a second run has to do nothing.
  if (shut_down_) return;
  shut_down_ = true;
  MainThread::instance().close();
  auto me = self();
  // Only plugins that were initialised get their exit work, newest first.
  for (std::size_t i = initialised_; i-- > 0;) {
    // Caught for each plugin, so that one that throws does not keep the others from their exit
    // work.
    try {
      plugins_[i]->on_exit(me);
    } catch (...) {
      static DroppedFailure dropped("app: a plugin's exit work");
      dropped.report();
    }
  }
  state_.clear();
  runtime_.shutdown();
  for (auto& w : slots_) {
    delete w->view.data();
    w->view = nullptr;
  }
  slots_.clear();
  // Last, because Qt requires a profile to outlive the pages that use it.
  delete profile_.data();
}

}  // namespace framework::qt
