// The placement rules of the shell over the framework's windows, monitors and tray.
#include <framework/tray.h>

#include <chrono>
#include <thread>

#include "lib/shell.h"
#include "lib/shell/placement.h"

namespace wobbin {
namespace {

// How long delayed_pet_placement blocks its thread before it calls place_pet_under_tray once.
constexpr auto kPetPlacementDelay = std::chrono::milliseconds(800);

// The error text shared by the host methods that find no window under a label.
std::string window_gone(const std::string& label) { return "window " + label + " is gone"; }

// The size is cast to signed 32-bit to share a rectangle with the position, which can be negative
// for a monitor left of or above the primary one.
shell::PhysicalRect to_rect(const framework::Monitor& m) {
  return {m.position.x, m.position.y, static_cast<std::int32_t>(m.size.width), static_cast<std::int32_t>(m.size.height)};
}

// Lets shell::position_tasks_window work on real windows without knowing the framework. Each call
// looks its window up afresh by label and keeps no pointer, so a window closed between two calls
// gives an error instead of a stale handle.
class AppTasksHost final : public shell::TasksPlacementHost {
 public:
  explicit AppTasksHost(framework::App& app) : app_(app) {}

  bool has_window(const std::string& label) override { return app_.get_window(label) != nullptr; }

  framework::Result<shell::Point32> outer_position(const std::string& label) override {
    auto w = app_.get_window(label);
    if (!w) return framework::err(window_gone(label));
    auto p = w->outer_position();
    if (!p) return framework::err(p.error());
    return shell::Point32{p->x, p->y};
  }

  framework::Result<shell::Size32> outer_size(const std::string& label) override {
    auto w = app_.get_window(label);
    if (!w) return framework::err(window_gone(label));
    auto s = w->outer_size();
    if (!s) return framework::err(s.error());
    return shell::Size32{s->width, s->height};
  }

  // Three outcomes: an error when the window is gone or the query fails, a success holding an
  // empty optional when no monitor is reported for the window, and otherwise the monitor's
  // rectangle. Callers must check both layers.
  framework::Result<std::optional<shell::PhysicalRect>> current_monitor(const std::string& label) override {
    auto w = app_.get_window(label);
    if (!w) return framework::err(window_gone(label));
    auto m = w->current_monitor();
    if (!m) return framework::err(m.error());
    if (!*m) return std::optional<shell::PhysicalRect>{};
    return std::optional<shell::PhysicalRect>(to_rect(**m));
  }

  // A failed query and a missing primary monitor both come out as nullopt, unlike in
  // current_monitor, where a failure stays an error.
  std::optional<shell::PhysicalRect> primary_monitor() override {
    auto m = app_.primary_monitor();
    if (!m || !*m) return std::nullopt;
    return to_rect(**m);
  }

  std::optional<shell::PhysicalRect> work_area_at(std::int32_t x, std::int32_t y) override {
    auto a = app_.work_area_at(x, y);
    if (!a) return std::nullopt;
    // Edge differences in wrapping 32-bit arithmetic, as the platform's rectangle gives them.
    auto diff = [](std::int32_t hi, std::int32_t lo) {
      // Signed overflow is undefined in C++, while unsigned subtraction wraps: 2147483647 minus -1
      // gives -2147483648 here. Ordinary edges are unaffected: 1920 minus -1920 is 3840.
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(hi) - static_cast<std::uint32_t>(lo));
    };
    // The area comes as four edges and leaves as origin and size: left 100 and right 1920 become x
    // 100 and width 1820.
    return shell::PhysicalRect{a->left, a->top, diff(a->right, a->left), diff(a->bottom, a->top)};
  }

  framework::Result<void> set_position_physical(const std::string& label, shell::Point32 pos) override {
    auto w = app_.get_window(label);
    if (!w) return framework::err(window_gone(label));
    return w->set_position(framework::PhysicalPosition{pos.x, pos.y});
  }

  framework::Result<void> emit_to(const std::string& label, const std::string& event,
                                  const std::string& payload) override {
    // No window lookup is made here, and the method reports success whatever the label.
    app_.emit_to(label, event, payload);
    return {};
  }

 private:
  framework::App& app_;
};

// The counterpart of AppTasksHost for shell::place_pet_under_tray, with the same fresh lookup on
// each call, for tray icons as well as windows.
class AppPetHost final : public shell::PetPlacementHost {
 public:
  explicit AppPetHost(framework::App& app) : app_(app) {}

  bool has_tray(const std::string& id) override { return framework::tray_by_id(app_, id) != nullptr; }
  bool has_window(const std::string& label) override { return app_.get_window(label) != nullptr; }

  framework::Result<double> scale_factor(const std::string& label) override {
    auto w = app_.get_window(label);
    if (!w) return framework::err(window_gone(label));
    return w->scale_factor();
  }

  // An empty optional means the icon exists but gives no rectangle; a missing icon or a failed
  // query is an error. Position and size each carry their own physical flag, passed on
  // unconverted, so the placement rules must check both before mixing the numbers.
  framework::Result<std::optional<shell::TrayRect>> tray_rect(const std::string& id) override {
    auto tray = framework::tray_by_id(app_, id);
    if (!tray) return framework::err("tray icon " + id + " is gone");
    auto r = tray->rect();
    if (!r) return framework::err(r.error());
    if (!*r) return std::optional<shell::TrayRect>{};
    const auto& t = **r;
    return std::optional<shell::TrayRect>(
        shell::TrayRect{t.x, t.y, t.position_physical, t.width, t.height, t.size_physical});
  }

  framework::Result<shell::Size32> outer_size(const std::string& label) override {
    auto w = app_.get_window(label);
    if (!w) return framework::err(window_gone(label));
    auto s = w->outer_size();
    if (!s) return framework::err(s.error());
    return shell::Size32{s->width, s->height};
  }

  // Takes logical units, unlike the tasks host, which moves its window in physical pixels. At a
  // scale factor of 1.5, logical x 100 is physical 150.
  framework::Result<void> set_position_logical(const std::string& label, double x, double y) override {
    auto w = app_.get_window(label);
    if (!w) return framework::err(window_gone(label));
    return w->set_position(framework::LogicalPosition{x, y});
  }

 private:
  framework::App& app_;
};

}  // namespace

framework::Result<std::string> position_tasks_window(const std::shared_ptr<framework::App>& app) {
  // The host borrows the App by reference and lives only for this call, while the caller's shared
  // pointer keeps the App alive.
  AppTasksHost host(*app);
  return shell::position_tasks_window(host);
}

void place_pet_under_tray(const std::shared_ptr<framework::App>& app) {
  AppPetHost host(*app);
  shell::place_pet_under_tray(host);
}

// Blocks its caller for the whole delay, so it belongs on a thread that may sleep. The shared
// pointer is taken by value to keep the App alive through the wait. An exception leaving a
// thread's top function would end the process, hence the catch-all.
void delayed_pet_placement(std::shared_ptr<framework::App> app) {
  try {
    std::this_thread::sleep_for(kPetPlacementDelay);
    place_pet_under_tray(app);
  } catch (...) {
    // Nothing to report: the pet stays where it is.
  }
}

}  // namespace wobbin
