#pragma once
// The application handle: what plugins, the setup hook and command handlers reach the running
// application through. Handles are std::shared_ptr<App>; every member is safe from any thread.
// The Qt backend implements it; tests implement it with fakes.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "framework/config.h"
#include "framework/emitter.h"
#include "framework/geometry.h"
#include "framework/paths.h"
#include "framework/result.h"
#include "framework/runtime.h"
#include "framework/state.h"
#include "framework/window.h"

namespace framework {

class Plugin;

class App : public Emitter {
 public:
  ~App() override = default;

  virtual const AppConfig& config() const = 0;
  virtual const Paths& paths() const = 0;
  virtual Runtime& runtime() = 0;
  virtual StateMap& state_map() = 0;

  // Windows by label; nullptr when there is none (or it was closed).
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;

  // Monitors and work areas, in physical pixels.
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  virtual Result<std::vector<Monitor>> available_monitors() = 0;
  // Work area of the monitor at the point, or of the nearest one; none when there is no monitor.
  virtual std::optional<WorkArea> work_area_at(std::int32_t x, std::int32_t y) = 0;

  // Told, on the main thread, where a window stands after each move of a drag its page started
  // (outer position, logical pixels). The program's own moves are not reported.
  using UserMoveListener = std::function<void(const std::string& label, LogicalPosition position)>;
  virtual void set_user_move_listener(UserMoveListener listener) { (void)listener; }
  // A registered plugin by its group name, for plugin-to-plugin or shell use.
  virtual Plugin* plugin(std::string_view name) = 0;

  // Ends the event loop; the process then exits with this code. Before the loop runs (a plugin
  // deciding at build time), the program exits as soon as building is over, before any window.
  virtual void exit(int code) = 0;

  // Managed state, one value per type. manage() keeps the first value given for a type.
  template <class T>
  bool manage(T value) {
    return state_map().insert(std::make_shared<T>(std::move(value)));
  }
  template <class T>
  bool manage_shared(std::shared_ptr<T> value) {
    return state_map().insert(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> try_state() {
    return state_map().template get<T>();
  }
};

}  // namespace framework
