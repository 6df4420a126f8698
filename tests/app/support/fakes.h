/*
 * Windows here are thin handles on a shared FakeWindowState. A test gets that state from
 * FakeApp::add_window, sets geometry and failures in it, runs the code, and then reads the call
 * log back from it. The app makes a new FakeWindow over the same state at each get_window, so a
 * change made through one handle shows in the others. Events and the exit code are kept on the app
 * itself, and call() sends one command through a handler and waits for the answer.
 */
#pragma once
// An application handle and windows without a toolkit: geometry set by the test, every window
// operation and event recorded.
#include <framework/app.h>
#include <framework/invoke.h>
#include <framework/plugin.h>
#include <framework/store/store.h>
#include <framework/store/timer.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct FakeWindowState {
  bool visible = false;
  framework::PhysicalPosition position{};
  framework::PhysicalSize size{};
  double scale = 1.0;
  std::optional<framework::Monitor> monitor;
  // A text set here makes the matching operation fail with that text. Show, hide and focus still
  // log the attempt, while a failed move logs nothing and leaves the position as it was.
  std::optional<std::string> fail_visible, fail_show, fail_hide, fail_focus, fail_size, fail_move;
  // Entries stand in call order. A logical move and a change of the fullscreen setting are logged
  // too, with texts of their own.
  std::vector<std::string> calls;  // "show", "hide", "focus", "move x y"
};

// Holds nothing but its label and the shared state, so it can be dropped and made again at will.
// Operations such as close, set_title and set_size succeed without a change or a log entry.
class FakeWindow final : public framework::Window {
 public:
  FakeWindow(std::string label, std::shared_ptr<FakeWindowState> s) : label_(std::move(label)), s_(std::move(s)) {}
  const std::string& label() const override { return label_; }

  framework::Result<void> show() override {
    // Logged before the failure check, so a test can see that a failing show was tried and what
    // was called after it.
    s_->calls.push_back("show");
    if (s_->fail_show) return framework::err(*s_->fail_show);
    s_->visible = true;
    return {};
  }
  framework::Result<void> hide() override {
    s_->calls.push_back("hide");
    if (s_->fail_hide) return framework::err(*s_->fail_hide);
    s_->visible = false;
    return {};
  }
  framework::Result<bool> is_visible() override {
    if (s_->fail_visible) return framework::err(*s_->fail_visible);
    return s_->visible;
  }
  framework::Result<void> set_focus() override {
    s_->calls.push_back("focus");
    if (s_->fail_focus) return framework::err(*s_->fail_focus);
    return {};
  }
  // Stays false even after set_focus; a request for focus is seen only in the call log.
  framework::Result<bool> is_focused() override { return false; }
  framework::Result<void> close() override { return {}; }
  framework::Result<void> set_title(std::string) override { return {}; }
  framework::Result<std::string> title() override { return label_; }
  framework::Result<void> set_theme(std::optional<framework::Theme>) override { return {}; }
  framework::Result<framework::Theme> theme() override { return framework::Theme::light; }
  framework::Result<double> scale_factor() override { return s_->scale; }
  framework::Result<framework::PhysicalPosition> outer_position() override { return s_->position; }
  framework::Result<framework::PhysicalSize> outer_size() override {
    if (s_->fail_size) return framework::err(*s_->fail_size);
    return s_->size;
  }
  framework::Result<framework::PhysicalPosition> inner_position() override { return s_->position; }
  // Answers even when fail_size is set, which only outer_size heeds.
  framework::Result<framework::PhysicalSize> inner_size() override { return s_->size; }
  framework::Result<void> set_position(framework::Position p) override {
    if (s_->fail_move) return framework::err(*s_->fail_move);
    // Only a physical move updates the stored position. A logical one is logged and leaves it
    // unchanged.
    if (auto* ph = std::get_if<framework::PhysicalPosition>(&p)) {
      s_->position = *ph;
      s_->calls.push_back("move " + std::to_string(ph->x) + " " + std::to_string(ph->y));
    } else {
      auto l = std::get<framework::LogicalPosition>(p);
      s_->calls.push_back("move logical " + std::to_string(l.x) + " " + std::to_string(l.y));
    }
    return {};
  }
  framework::Result<void> set_size(framework::LogicalSize) override { return {}; }
  framework::Result<void> set_always_on_top(bool) override { return {}; }
  framework::Result<bool> is_always_on_top() override { return true; }
  framework::Result<void> set_over_fullscreen(bool on) override {
    s_->calls.push_back(on ? "over fullscreen" : "not over fullscreen");
    return {};
  }
  framework::Result<void> start_dragging() override { return {}; }
  framework::Result<std::optional<framework::Monitor>> current_monitor() override { return s_->monitor; }
  framework::Result<std::uint64_t> frames_drawn() override { return std::uint64_t{0}; }
  void emit(std::string_view, std::string) override {}

 private:
  std::string label_;
  std::shared_ptr<FakeWindowState> s_;
};

struct Event {
  std::string target;  // "*" for every window
  std::string name;
  std::string payload;
  // Compares the payload as text, so two JSON payloads that differ only in spacing or key order
  // are unequal here.
  bool operator==(const Event&) const = default;
};

