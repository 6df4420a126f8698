// The placement rules of the shell over the framework's windows, monitors and tray.
#include <framework/dropped_failure.h>
#include <framework/tray.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "app/windows_and_tray.h"
#include "app/shell/placement.h"

namespace wobbin {
namespace {

// Adapts the framework's windows, monitors and tray to the two host interfaces through which the
// shell's placement rules see the desktop. The free functions at the end each build a host on the
// stack, hand it to a shell rule and let it go, so no placement state is kept here between calls.
// Both hosts go through Windows, which looks a window up by label on every call and turns a
// missing one into an error. Sizes and positions cross between physical and logical pixels here,
// so the unit matters at each call. The delay below is how long the tray-based pet placement waits
// before it starts.
constexpr auto kPetPlacementDelay = std::chrono::milliseconds(800);

// The result is left, top, width and height, not four edges; the unsigned monitor size becomes
// signed to match.
shell::PhysicalRect to_rect(const framework::Monitor& m) {
  return {m.position.x, m.position.y, static_cast<std::int32_t>(m.size.width), static_cast<std::int32_t>(m.size.height)};
}

// Window operations by label; a window gone since it was found gives an error.
class Windows {
 public:
  explicit Windows(framework::App& app) : app_(app) {}

  bool exists(const std::string& label) { return app_.get_window(label) != nullptr; }

  // T is named by the caller because it cannot be deduced from fn. The lookup is repeated on each
  // call, so two calls in a row may find the window first and miss it next.
  template <class T, class Fn>
  framework::Result<T> with(const std::string& label, Fn&& fn) {
    auto w = app_.get_window(label);
    if (!w) return framework::err("window " + label + " is gone");
    return fn(*w);
  }

  framework::Result<shell::Point32> outer_position(const std::string& label) {
    return with<shell::Point32>(label, [](framework::Window& w) -> framework::Result<shell::Point32> {
      auto p = w.outer_position();
      if (!p) return framework::err(p.error());
      return shell::Point32{p->x, p->y};
    });
  }

  framework::Result<shell::Size32> outer_size(const std::string& label) {
    return with<shell::Size32>(label, [](framework::Window& w) -> framework::Result<shell::Size32> {
      auto s = w.outer_size();
      if (!s) return framework::err(s.error());
      return shell::Size32{s->width, s->height};
    });
  }

  // The configured size is logical and is returned in physical pixels: a width of 300 at scale 1.5
  // gives 450. A missing window or unreadable scale counts as 1.0; a label absent from the
  // configuration gives nullopt.
  std::optional<shell::Size32> configured_size(const std::string& label) {
    for (const auto& c : app_.config().windows) {
      if (c.label != label) continue;
      auto w = app_.get_window(label);
      const double s = w ? w->scale_factor().value_or(1.0) : 1.0;
      return shell::Size32{static_cast<std::uint32_t>(std::lround(c.inner_size.width * s)),
                           static_cast<std::uint32_t>(std::lround(c.inner_size.height * s))};
    }
    return std::nullopt;
  }

  // The reverse of configured_size: set_size gets logical units, so 450 physical pixels at scale
  // 1.5 are passed as 300.
  framework::Result<void> resize_physical(const std::string& label, shell::Size32 size) {
    return with<void>(label, [&](framework::Window& w) {
      const double s = w.scale_factor().value_or(1.0);
      return w.set_size(framework::LogicalSize{size.width / s, size.height / s});
    });
  }

  // Edge differences in wrapping 32-bit arithmetic, as the platform's rectangle gives them.
  std::optional<shell::PhysicalRect> work_area_at(std::int32_t x, std::int32_t y) {
    auto a = app_.work_area_at(x, y);
    if (!a) return std::nullopt;
    // Subtracting as unsigned keeps an extreme pair of edges from being signed overflow, which is
    // undefined: 2147483647 minus -1 wraps to -2147483648.
    auto diff = [](std::int32_t hi, std::int32_t lo) {
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(hi) - static_cast<std::uint32_t>(lo));
    };
    // Edges become extents here: left 1920 and right 3840 give a width of 1920.
    return shell::PhysicalRect{a->left, a->top, diff(a->right, a->left), diff(a->bottom, a->top)};
  }

  // The caller picks the unit through the kind of position: the tasks host passes physical pixels,
  // the pet host logical ones.
  framework::Result<void> move(const std::string& label, framework::Position to) {
    return with<void>(label, [&](framework::Window& w) { return w.set_position(to); });
  }

  framework::App& app() { return app_; }

 private:
  // Not owned: the App must outlive this object and the host holding it.
  framework::App& app_;
};

class AppTasksHost final : public shell::TasksPlacementHost {
 public:
  explicit AppTasksHost(framework::App& app) : w_(app) {}

  bool has_window(const std::string& label) override { return w_.exists(label); }

  framework::Result<shell::Point32> outer_position(const std::string& label) override {
    return w_.outer_position(label);
  }

  framework::Result<shell::Size32> outer_size(const std::string& label) override { return w_.outer_size(label); }

  std::optional<shell::Size32> configured_size(const std::string& label) override { return w_.configured_size(label); }

  framework::Result<void> set_size_physical(const std::string& label, shell::Size32 size) override {
    return w_.resize_physical(label, size);
  }

  framework::Result<std::optional<shell::PhysicalRect>> current_monitor(const std::string& label) override {
    using Out = std::optional<shell::PhysicalRect>;
    return w_.with<Out>(label, [](framework::Window& w) -> framework::Result<Out> {
      auto m = w.current_monitor();
      if (!m) return framework::err(m.error());
      // Having no current monitor is a successful, empty answer, distinct from the errors for a
      // failed query or a missing window.
      if (!*m) return Out{};
      return Out(to_rect(**m));
    });
  }

  std::optional<shell::PhysicalRect> primary_monitor() override {
    auto m = w_.app().primary_monitor();
    // Unlike current_monitor, a failed query and an absent monitor look the same to the caller.
    if (!m || !*m) return std::nullopt;
    return to_rect(**m);
  }

  std::optional<shell::PhysicalRect> work_area_at(std::int32_t x, std::int32_t y) override {
    return w_.work_area_at(x, y);
  }

  framework::Result<void> set_position_physical(const std::string& label, shell::Point32 pos) override {
    return w_.move(label, framework::PhysicalPosition{pos.x, pos.y});
  }

  framework::Result<void> emit_to(const std::string& label, const std::string& event,
                                  const std::string& payload) override {
    w_.app().emit_to(label, event, payload);
    // Success is returned whatever became of the event.
    return {};
  }

 private:
  Windows w_;
};

class AppPetHost final : public shell::PetPlacementHost {
 public:
  explicit AppPetHost(framework::App& app) : w_(app) {}

  bool has_tray(const std::string& id) override { return framework::tray_by_id(w_.app(), id) != nullptr; }
  bool has_window(const std::string& label) override { return w_.exists(label); }

  framework::Result<double> scale_factor(const std::string& label) override {
    return w_.with<double>(label, [](framework::Window& w) { return w.scale_factor(); });
  }

  framework::Result<std::optional<shell::TrayRect>> tray_rect(const std::string& id) override {
    using Out = std::optional<shell::TrayRect>;
    auto tray = framework::tray_by_id(w_.app(), id);
    if (!tray) return framework::err("tray icon " + id + " is gone");
    auto r = tray->rect();
    if (!r) return framework::err(r.error());
    if (!*r) return Out{};
    const auto& t = **r;
    // Position and size each carry their own physical flag and pass through unconverted, so the
    // receiver must check both before doing arithmetic.
    return Out(shell::TrayRect{t.x, t.y, t.position_physical, t.width, t.height, t.size_physical});
  }

  framework::Result<shell::Size32> outer_size(const std::string& label) override { return w_.outer_size(label); }

  framework::Result<shell::Point32> outer_position(const std::string& label) override {
    return w_.outer_position(label);
  }

  std::optional<shell::PhysicalRect> work_area_at(std::int32_t x, std::int32_t y) override {
    return w_.work_area_at(x, y);
  }

  std::optional<shell::MonitorAreas> primary_monitor() override {
    auto m = w_.app().primary_monitor();
    if (!m || !*m) return std::nullopt;
    const shell::PhysicalRect bounds = to_rect(**m);
    // The monitor's centre selects the work area: left 1920 with width 1920 asks at x 2880. If
    // none is found, the full bounds stand in.
    const auto work = w_.work_area_at(bounds.left + bounds.width / 2, bounds.top + bounds.height / 2);
    return shell::MonitorAreas{bounds, work.value_or(bounds)};
  }

  framework::Result<void> set_position_logical(const std::string& label, double x, double y) override {
    return w_.move(label, framework::LogicalPosition{x, y});
  }

  void keep_corner(const std::string& label, shell::Corner corner) override {
    // With the window gone this does nothing, and the caller is not told.
    if (auto w = w_.app().get_window(label)) w->keep_corner(corner.right, corner.bottom);
  }

 private:
  Windows w_;
};

}  // namespace

framework::Result<std::string> place_tasks_window(const std::shared_ptr<framework::App>& app) {
  AppTasksHost host(*app);
  return shell::position_tasks_window(host);
}

std::optional<shell::KeptCorner> place_pet_by_panels(const std::shared_ptr<framework::App>& app) {
  AppPetHost host(*app);
  return shell::place_pet_by_panels(host);
}

// Blocks the calling thread for the whole delay. The App is taken by value so that it stays alive
// through the sleep.
void delayed_pet_placement(std::shared_ptr<framework::App> app, bool move,
                           std::optional<shell::KeptCorner> unless_moved_from) {
  try {
    std::this_thread::sleep_for(kPetPlacementDelay);
    // Built after the wait, so the windows and tray are looked up as they are then.
    AppPetHost host(*app);
    shell::place_pet_by_tray(host, move, unless_moved_from);
  } catch (...) {
    // The pet stays where it is.
    static framework::DroppedFailure dropped("shell: placing the pet under the tray");
    dropped.report();
  }
}

}  // namespace wobbin