class FakeApp final : public framework::App {
 public:
  explicit FakeApp(std::filesystem::path data_home = std::filesystem::temp_directory_path())
      : paths_("com.wobbin.test", "WOBBIN_RESOURCE_DIR",
               [home = std::move(data_home)](const std::string& name) -> std::optional<std::string> {
                 // The paths see data_home as XDG_DATA_HOME and every other variable as unset,
                 // whatever the environment of the test run holds.
                 if (name == "XDG_DATA_HOME") return home.string();
                 return std::nullopt;
               }),
        runtime_(2) {
    config_.identifier = "com.wobbin.test";
    config_.product_name = "Wobbin";
    // The link scheme that the second-launch tests use in their sign-in link.
    config_.plugins["deep-link"] = {{"desktop", {{"schemes", {"glimmet"}}}}};
  }
  // Shut down here, while all members are still alive: state_, windows_, m_ and events_ are
  // declared after runtime_ and would be destroyed before it.
  ~FakeApp() override { runtime_.shutdown(); }

  // The step stores, as the store plugin keeps them, in a folder of the test's.
  void add_stores(std::filesystem::path dir) {
    manage_shared(std::make_shared<framework::store::Registry>(
        [dir]() -> framework::Result<std::filesystem::path> { return dir; },
        std::make_shared<framework::store::ManualTimer>()));
  }

  // The caller and the app share the returned state. Adding the same label again puts a new state
  // in its place, and changes to the older one no longer reach windows fetched afterwards.
  std::shared_ptr<FakeWindowState> add_window(const std::string& label) {
    auto s = std::make_shared<FakeWindowState>();
    windows_[label] = s;
    return s;
  }

  const framework::AppConfig& config() const override { return config_; }
  framework::AppConfig& mutable_config() { return config_; }
  const framework::Paths& paths() const override { return paths_; }
  framework::Runtime& runtime() override { return runtime_; }
  framework::StateMap& state_map() override { return state_; }
  // Gives nullptr for a label that was never added, which is how tests stage a missing window.
  std::shared_ptr<framework::Window> get_window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return nullptr;
    return std::make_shared<FakeWindow>(it->first, it->second);
  }
  // Empty even after add_window; the added windows are found by label only.
  std::vector<std::shared_ptr<framework::Window>> windows() override { return {}; }
  framework::Result<std::optional<framework::Monitor>> primary_monitor() override { return primary; }
  framework::Result<std::vector<framework::Monitor>> available_monitors() override {
    return std::vector<framework::Monitor>{};
  }
  // Ignores the point and gives the one work area the test has set, or nullopt when it has set
  // none.
  std::optional<framework::WorkArea> work_area_at(std::int32_t, std::int32_t) override { return work_area; }
  // The first plugin with this name, or nullptr. The app keeps ownership, so the pointer is good
  // only as long as the entry in plugins.
  framework::Plugin* plugin(std::string_view name) override {
    for (auto& p : plugins)
      if (p->name() == name) return p.get();
    return nullptr;
  }
  // Only notes the code and returns, so the test goes on running. An exit_code still at nullopt
  // means that no exit was asked for.
  void exit(int code) override { exit_code = code; }

  void emit(std::string_view event, std::string json_payload) override { record("*", event, std::move(json_payload)); }
  void emit_to(std::string_view label, std::string_view event, std::string json_payload) override {
    record(std::string(label), event, std::move(json_payload));
  }

  // Hands over the events and leaves the list empty, so a second call gives only what was recorded
  // in between.
  std::vector<Event> take_events() {
    std::lock_guard lock(m_);
    return std::exchange(events_, {});
  }

  std::optional<framework::Monitor> primary;
  std::optional<framework::WorkArea> work_area;
  std::vector<std::unique_ptr<framework::Plugin>> plugins;
  std::optional<int> exit_code;

 private:
  void record(std::string target, std::string_view event, std::string payload) {
    std::lock_guard lock(m_);
    events_.push_back({std::move(target), std::string(event), std::move(payload)});
  }

  framework::AppConfig config_;
  framework::Paths paths_;
  framework::Runtime runtime_;
  framework::StateMap state_;
  std::map<std::string, std::shared_ptr<FakeWindowState>> windows_;
  // Guards events_ alone. The window states have no lock of their own.
  std::mutex m_;
  std::vector<Event> events_;
};

// One call through a handler: its reply (waiting for calls answered later by a task), or nullopt
// when the handler did not take it.
template <class Handle>
std::optional<framework::Reply> call(const std::shared_ptr<framework::App>& app, std::string command,
                                     framework::Payload payload, Handle&& handle) {
  struct Slot {
    std::mutex m;
    std::condition_variable cv;
    std::optional<framework::Reply> reply;
  };
  // Shared with the reply callback, so the slot outlives this call if the callback is kept longer
  // than the wait.
  auto slot = std::make_shared<Slot>();
  framework::Invoke invoke(command, std::move(payload), "pet", app, [slot](framework::Reply r) {
    std::lock_guard lock(slot->m);
    slot->reply = std::move(r);
    slot->cv.notify_all();
  });
  // Returns without waiting, since a handler that did not take the command owes no reply.
  if (!handle(invoke)) return std::nullopt;
  std::unique_lock lock(slot->m);
  // The condition is checked before sleeping, so a reply given during handle() is not missed.
  // There is no time limit: a handler that takes the command must answer it, or the test hangs.
  slot->cv.wait(lock, [&] { return slot->reply.has_value(); });
  return slot->reply;
}
